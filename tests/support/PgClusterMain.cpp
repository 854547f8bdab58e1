// lmr_pg_cluster start FILE | stop FILE: starts one throwaway cluster for a
// whole CTest run (its connection string written to FILE, where the
// PostgreSQL tests find it) and stops it afterwards.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "support/PgCluster.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: lmr_pg_cluster start|stop FILE\n";
        return 2;
    }
    const std::string command = argv[1];
    const std::string file = argv[2];
    if (command == "start") {
        TPgCluster cluster;
        std::string error;
        if (!cluster.Start(error)) {
            std::cerr << "lmr_pg_cluster: " << error << "\n";
            return 1;
        }
        std::ofstream out(file);
        out << cluster.Dir() << "\n" << cluster.ConnInfo() << "\n";
        if (!out) {
            std::cerr << "lmr_pg_cluster: cannot write " << file << "\n";
            return 1;
        }
        std::cout << "cluster at " << cluster.Dir() << "\n";
        // Left running for the tests; "stop" ends it.
        cluster.Detach();
        return 0;
    }
    if (command == "stop") {
        std::ifstream in(file);
        std::string dir;
        if (!std::getline(in, dir) || dir.empty()) return 0;
        TPgCluster cluster;
        cluster.Adopt(dir);
        cluster.Stop();
        std::remove(file.c_str());
        return 0;
    }
    std::cerr << "usage: lmr_pg_cluster start|stop FILE\n";
    return 2;
}
