// The PostgreSQL session against a real server: connection strings, the
// unit of work, a connection lost under the session, and the SQLSTATE of
// errors.
#include <gtest/gtest.h>

#include "LmrBase/LmrErrors.h"
#include "postgres/postgres_fixture.h"

namespace {

class PostgresSessionTest : public PostgresTest {};

// The socket folder of the cluster's connection string ("host=/tmp/... ...").
std::string SocketDir() {
    // Takes what follows host= up to the next space, or to the end: for "host=/s port=5432" that
    // is "/s". A string without host= gives an empty result.
    const std::string& info = PgConnInfo();
    const size_t at = info.find("host=");
    if (at == std::string::npos) return {};
    const size_t end = info.find(' ', at);
    // at + 5 skips the five characters of "host="; end - at - 5 is then the length of the value.
    return info.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5);
}

TEST_F(PostgresSessionTest, ConnectsByKeywordStringAndByUri) {
    const std::string dir = SocketDir();
    if (dir.empty())
        GTEST_FAIL() << "the cluster's connection string names no socket folder: " << PgConnInfo();
    // The same server is reached by the cluster's keyword string and by a URI built from its
    // socket folder with user lmr.
    for (const std::string& conninfo : {PgConnInfo(), "postgresql:///postgres?host=" + dir + "&user=lmr"}) {
        SCOPED_TRACE(conninfo);
        auto session = NewSession(conninfo);
        EXPECT_TRUE(session->Connected());
        EXPECT_EQ(Scalar("select 40 + 2", session.get()).AsInt64(), 42);
    }
}

TEST_F(PostgresSessionTest, AConnectionStringWhoseFirstHostIsDownReachesTheSecond) {
    const std::string dir = SocketDir();
    ASSERT_FALSE(dir.empty());
    // The host list names a folder that does not exist first; the session is expected to go on to
    // the second, the cluster's socket folder.
    auto session = NewSession("host=/nonexistent-lmr-socket-dir," + dir + " user=lmr dbname=postgres");
    EXPECT_EQ(Scalar("select 7", session.get()).AsInt64(), 7);
}

TEST_F(PostgresSessionTest, ABadConnectionStringFailsWithTheLibrarysMessageAndStaysDisconnected) {
    TPostgresSession session;
    session.SetDatabaseName("host=/nonexistent-lmr-socket-dir dbname=postgres");
    // Open throws, the session stays disconnected, and the error keeps the library's message
    // naming the folder; text that is no connection string also throws with a message.
    EXPECT_THROW(session.Open(), ELumraException);
    EXPECT_FALSE(session.Connected());
    EXPECT_LT(session.LastErrorCode(), 0);
    EXPECT_EQ(session.LastSqlState(), "08001");
    EXPECT_NE(session.LastError().find("nonexistent-lmr-socket-dir"), std::string::npos)
        << session.LastError();

    TPostgresSession garbled;
    garbled.SetDatabaseName("this is = not a connection string");
    EXPECT_THROW(garbled.Open(), ELumraException);
    EXPECT_FALSE(garbled.LastError().empty());
}

TEST_F(PostgresSessionTest, CommitKeepsAndRollbackUndoesTheWorkOfAUserTransaction) {
    Run("create table t (id int primary key, v text)");
    auto other = NewSession();
    Session->StartTransaction();
    // Two values, one per variable :id and :v.
    ASSERT_TRUE(
        Sql->Execute("insert into t values (:id, :v)", {host::Variant(int32_t{1}), host::Variant("a")}));
    // Reads inside the unit of work see its writes; another connection does not.
    EXPECT_EQ(Count("t"), 1);
    // Before Commit the other session sees none of the insert; after Rollback the delete is gone
    // for both sessions.
    EXPECT_EQ(Count("t", other.get()), 0);
    Session->Commit();
    EXPECT_EQ(Count("t", other.get()), 1);

    Session->StartTransaction();
    ASSERT_TRUE(Sql->Execute("delete from t"));
    EXPECT_EQ(Count("t"), 0);
    Session->Rollback();
    EXPECT_EQ(Count("t"), 1);
    EXPECT_EQ(Count("t", other.get()), 1);
}

TEST_F(PostgresSessionTest, AUnitOfWorkReadsInOneTransactionWithItsWrites) {
    Run("create table t (id int primary key, v int)");
    Run("insert into t values (1, 10)");
    auto other = NewSession();
    // With autocommit off, the first statement opens a transaction that later ones join; the same
    // txid_current before and after the update shows that.
    Session->SetAutoCommit(false);
    const int64_t xid = Scalar("select txid_current()").AsInt64();
    // The read above opened the transaction: the write below is in the same one.
    ASSERT_TRUE(Sql->Execute("update t set v = 11"));
    EXPECT_EQ(Scalar("select txid_current()").AsInt64(), xid);
    EXPECT_EQ(Scalar("select v from t", other.get()).AsInt64(), 10);
    Session->Commit();
    EXPECT_EQ(Scalar("select v from t", other.get()).AsInt64(), 11);
}

TEST_F(PostgresSessionTest, CommitOfAWorkTheServerAbortedRaisesAndKeepsNothing) {
    Run("create table t (id int primary key)");
    Session->StartTransaction();
    ASSERT_TRUE(Sql->Execute("insert into t values (1)"));
    EXPECT_FALSE(
        Sql->Execute("insert into t values (1)")); // duplicate key: the server aborts the transaction
    EXPECT_EQ(Session->LastSqlState(), "23505");
    // Once the server aborted the transaction, Commit throws, and even the first insert, which
    // succeeded, is not kept.
    EXPECT_THROW(Session->Commit(), ELumraException);
    EXPECT_EQ(Count("t"), 0);
}

TEST_F(PostgresSessionTest, TheSqlStateOfAnErrorIsRecordedWithTheServersMessage) {
    Run("create table t (id int primary key)");
    // Two rows with key 1 in one statement fail as a whole.
    EXPECT_FALSE(Sql->Execute("insert into t values (1), (1)"));
    EXPECT_EQ(Session->LastSqlState(), "23505");
    EXPECT_LT(Session->LastErrorCode(), 0);
    EXPECT_NE(Session->LastError().find("duplicate key"), std::string::npos) << Session->LastError();
    EXPECT_FALSE(Sql->Execute("select * from no_such_table_here"));
    EXPECT_EQ(Session->LastSqlState(), "42P01");
}

TEST_F(PostgresSessionTest, TransactionControlAsSqlIsRefusedInsideAUnitOfWork) {
    Session->StartTransaction();
    // COMMIT or ROLLBACK sent as SQL is refused by both the statement and the session, so the unit
    // of work stays open until the session's own Rollback ends it.
    EXPECT_FALSE(Sql->Execute("commit"));
    EXPECT_NE(Session->Execute("ROLLBACK"), 0);
    EXPECT_TRUE(Session->InTransaction());
    Session->Rollback();
}

TEST_F(PostgresSessionTest, ALostConnectionIsReportedAsSuchAndLaterCallsFailUntilConnectedAgain) {
    // The server ends this session's backend; the next call finds the connection gone, and later
    // ones keep reporting the same state without reconnecting.
    TerminateBackendOf(Session.get());
    EXPECT_FALSE(Sql->Execute("select 1"));
    EXPECT_TRUE(Session->ConnectionLost());
    EXPECT_EQ(Session->LastSqlState(), "08006");
    EXPECT_NE(Session->LastError().find("connection"), std::string::npos) << Session->LastError();
    // Every later call fails the same way, cleanly.
    EXPECT_FALSE(Sql->OpenRead("select 1"));
    EXPECT_EQ(Session->LastSqlState(), "08006");
    EXPECT_NE(Session->Execute("select 1"), 0);
    EXPECT_EQ(Session->LastSqlState(), "08006");
    // Connecting again makes the session usable.
    Sql.reset();
    Session->Close();
    Session->Open();
    EXPECT_FALSE(Session->ConnectionLost());
    EXPECT_EQ(Scalar("select 5").AsInt64(), 5);
}

TEST_F(PostgresSessionTest, ALostConnectionAtCommitRaisesAndIsNeverTakenForSuccess) {
    Run("create table t (id int)");
    Session->StartTransaction();
    ASSERT_TRUE(Sql->Execute("insert into t values (1)"));
    // The insert was never committed, so after the backend ends Commit must throw, and another
    // session sees no row.
    TerminateBackendOf(Session.get());
    EXPECT_THROW(Session->Commit(), ELumraException);
    EXPECT_EQ(Session->LastSqlState(), "08006");
    auto other = NewSession();
    EXPECT_EQ(Count("t", other.get()), 0);
}

TEST_F(PostgresSessionTest, ALostConnectionInTheMiddleOfAFetchIsAnErrorNotTheEndOfTheRows) {
    const int64_t pid = BackendPid(Session.get());
    auto reader = NewStatement(Session.get());
    ASSERT_TRUE(reader->OpenRead("select g, repeat('x', 1000) from generate_series(1, 200000) g"));
    TerminateBackend(pid);
    bool failed = false;
    // The loop bound is above the 200000 rows, so the loop ends on a fetch returning false either
    // way; Eof then tells an error from the end of the rows.
    for (int i = 0; i < 300000 && !failed; ++i) {
        if (!reader->FetchNext()) failed = true;
    }
    ASSERT_TRUE(failed);
    EXPECT_FALSE(reader->Eof());
    EXPECT_LT(Session->LastErrorCode(), 0);
    EXPECT_EQ(Session->LastSqlState(), "08006");
    // Reading on keeps reporting it.
    EXPECT_FALSE(reader->FetchNext());
    EXPECT_FALSE(reader->Eof());
}

} // namespace

namespace {

TEST_F(PostgresSessionTest, AStatementThatFailsToPrepareLeavesTheUnitOfWorkAsItWas) {
    Run("create table t (id int)");
    Session->StartTransaction();
    ASSERT_TRUE(Sql->Execute("insert into t values (1)"));
    // The failed insert does not abort the user's transaction: the first insert is still committed
    // along with the one after.
    EXPECT_FALSE(Sql->Execute("insert into no_such_table values (1)"));
    EXPECT_EQ(Session->LastSqlState(), "42P01");
    // Prepared as text after the server could not type it, inside the transaction.
    ASSERT_TRUE(
        Sql->OpenRead("select :x is null and :y is null", {host::Variant::Null(), host::Variant::Null()}))
        << Session->LastError();
    ASSERT_TRUE(Sql->Execute("insert into t values (2)")) << Session->LastError();
    Session->Commit();
    EXPECT_EQ(Count("t", NewSession().get()), 2);
}

} // namespace
