// The server the PostgreSQL tests run against: LMR_PG_CONNINFO when set;
// else the cluster the CTest run started (its file, see tests/CMakeLists.txt);
// else a throwaway cluster this program starts for itself and stops at the
// end. A cluster that does not start fails every test, loudly.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "postgres/postgres_fixture.h"
#include "support/PgCluster.h"

namespace {

std::string GConnInfo;

class TPgEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (const char* given = std::getenv("LMR_PG_CONNINFO"); given != nullptr && *given != '\0') {
            GConnInfo = given;
            return;
        }
#ifdef LMR_PG_CLUSTER_FILE
        std::ifstream in(LMR_PG_CLUSTER_FILE);
        std::string dir, conninfo;
        struct stat info {};
        if (std::getline(in, dir) && std::getline(in, conninfo) && stat(dir.c_str(), &info) == 0) {
            GConnInfo = conninfo;
            return;
        }
#endif
        std::string error;
        if (!FCluster.Start(error)) FAIL() << "cannot start a PostgreSQL cluster: " << error;
        GConnInfo = FCluster.ConnInfo();
    }
    void TearDown() override {
        FCluster.Stop();
    }

private:
    TPgCluster FCluster;
};

[[maybe_unused]] ::testing::Environment* const GEnvironment =
    ::testing::AddGlobalTestEnvironment(new TPgEnvironment);

} // namespace

const std::string& PgConnInfo() {
    return GConnInfo;
}
