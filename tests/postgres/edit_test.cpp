// Writing the row at a PostgreSQL cursor: by the primary key as fetched, or
// by every column of a table without one; only the changed columns, never
// over another user's change to them; exactly one row or nothing; generated
// values back through RETURNING.
#include <gtest/gtest.h>

#include "LmrBase/LmrErrors.h"
#include "postgres/postgres_fixture.h"

using host::Variant;

namespace {

// Tests run on the fixture's Sql statement opened writable through OpenWrite; edits are set in its
// fields and written by UpdateRow, InsertRow or DeleteRow, which return false on a failed write
// and leave the SQLSTATE on the session.
class PostgresEditTest : public PostgresTest {
protected:
    // Opens a writable cursor on text and reads its first row.
    void OpenWrite(const std::string& text) {
        // Scrolling is turned on because several tests go back with FetchPrior after a write.
        Sql->SetUniDirectional(false);
        ASSERT_TRUE(Sql->OpenWrite(text)) << Session->LastError();
    }
};

TEST_F(PostgresEditTest, UpdateRowWritesOnlyTheChangedColumnsOfTheRowByItsKey) {
    Run("create table t (id int primary key, a text, b text)");
    Run("insert into t values (1, 'a1', 'b1'), (2, 'a2', 'b2')");
    OpenWrite("select id, a, b from t order by id");
    // Another user changes the column this cursor does not write.
    auto other = NewSession();
    // Column b now differs from what the cursor fetched, but only a is written, so the update
    // still finds its row.
    Run("update t set b = 'theirs' where id = 1", other.get());
    Sql->SetFieldValue(Variant("A"), Variant("mine"));
    ASSERT_TRUE(Sql->UpdateRow()) << Session->LastError();
    EXPECT_EQ(Scalar("select a || '/' || b from t where id = 1", other.get()).AsString(), "mine/theirs");
    EXPECT_EQ(Scalar("select a || '/' || b from t where id = 2", other.get()).AsString(), "a2/b2");
    // The row at the cursor is the row as written (RETURNING), also after scrolling.
    EXPECT_EQ(Sql->GetFieldValue(Variant("B")).AsString(), "theirs");
    ASSERT_TRUE(Sql->FetchNext());
    ASSERT_TRUE(Sql->FetchPrior());
    EXPECT_EQ(Sql->GetFieldValue(Variant("A")).AsString(), "mine");
}

TEST_F(PostgresEditTest, UpdateRowNeverOverwritesAnotherUsersChangeToAWrittenColumn) {
    Run("create table t (id int primary key, a text)");
    Run("insert into t values (1, 'old')");
    OpenWrite("select id, a from t");
    auto other = NewSession();
    Run("update t set a = 'theirs' where id = 1", other.get());
    Sql->SetFieldValue(Variant("A"), Variant("mine"));
    // The other user changed a, the very column written here, so the update fails with the same
    // SQLSTATE as for a row that is gone, and a keeps their value.
    EXPECT_FALSE(Sql->UpdateRow());
    EXPECT_EQ(Session->LastSqlState(), "02000");
    EXPECT_NE(Session->LastError().find("another user"), std::string::npos) << Session->LastError();
    EXPECT_EQ(Scalar("select a from t", other.get()).AsString(), "theirs");
}

TEST_F(PostgresEditTest, UpdateAndDeleteOfARowThatIsGoneChangeNothingAndSaySo) {
    Run("create table t (id int primary key, a text)");
    Run("insert into t values (1, 'x')");
    OpenWrite("select id, a from t");
    // A session made just for this statement, released when the statement ends.
    Run("delete from t", NewSession().get());
    Sql->SetFieldValue(Variant("A"), Variant("y"));
    EXPECT_FALSE(Sql->UpdateRow());
    EXPECT_EQ(Session->LastSqlState(), "02000");
    EXPECT_FALSE(Sql->DeleteRow());
    EXPECT_EQ(Session->LastSqlState(), "02000");
}

// Without a primary key the row is found by all its columns as fetched: (1, x) matches one row and
// is written, the two (2, y) rows match two and neither is touched.
TEST_F(PostgresEditTest, ATableWithoutPrimaryKeyIsWrittenByEveryColumnAsFetched) {
    Run("create table t (a int, b text)");
    Run("insert into t values (1, 'x'), (2, 'y'), (2, 'y')");
    OpenWrite("select a, b from t order by a");
    Sql->SetFieldValue(Variant("B"), Variant("z"));
    ASSERT_TRUE(Sql->UpdateRow()) << Session->LastError();
    EXPECT_EQ(Scalar("select b from t where a = 1").AsString(), "z");
    // Two rows alike cannot be told apart: neither is changed.
    ASSERT_TRUE(Sql->FetchNext());
    Sql->SetFieldValue(Variant("B"), Variant("w"));
    EXPECT_FALSE(Sql->UpdateRow());
    EXPECT_EQ(Session->LastSqlState(), "21000");
    EXPECT_FALSE(Sql->DeleteRow());
    EXPECT_EQ(Session->LastSqlState(), "21000");
    EXPECT_EQ(Scalar("select count(*) from t where a = 2 and b = 'y'").AsInt64(), 2);
    // Back on the first row, which now reads (1, z) as written; that matches exactly one row, so
    // the delete goes through and the two rows alike remain.
    ASSERT_TRUE(Sql->FetchPrior());
    ASSERT_TRUE(Sql->DeleteRow()) << Session->LastError();
    EXPECT_EQ(Count("t"), 2);
}

TEST_F(PostgresEditTest, InsertRowWritesTheRowAndTakesBackItsGeneratedKey) {
    Run("create table t (id int generated always as identity primary key, a text, made text default 'd')");
    Run("insert into t (a) values ('first')");
    OpenWrite("select id, a, made from t");
    // Clear empties the fields, so only A is given; id comes from the identity (2, after the first
    // row's 1) and made from its default, both read back from the insert.
    Sql->Clear();
    Sql->SetFieldValue(Variant("A"), Variant("second"));
    ASSERT_TRUE(Sql->InsertRow()) << Session->LastError();
    EXPECT_EQ(Sql->GetFieldValue(Variant("ID")).AsInt64(), 2);
    EXPECT_EQ(Sql->GetFieldValue(Variant("MADE")).AsString(), "d");
    EXPECT_EQ(Scalar("select a from t where id = 2").AsString(), "second");
}

TEST_F(PostgresEditTest, AFailedInsertChangesNothingAndKeepsTheUnitOfWork) {
    Run("create table t (id int primary key, a text not null)");
    Run("insert into t values (1, 'x')");
    Session->StartTransaction();
    OpenWrite("select id, a from t");
    Sql->SetFieldValue(Variant("A"), Variant("changed"));
    ASSERT_TRUE(Sql->UpdateRow()) << Session->LastError();
    // Id 1 already exists, so the insert breaks the primary key.
    Sql->Clear();
    Sql->SetFieldValue(Variant("ID"), Variant(int32_t{1}));
    Sql->SetFieldValue(Variant("A"), Variant("dup"));
    EXPECT_FALSE(Sql->InsertRow());
    EXPECT_EQ(Session->LastSqlState(), "23505");
    // The failed insert was undone alone: the update before it is still there to commit.
    Session->Commit();
    EXPECT_EQ(Scalar("select a from t where id = 1", NewSession().get()).AsString(), "changed");
}

TEST_F(PostgresEditTest, EditsInsideAUserTransactionAreUndoneByRollback) {
    Run("create table t (id int primary key, a text)");
    Run("insert into t values (1, 'x'), (2, 'y')");
    Session->StartTransaction();
    OpenWrite("select id, a from t order by id");
    // The delete runs inside the user's transaction: the same session's count sees it, and
    // Rollback undoes it.
    ASSERT_TRUE(Sql->DeleteRow()) << Session->LastError();
    EXPECT_EQ(Count("t"), 1);
    Session->Rollback();
    EXPECT_EQ(Count("t"), 2);
}

TEST_F(PostgresEditTest, ACursorWithoutItsTablesKeyOrOverAJoinRefusesToWrite) {
    Run("create table t (id int, k int, a text, primary key (id, k))");
    Run("create table u (id int primary key)");
    Run("insert into t values (1, 1, 'x')");
    Run("insert into u values (1)");
    // This cursor lacks k, part of the key (id, k), and the next one joins two tables; both writes
    // are expected to throw rather than return false, and t keeps its one row.
    OpenWrite("select id, a from t");
    Sql->SetFieldValue(Variant("A"), Variant("y"));
    EXPECT_THROW(Sql->UpdateRow(), ELumraException);
    OpenWrite("select t.a, u.id from t join u on u.id = t.id");
    EXPECT_THROW(Sql->DeleteRow(), ELumraException);
    EXPECT_EQ(Count("t"), 1);
}

TEST_F(PostgresEditTest, BytesAndJsonColumnsAreComparedAndWrittenWhole) {
    Run("create table t (id int primary key, j json, b bytea)");
    Run("insert into t values (1, '{\"a\": 1}', '\\x000102')");
    OpenWrite("select id, j, b from t");
    // Only J is written; the bytea column b keeps its three bytes, and the json value reads back
    // as written.
    Sql->SetFieldValue(Variant("J"), Variant("{\"a\": 2}"));
    ASSERT_TRUE(Sql->UpdateRow()) << Session->LastError();
    EXPECT_EQ(Scalar("select j::text from t").AsString(), "{\"a\": 2}");
    EXPECT_EQ(Scalar("select encode(b, 'hex') from t").AsString(), "000102");
}

} // namespace
