// Behaviour of the statement contract that is not about one engine, run as
// one test body over both drivers: SQLite on a file in a temporary folder,
// PostgreSQL on the test run's cluster.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "LmrBase/LmrErrors.h"
#include "drivers/sqlite/SqliteSession.h"
#include "drivers/sqlite/SqliteStatement.h"
#include "postgres/postgres_fixture.h"
#include "support/TempFolder.h"

using host::Variant;

namespace {

// One driver's parameters: Series holds a $N that MakeRows replaces with the row count, and each
// text below is run through that driver's session.
struct TEngine {
    const char* Name;
    // Rows 1..n of table t (id primary key, s text), through SQL each engine reads.
    const char* Series;
    // A query whose sixth row fails, each engine's own way, and what it needs.
    const char* FailingSetup;
    const char* FailingQuery;
};

// PostgresTest's own SetUp and TearDown run only for the postgres parameter. For sqlite the
// fixture builds and owns a session and statement itself. Tests use only Engine and Statement, so
// one body serves both drivers.
class BothEngines : public PostgresTest, public ::testing::WithParamInterface<TEngine> {
protected:
    void SetUp() override {
        // Name is a const char*, so it is wrapped in std::string to compare text rather than
        // pointers.
        if (std::string(GetParam().Name) == "postgres") {
            PostgresTest::SetUp();
            // If the cluster setup failed fatally, Engine and Statement stay null and no pointers
            // are taken.
            if (HasFatalFailure()) return;
            Engine = Session.get();
            Statement = Sql.get();
            return;
        }
        // A fresh folder per test gives each sqlite run an empty database file.
        Temp = std::make_unique<TTempFolder>("lmr-both-");
        auto session = std::make_unique<TSqliteSession>();
        session->SetDatabaseName(Temp->File("test.db"));
        session->SetCreateIfMissing(true);
        session->Open();
        auto sql = std::make_unique<TSqliteSQL>();
        sql->SetSession(session.get());
        // Raw pointers are taken before the unique_ptrs move into the members; moving keeps the
        // same objects, so the pointers stay valid.
        Engine = session.get();
        Statement = sql.get();
        SqliteStatementOwner = std::move(sql);
        SqliteSessionOwner = std::move(session);
    }
    void TearDown() override {
        // Statement goes first, then the session it uses, then the folder holding the file. For
        // postgres these are null and reset does nothing.
        SqliteStatementOwner.reset();
        SqliteSessionOwner.reset();
        Temp.reset();
        if (std::string(GetParam().Name) == "postgres") PostgresTest::TearDown();
    }
    // ASSERT_EQ inside this void helper returns only from Exec, not from the calling test.
    void Exec(const std::string& text) { ASSERT_EQ(Engine->Execute(text), 0) << Engine->LastError(); }
    void MakeRows(int n) {
        Exec("create table t (id integer primary key, s varchar(20))");
        std::string text = GetParam().Series;
        // For n = 300 the sqlite recursion stops at x < 300 and postgres runs generate_series(1,
        // 300), giving ids 1..300 with s = 'row <id>'. If $N is missing, find returns npos and
        // replace throws std::out_of_range.
        text.replace(text.find("$N"), 2, std::to_string(n));
        Exec(text);
    }

    TLumraSession* Engine = nullptr;
    TLumraSQL* Statement = nullptr;
    std::unique_ptr<TTempFolder> Temp;
    std::unique_ptr<TSqliteSession> SqliteSessionOwner;
    std::unique_ptr<TSqliteSQL> SqliteStatementOwner;
};

TEST_P(BothEngines, TheCursorScrollsBothWaysAndCountsExactlyBeforeItsEnd) {
    MakeRows(300);
    Statement->SetUniDirectional(false);
    // OpenRead leaves the cursor on row 1, so FetchNext moves to row 2 and FetchPrior returns to
    // id 1; the count must already be 300 on row 2.
    ASSERT_TRUE(Statement->OpenRead("select id, s from t order by id")) << Engine->LastError();
    ASSERT_TRUE(Statement->FetchNext());
    EXPECT_EQ(Statement->RecordCount(), 300);
    ASSERT_TRUE(Statement->FetchPrior());
    EXPECT_EQ(Statement->GetFieldValue(Variant("ID")).AsInt64(), 1);
    // MoveTo takes a zero-based index: 299 is the last row, id 300.
    EXPECT_TRUE(Statement->MoveTo(299));
    EXPECT_EQ(Statement->GetFieldValue(Variant("S")).AsString(), "row 300");
    EXPECT_FALSE(Statement->FetchNext());
    EXPECT_TRUE(Statement->Eof());
}

TEST_P(BothEngines, AVariableWrittenTwiceTakesItsOneValueAndADifferentOneIsRefused) {
    MakeRows(5);
    // The two values match the two places :id is written, in order; with both 1 the filter is id =
    // 1 or id = 3, so the count is 2.
    ASSERT_TRUE(Statement->OpenRead("select count(*) from t where id = :id or id = :id + 2",
                                    {Variant(int32_t{1}), Variant(int32_t{1})}))
        << Engine->LastError();
    EXPECT_EQ(Statement->GetFieldValue(Variant(int32_t{0})).AsInt64(), 2);
    EXPECT_FALSE(Statement->OpenRead("select count(*) from t where id = :id or id = :id + 2",
                                     {Variant(int32_t{1}), Variant(int32_t{4})}));
    EXPECT_LT(Engine->LastErrorCode(), 0);
}

TEST_P(BothEngines, AFailureInTheMiddleOfTheRowsIsNeverTheirEnd) {
    MakeRows(10);
    // The postgres entry has an empty setup, so only its first character is checked.
    if (*GetParam().FailingSetup != '\0') Exec(GetParam().FailingSetup);
    Statement->SetUniDirectional(false);
    ASSERT_TRUE(Statement->OpenRead(GetParam().FailingQuery)) << Engine->LastError();
    // Starts at 1 because OpenRead already sits on the first row. Ids 1 to 5 read, and the sixth
    // fetch fails without reaching Eof.
    int rows = 1;
    while (Statement->FetchNext())
        ++rows;
    EXPECT_EQ(rows, 5);
    EXPECT_FALSE(Statement->Eof());
    EXPECT_LT(Engine->LastErrorCode(), 0);
}

TEST_P(BothEngines, UpdateAndDeleteOfTheRowAtTheCursorTouchOnlyThatRow) {
    MakeRows(3);
    Statement->SetUniDirectional(false);
    ASSERT_TRUE(Statement->OpenWrite("select id, s from t order by id")) << Engine->LastError();
    ASSERT_TRUE(Statement->FetchNext());
    Statement->SetFieldValue(Variant("S"), Variant("changed"));
    ASSERT_TRUE(Statement->UpdateRow()) << Engine->LastError();
    // The first FetchNext moved from id 1 to id 2, which was updated; this one reaches id 3, which
    // is deleted.
    ASSERT_TRUE(Statement->FetchNext());
    ASSERT_TRUE(Statement->DeleteRow()) << Engine->LastError();
    // A separate statement on the same session reads the table, so Statement's cursor is left
    // alone. A failed open throws, and gtest reports that as a test failure.
    auto check = [&](const std::string& text) {
        std::unique_ptr<TLumraSQL> q;
        if (std::string(GetParam().Name) == "postgres")
            q = NewStatement(Engine);
        else {
            auto s = std::make_unique<TSqliteSQL>();
            s->SetSession(Engine);
            q = std::move(s);
        }
        if (!q->OpenRead(text)) throw std::runtime_error(Engine->LastError());
        return q->GetFieldValue(Variant(int32_t{0})).AsString();
    };
    EXPECT_EQ(check("select count(*) from t"), "2");
    EXPECT_EQ(check("select s from t where id = 2"), "changed");
    EXPECT_EQ(check("select s from t where id = 1"), "row 1");
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, BothEngines,
    ::testing::Values(
        // A date column holding text that is no date.
        TEngine{
            "sqlite",
            "with recursive c(x) as (select 1 union all select x + 1 from c where x < $N) "
            "insert into t select x, 'row ' || x from c",
            "create table d (id integer, v date); insert into d select id, case when id = 6 then 'no date' "
            "else '2024-01-0' || (id % 9 + 1) end from t",
            "select v from d order by id"},
        // A division by zero the server meets at the sixth row.
        TEngine{"postgres", "insert into t select g, 'row ' || g from generate_series(1, $N) g", "",
                "select 10 / (6 - id) from t order by id"}),
    [](const ::testing::TestParamInfo<TEngine>& info) { return std::string(info.param.Name); });

} // namespace
