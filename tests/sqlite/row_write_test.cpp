// How the SQLite statement reads and writes the row at its cursor for an
// editor: a writable cursor re-reads the current row from its table, a change
// touches exactly one row or none, a column the query computes is never
// "written" by doing nothing, and an inserted row comes back as stored.
#include <gtest/gtest.h>

#include <string>

#include "sqlite_fixture.h"

namespace {

host::Variant Id(const char* name) {
    return host::Variant(name);
}

class SqliteRowWrite : public SqliteTest {
protected:
    // Each test starts from a fresh database holding t with three rows. Other is a second
    // connection to the same file, used to change rows behind Sql and to read tables independently
    // of it.
    void SetUp() override {
        SqliteTest::SetUp();
        Run("create table t (id integer primary key, name varchar(20), qty integer)");
        Run("insert into t values (1, 'ann', 1), (2, 'bob', 2), (3, 'cy', 3)");
        Other = NewSession();
    }
    void TearDown() override {
        // Other goes first, so its connection is closed before the base fixture removes the folder
        // that holds the database file.
        Other.reset();
        SqliteTest::TearDown();
    }
    // The rows of a table of two columns a and b, quoted as SQL writes them.
    std::string Table(const std::string& table = "t", const std::string& a = "name",
                      const std::string& b = "qty") {
        // quote writes text as 'ann' and integers as 1, so the seeded t reads "'ann'/1 'bob'/2
        // 'cy'/3". ifnull turns the NULL that group_concat gives for an empty table into "". The
        // read goes through Other, so it shows what another connection sees.
        return Scalar("select ifnull(group_concat(quote(" + a + ") || '/' || quote(" + b +
                          "), ' '), '') from (select * from " + table + " order by rowid)",
                      Other.get())
            .AsString();
    }
    // Opens text, reads every row (so the connection holds no read lock) and
    // stands on the second row.
    void OpenOnSecondRow(const std::string& text, bool readOnly) {
        Sql->SetUniDirectional(false);
        ASSERT_TRUE(Sql->Open(text, {}, readOnly)) << Session->LastError();
        ASSERT_TRUE(Sql->SetToEnd()) << Session->LastError();
        ASSERT_TRUE(Sql->MoveTo(1)) << Session->LastError();
    }
    std::unique_ptr<TSqliteSession> Other;
};

TEST_F(SqliteRowWrite, AWritableCursorReadsTheCurrentRowFromItsTableAgainWhileAReadOnlyOneKeepsItsCopy) {
    for (bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly ? "read-only" : "writable");
        OpenOnSecondRow("select id, name, qty from t order by id", readOnly);
        // Other can write here because OpenOnSecondRow has already read every row.
        Run("update t set name = 'robert' where id = 2", Other.get());
        ASSERT_TRUE(Sql->FetchCurrent()) << Session->LastError();
        EXPECT_EQ(Sql->GetFieldValue(Id("name")).AsString(), readOnly ? "bob" : "robert");
        EXPECT_EQ(Sql->GetOldValue(Id("name")).AsString(), "bob") << "the old row stays the row as fetched";
        Run("update t set name = 'bob' where id = 2", Other.get());
    }
}

TEST_F(SqliteRowWrite, ARowAnotherConnectionDeletedCannotBeReadAgainAndTheBuffersStay) {
    OpenOnSecondRow("select id, name, qty from t order by id", false);
    // A copy of the raw row, RecordSize bytes, to compare after the failed fetch.
    const std::string row(Sql->RowBuffer(), static_cast<size_t>(Sql->RecordSize()));
    Run("delete from t where id = 2", Other.get());
    EXPECT_FALSE(Sql->FetchCurrent());
    EXPECT_LT(Session->LastErrorCode(), 0);
    EXPECT_NE(Session->LastError().find("no longer holds the record"), std::string::npos)
        << Session->LastError();
    EXPECT_EQ(std::string(Sql->RowBuffer(), static_cast<size_t>(Sql->RecordSize())), row);
    // The position also stays on the row that can no longer be read.
    EXPECT_EQ(Sql->RecNo(), 1);
}

// A key column that is not the rowid may hold NULL in two rows: a write by
// that key would reach both.
struct TTwoRowCase {
    const char* Name;
    // When set, an insert is done inside an open transaction before the failing write, to check
    // that the insert survives.
    bool InTransaction;
    // Chooses DeleteRow over UpdateRow.
    bool Delete;
};

// Lets gtest print a case by its name in failure messages.
void PrintTo(const TTwoRowCase& c, std::ostream* os) {
    *os << c.Name;
}

class TwoRowsOneKey : public SqliteRowWrite, public ::testing::WithParamInterface<TTwoRowCase> {};

TEST_P(TwoRowsOneKey, AChangeThatWouldTouchTwoRowsIsUndoneAndFails) {
    const TTwoRowCase& c = GetParam();
    // A text primary key without NOT NULL accepts NULL more than once. In rowid order, the first
    // row is one of the two (NULL, 1) rows.
    Run("create table d (k text primary key, v integer)");
    Run("insert into d values (null, 1), (null, 1), ('x', 2)");
    const std::string before = Table("d", "k", "v");
    if (c.InTransaction) {
        Session->StartTransaction();
        ASSERT_TRUE(Sql->Execute("insert into d values ('y', 3)")) << Session->LastError();
    }
    ASSERT_TRUE(Sql->OpenWrite("select k, v from d order by rowid")) << Session->LastError();
    if (!c.Delete) Sql->SetFieldValue(Id("v"), host::Variant(int32_t{5}));
    EXPECT_FALSE(c.Delete ? Sql->DeleteRow() : Sql->UpdateRow());
    EXPECT_LT(Session->LastErrorCode(), 0);
    EXPECT_NE(Session->LastError().find("2 rows instead of one"), std::string::npos) << Session->LastError();
    // The failed write is undone, but the transaction stays open, so the commit keeps the 'y' row.
    if (c.InTransaction) {
        EXPECT_TRUE(Session->InTransaction());
        Session->Commit();
        EXPECT_EQ(Table("d", "k", "v"), before + " 'y'/3") << "the earlier work of the transaction stays";
    } else {
        // Outside a transaction, the failed write leaves no engine transaction open and the table
        // unchanged.
        EXPECT_FALSE(Session->EngineTransactionOpen());
        EXPECT_EQ(Table("d", "k", "v"), before);
    }
}

// The last argument names each instance after Name, for example delete_in_a_transaction.
INSTANTIATE_TEST_SUITE_P(Writes, TwoRowsOneKey,
                         ::testing::Values(TTwoRowCase{"update", false, false},
                                           TTwoRowCase{"delete", false, true},
                                           TTwoRowCase{"update_in_a_transaction", true, false},
                                           TTwoRowCase{"delete_in_a_transaction", true, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// twice has no column in t, so an update must fail instead of silently skipping it.
TEST_F(SqliteRowWrite, AColumnTheQueryComputesIsRefusedRatherThanLeftUnwritten) {
    ASSERT_TRUE(Sql->OpenWrite("select id, name, qty * 2 as twice from t order by id"))
        << Session->LastError();
    Sql->SetFieldValue(Id("twice"), host::Variant("10"));
    EXPECT_FALSE(Sql->UpdateRow());
    EXPECT_EQ(
        Session->LastError(),
        "Column \"twice\" cannot be changed: the query computes it, table \"t\" has no column behind it");
    EXPECT_LT(Session->LastErrorCode(), 0);
    // Empties the row buffer before a new row is filled for InsertRow.
    Sql->Clear();
    Sql->SetFieldValue(Id("name"), host::Variant("dan"));
    Sql->SetFieldValue(Id("twice"), host::Variant("10"));
    EXPECT_FALSE(Sql->InsertRow());
    EXPECT_NE(Session->LastError().find("cannot be given a value"), std::string::npos)
        << Session->LastError();
    // Neither refused write reached the table.
    EXPECT_EQ(Table(), "'ann'/1 'bob'/2 'cy'/3");
}

TEST_F(SqliteRowWrite, TheHiddenRowIdentityCannotBeChanged) {
    Run("create table n (body varchar(10))");
    Run("insert into n values ('one'), ('two')");
    ASSERT_TRUE(Sql->OpenWrite("select body from n")) << Session->LastError();
    // Index 1 lies past body, the only column selected. The test expects it to be the row identity
    // the statement keeps.
    Sql->SetFieldValue(host::Variant(int32_t{1}), host::Variant(int32_t{9}));
    EXPECT_FALSE(Sql->UpdateRow());
    EXPECT_NE(Session->LastError().find("the row's identity"), std::string::npos) << Session->LastError();
    // Both rowids are still 1 and 2.
    EXPECT_EQ(Scalar("select group_concat(rowid || body, ',') from n", Other.get()).AsString(), "1one,2two");
}

TEST_F(SqliteRowWrite, AnInsertedRowComesBackAsTheTableStoredIt) {
    // id, made and n get their values from the table (rowid 1, the defaults 'today' and 7), and
    // the trigger rewrites name after the insert. The buffer can only show these values if
    // InsertRow reads the stored row back.
    Run("create table g (id integer primary key, name varchar(10), made varchar(10) default 'today', n "
        "integer default 7)");
    Run("create trigger shout after insert on g begin update g set name = upper(new.name) where id = new.id; "
        "end");
    ASSERT_TRUE(Sql->Open("select id, name, made, n from g", {}, false)) << Session->LastError();
    Sql->Clear();
    Sql->SetFieldValue(Id("name"), host::Variant("dan"));
    ASSERT_TRUE(Sql->InsertRow()) << Session->LastError();
    EXPECT_EQ(Sql->GetFieldValue(Id("id")).AsInt64(), 1);
    EXPECT_EQ(Sql->GetFieldValue(Id("name")).AsString(), "DAN");
    EXPECT_EQ(Sql->GetFieldValue(Id("made")).AsString(), "today");
    EXPECT_EQ(Sql->GetFieldValue(Id("n")).AsInt64(), 7);
}

} // namespace
