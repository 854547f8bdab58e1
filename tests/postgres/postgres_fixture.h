// Shared fixture of the PostgreSQL driver tests: the connection string of the
// cluster the test run started (or that this program started itself, see
// postgres_environment.cpp), a schema of its own per test (dropped
// afterwards), one connected session and statement, and helpers to run SQL
// and read single values through a second statement.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "drivers/postgres/PostgresSession.h"
#include "drivers/postgres/PostgresStatement.h"
#include "host/Variant.h"

// The cluster's connection string; empty when no cluster could be started.
const std::string& PgConnInfo();

class PostgresTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(PgConnInfo().empty()) << "no PostgreSQL server: the cluster did not start";
        static int counter = 0;
        Schema = "lmr_t" + std::to_string(getpid()) + "_" + std::to_string(++counter);
        auto admin = NewSession(PgConnInfo());
        ASSERT_EQ(admin->Execute("CREATE SCHEMA " + Schema), 0) << admin->LastError();
        ConnInfo = PgConnInfo() + " options='-c search_path=" + Schema + "'";
        Session = NewSession();
        Sql = NewStatement(Session.get());
    }
    void TearDown() override {
        Sql.reset();
        Session.reset();
        if (!Schema.empty() && !PgConnInfo().empty()) {
            auto admin = NewSession(PgConnInfo());
            admin->Execute("DROP SCHEMA " + Schema + " CASCADE");
        }
    }

    std::unique_ptr<TPostgresSession> NewSession(const std::string& conninfo = std::string()) {
        auto session = std::make_unique<TPostgresSession>();
        session->SetDatabaseName(conninfo.empty() ? ConnInfo : conninfo);
        session->Open();
        return session;
    }
    static std::unique_ptr<TPostgresSQL> NewStatement(TLumraSession* session) {
        auto sql = std::make_unique<TPostgresSQL>();
        sql->SetSession(session);
        return sql;
    }
    // Runs SQL text on the session; fails the test on a server error.
    void Run(const std::string& text, TPostgresSession* session = nullptr) {
        TPostgresSession* s = session != nullptr ? session : Session.get();
        ASSERT_EQ(s->Execute(text), 0) << s->LastError();
    }
    // The first column of the first row of a query, through a fresh
    // statement; an empty Variant when the query gives no row. A query that
    // fails throws with the server's message.
    host::Variant Scalar(const std::string& text, TPostgresSession* session = nullptr) {
        TPostgresSession* s = session != nullptr ? session : Session.get();
        auto sql = NewStatement(s);
        s->SetLastError("", 0);
        if (!sql->OpenRead(text)) {
            if (s->LastErrorCode() != 0 || !sql->Eof())
                throw std::runtime_error("query \"" + text + "\" failed: " + s->LastError() + " (" +
                                         std::to_string(s->LastErrorCode()) + ")");
            return host::Variant();
        }
        return sql->GetFieldValue(host::Variant(int32_t{0}));
    }
    int64_t Count(const std::string& table, TPostgresSession* session = nullptr) {
        const host::Variant n = Scalar("select count(*) from " + table, session);
        if (n.IsEmpty() || n.IsNull()) throw std::runtime_error("no count of " + table);
        return n.AsInt64();
    }
    int64_t BackendPid(TPostgresSession* session) {
        return Scalar("select pg_backend_pid()", session).AsInt64();
    }
    // Ends backend `pid` from another connection, as an administrator or a
    // failing server would, and waits until it is gone.
    void TerminateBackend(int64_t pid) {
        auto admin = NewSession(PgConnInfo());
        const host::Variant done =
            Scalar("select pg_terminate_backend(" + std::to_string(pid) + ")", admin.get());
        ASSERT_TRUE(done.AsBoolean());
        for (int i = 0; i < 500; ++i) {
            if (Scalar("select count(*) from pg_stat_activity where pid = " + std::to_string(pid),
                       admin.get())
                    .AsInt64() == 0)
                return;
            usleep(10000);
        }
        FAIL() << "backend " << pid << " did not end";
    }
    void TerminateBackendOf(TPostgresSession* victim) { TerminateBackend(BackendPid(victim)); }

    std::string Schema;
    std::string ConnInfo;
    std::unique_ptr<TPostgresSession> Session;
    std::unique_ptr<TPostgresSQL> Sql;
};
