// Editing through the query dataset on real SQLite files, with two
// connections on one file: the changed-row check at Edit, posts that refuse
// to overwrite another connection's change, failed writes that leave the
// table and the record as they were, where the cursor goes after a post or
// a delete, Cancel discarding blob data, and the retry of a failed check.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "LmrBasDS/LmrBasDS.h"
#include "LmrBase/LmrBlobs.h"
#include "drivers/sqlite/SqliteDataset.h"
#include "host/DBConsts.h"
#include "sqlite/sqlite_fixture.h"

using namespace host;

namespace {

// Drives the query dataset against one SQLite file through the fixture's session and a second
// session that is opened on first use, and the fixture owns every dataset built by Query until
// TearDown. The two-connection suite replays scripted steps, each taken by actor A or B, under
// both a rollback journal and a write-ahead log. It then compares the table, read through the
// second session, with an expected text. The other suites use one connection: failed writes
// compare Dump before and after, the cursor suite records the placements TWatchedQuery sees while
// Watching is on, and the sync suite checks where a posted row shows. Changed is the whole
// changed-record message that the step and retry tests compare against what().
const std::string Changed = "Couldn't perform the edit because another user changed the record";

// A query that records where the dataset puts its cursor while Watching.
class TWatchedQuery : public TSqliteQuery {
public:
    // Off by default, so the moves made by Open and by a case's setup are not recorded; a test
    // turns it on only around the change it watches.
    bool Watching = false;
    // Placements in call order, as "First", "Last" or "MoveTo(n)". The cursor suite compares the
    // whole list, so an extra or missing move fails the case.
    std::vector<std::string> Moves;
    void CursorFirst() override {
        if (Watching) Moves.push_back("First");
        TSqliteQuery::CursorFirst();
    }
    void CursorLast() override {
        if (Watching) Moves.push_back("Last");
        TSqliteQuery::CursorLast();
    }
    bool CursorMoveTo(int32_t recNo) override {
        // Records the number exactly as the dataset passes it, including negative numbers such as
        // the -2 the insert cases expect. The base result is still returned, so watching does not
        // change where the cursor ends up.
        if (Watching) Moves.push_back("MoveTo(" + std::to_string(recNo) + ")");
        return TSqliteQuery::CursorMoveTo(recNo);
    }
    using TSqliteQuery::SyncInserts;
};

class DatasetEditing : public SqliteTest {
protected:
    // Three rows ordered by id. Row 2's null note is the one the null-versus-empty-text cases
    // fill. The qty check lets a dataset post -1 and have the engine refuse it.
    void SetUp() override {
        SqliteTest::SetUp();
        Run("create table t (id integer primary key, name varchar(20), qty integer check (qty >= 0), "
            "note varchar(20))");
        Run("insert into t values (1, 'ann', 1, 'a'), (2, 'bob', 2, NULL), (3, 'cy', 3, 'c')");
    }
    void TearDown() override {
        // Datasets go first, while the sessions they were given still exist, then the second
        // session, and the fixture's own session last in the base TearDown.
        Queries.clear();
        Other.reset();
        SqliteTest::TearDown();
    }
    // A second connection that waits for no lock: a write the first
    // connection's reading blocks fails at once.
    TSqliteSession* OtherSession() {
        // Opened once per test on the fixture's file, so every later call returns the same
        // connection.
        if (!Other) {
            Other = std::make_unique<TSqliteSession>();
            Other->SetDatabaseName(File);
            Other->SetBusyTimeout(0);
            Other->Open();
        }
        return Other.get();
    }
    TWatchedQuery* Query(TSqliteSession* session,
                         const std::string& sql = "select id, name, qty, note from t order by id") {
        // The vector owns the dataset, so the returned pointer stays valid until TearDown. The
        // query is set editable but not opened; callers open it themselves.
        Queries.push_back(std::make_unique<TWatchedQuery>());
        TWatchedQuery* q = Queries.back().get();
        q->SetSession(session);
        q->SQL()->SetText(sql);
        q->SetReadOnly(false);
        return q;
    }
    // Every row of t, each value quoted as SQL writes it: two dumps are equal
    // only when the table is byte for byte the same.
    std::string Dump(const std::string& table = "t") {
        // Rows are joined by a space in rowid order. ifnull turns an empty table into "" rather
        // than a null. For example, table m holding (1, 'second', null) dumps as
        // "1,'second',NULL".
        return Scalar("select ifnull(group_concat(r, ' '), '') from (select " + Columns(table) +
                      " as r from " + table + " order by rowid)")
            .AsString();
    }
    std::string Columns(const std::string& table) {
        // Builds the expression that quotes each column and joins them with a comma, from the
        // table's column list. For m it yields
        // quote("id")||','||quote("name")||','||quote("body").
        auto sql = NewStatement(Session.get());
        if (!sql->OpenRead("select group_concat('quote(\"' || name || '\")', '||'',''||') from "
                           "pragma_table_info('" +
                           table + "')"))
            throw std::runtime_error("no columns of " + table + ": " + Session->LastError());
        // The single row's first column is the built expression text.
        return sql->GetFieldValue(Variant(int32_t{0})).AsString();
    }

    std::unique_ptr<TSqliteSession> Other;
    std::vector<std::unique_ptr<TWatchedQuery>> Queries;
};

// What a step expects: success, the changed-record message, or an error
// carrying an engine code.
enum TExpect { Ok, ChangedRecord, EngineError };
// The actor's value indexes the queries and typed arrays in the step test, so A is slot 0 and B is
// slot 1.
enum TActor { A, B };
enum TAction { Edit, Set, Post, Delete, Append, RunSql };
struct TStep {
    TActor Who;
    TAction What;
    // For Set, "FIELD=value"; for RunSql, the SQL that the actor's session executes; unused
    // otherwise.
    std::string Arg;
    // Steps default to expecting success, so only failing steps name an expectation.
    TExpect Expect = Ok;
};
struct TStepOrder {
    std::string Name;
    std::string Journal;
    // Each dataset has read all its rows (as a grid showing them would), so
    // its connection holds no read lock between steps.
    bool ReadAll;
    std::vector<TStep> Steps;
    std::string Final; // the table afterwards, as "id:name:qty:note" with - for null
};

// For example: "A edits, B deletes the row, A posts (wal)". The cursor-still-reading note keeps
// the two last cases apart, and the text is also the source of each case's test name.
std::string Describe(const TStepOrder& c) {
    return c.Name + " (" + c.Journal + (c.ReadAll ? "" : ", cursor still reading") + ")";
}

// Lets googletest print a failing case by its description instead of its bytes.
void PrintTo(const TStepOrder& c, std::ostream* os) {
    *os << Describe(c);
}

class StepOrders : public DatasetEditing, public ::testing::WithParamInterface<TStepOrder> {
protected:
    // Reads every row, then goes back to the row of id 2.
    static void Settle(TDataSet* ds) {
        // Record 2 is the row of id 2 because the default query orders the three rows by id. Every
        // two-connection case targets that row.
        ds->Last();
        ds->SetRecNoValue(2);
    }
    std::string Table() {
        // Reads through the second session. Null shows as '-' and an empty text as nothing, so a
        // row with note '' reads "2:bob:2:" and a null note reads "2:bob:2:-".
        return Scalar(
                   "select group_concat(id || ':' || ifnull(name, '-') || ':' || ifnull(qty, '-') || ':' || "
                   "ifnull(note, '-'), ' ') from (select * from t order by id)",
                   OtherSession())
            .AsString();
    }
};

TEST_P(StepOrders, EveryConflictIsReportedAndNoUpdateIsLostSilently) {
    const TStepOrder& c = GetParam();
    SCOPED_TRACE(Describe(c));
    // Runs on the fixture's session before either dataset opens.
    Run("pragma journal_mode = " + c.Journal);
    TSqliteSession* other = OtherSession();
    TWatchedQuery* queries[2] = {Query(Session.get()), Query(other)};
    std::map<std::string, std::string> typed[2];
    // A dataset opens only if its actor has a step other than RunSql. In "B changes the row, then
    // A edits" only A's dataset is open, and B acts only through its session.
    for (TActor who : {A, B}) {
        bool used = false;
        for (const TStep& step : c.Steps)
            used = used || (step.Who == who && step.What != RunSql);
        if (!used) continue;
        queries[who]->Open();
        if (c.ReadAll) Settle(queries[who]);
    }
    for (size_t n = 0; n < c.Steps.size(); ++n) {
        const TStep& step = c.Steps[n];
        SCOPED_TRACE("step " + std::to_string(n + 1));
        TWatchedQuery* q = queries[step.Who];
        // Kept to show that a refused Post or Delete leaves the dataset in the state it had before
        // the step.
        const TDataSetState before = q->State();
        try {
            switch (step.What) {
            case Edit:
                q->Edit();
                break;
            case Set: {
                // Splits at the first '=': "QTY=5" gives field "QTY" and value "5".
                const std::string field = step.Arg.substr(0, step.Arg.find('='));
                const std::string value = step.Arg.substr(step.Arg.find('=') + 1);
                q->FieldByName(field)->SetAsString(value);
                // Remembers what the actor typed since its last successful post, for the check
                // after a refused write.
                typed[step.Who][field] = value;
                break;
            }
            case Post:
                q->Post();
                // Reached only when Post returns. A throwing Post skips this, so the typed values
                // are still there for the check in the handler.
                typed[step.Who].clear();
                // Reads to the end again and returns to id 2, so the connection holds no read lock
                // before the next step, as it did after opening.
                if (c.ReadAll) Settle(q);
                break;
            case Delete:
                q->Delete();
                break;
            case Append:
                q->Append();
                break;
            case RunSql: {
                // Bypasses the datasets and executes on the actor's connection, so the change is
                // committed at once.
                TSqliteSession* s = step.Who == A ? Session.get() : other;
                const int32_t code = s->Execute(step.Arg);
                // Wraps a nonzero code in the dataset error type, so the handler checks it like
                // any dataset failure and an EngineError step can read the code.
                if (code != 0) throw ELumraDatasetError(s->LastError(), code, 0);
                break;
            }
            }
            // Reached only without an exception, so a step expected to fail fails here when it
            // succeeds.
            EXPECT_EQ(step.Expect, Ok) << "the step succeeded";
        } catch (const EDatabaseError& e) {
            // Null when the error does not carry an engine code. An EngineError step requires one.
            const auto* withCode = dynamic_cast<const ELumraDatasetError*>(&e);
            if (step.Expect == ChangedRecord) {
                EXPECT_EQ(std::string(e.what()), Changed);
            } else if (step.Expect == EngineError) {
                ASSERT_NE(withCode, nullptr) << e.what();
                EXPECT_LT(withCode->ErrorCode(), 0) << e.what();
                // Keeps an engine failure from passing as the changed-record conflict, and the
                // other way round.
                EXPECT_NE(std::string(e.what()), Changed);
            } else {
                ADD_FAILURE() << "the step failed: " << e.what();
            }
            // A failed post or delete leaves the dataset in its state, with what was typed.
            if (step.What == Post || step.What == Delete) {
                EXPECT_EQ(q->State(), before);
                // Each field the actor set must still show the typed value, not the value re-read
                // from the table.
                for (const auto& [field, value] : typed[step.Who])
                    EXPECT_EQ(q->FieldByName(field)->AsString(), value) << field;
            }
        }
    }
    // Compared after every step, including failed ones, so a lost update or a wrongly applied post
    // shows here.
    EXPECT_EQ(Table(), c.Final);
}

const char* const Unchanged = "1:ann:1:a 2:bob:2:- 3:cy:3:c";

// Twelve cases run once per journal mode, plus one cursor-still-reading case per mode: 26 cases in
// all.
std::vector<TStepOrder> Orders() {
    const std::string b20 = "update t set qty = 20 where id = 2";
    std::vector<TStepOrder> orders;
    for (const char* journal : {"delete", "wal"}) {
        const std::vector<TStepOrder> each = {
            {"B changes the row, then A edits",
             journal,
             true,
             {{B, RunSql, b20}, {A, Edit, "", ChangedRecord}},
             "1:ann:1:a 2:bob:20:- 3:cy:3:c"},
            {"A edits, B changes the column, A posts",
             journal,
             true,
             {{A, Edit}, {B, RunSql, b20}, {A, Set, "QTY=5"}, {A, Post, "", ChangedRecord}},
             "1:ann:1:a 2:bob:20:- 3:cy:3:c"},
            {"A edits, B changes another column, A posts both changes kept",
             journal,
             true,
             {{A, Edit}, {B, RunSql, b20}, {A, Set, "NAME=bo"}, {A, Post}},
             "1:ann:1:a 2:bo:20:- 3:cy:3:c"},
            {"B deletes the row, A edits",
             journal,
             true,
             {{B, RunSql, "delete from t where id = 2"}, {A, Edit, "", EngineError}},
             "1:ann:1:a 3:cy:3:c"},
            {"A edits, B deletes the row, A posts",
             journal,
             true,
             {{A, Edit},
              {B, RunSql, "delete from t where id = 2"},
              {A, Set, "QTY=5"},
              {A, Post, "", ChangedRecord}},
             "1:ann:1:a 3:cy:3:c"},
            // An empty text has the same row bytes as a null: only the indicator tells them apart.
            {"B fills a null column with an empty text, A edits",
             journal,
             true,
             {{B, RunSql, "update t set note = '' where id = 2"}, {A, Edit, "", ChangedRecord}},
             "1:ann:1:a 2:bob:2: 3:cy:3:c"},
            {"A edits, B fills the null column, A posts into it",
             journal,
             true,
             {{A, Edit},
              {B, RunSql, "update t set note = 'b' where id = 2"},
              {A, Set, "NOTE=x"},
              {A, Post, "", ChangedRecord}},
             "1:ann:1:a 2:bob:2:b 3:cy:3:c"},
            {"both insert the same key",
             journal,
             true,
             {{A, Append},
              {A, Set, "ID=4"},
              {A, Set, "NAME=dan"},
              {B, Append},
              {B, Set, "ID=4"},
              {B, Set, "NAME=eve"},
              {B, Post},
              {A, Post, "", EngineError}},
             "1:ann:1:a 2:bob:2:- 3:cy:3:c 4:eve:-:-"},
            {"A and B post the same column of the same row",
             journal,
             true,
             {{A, Edit},
              {B, Edit},
              {A, Set, "QTY=5"},
              {B, Set, "QTY=7"},
              {A, Post},
              {B, Post, "", ChangedRecord}},
             "1:ann:1:a 2:bob:5:- 3:cy:3:c"},
            {"A and B post different columns of the same row",
             journal,
             true,
             {{A, Edit}, {B, Edit}, {A, Set, "QTY=5"}, {B, Set, "NOTE=b"}, {A, Post}, {B, Post}},
             "1:ann:1:a 2:bob:5:b 3:cy:3:c"},
            {"B changes the row, A deletes it",
             journal,
             true,
             {{B, RunSql, b20}, {A, Delete, "", ChangedRecord}},
             "1:ann:1:a 2:bob:20:- 3:cy:3:c"},
            {"B deletes the row, A deletes it",
             journal,
             true,
             {{B, RunSql, "delete from t where id = 2"}, {A, Delete, "", ChangedRecord}},
             "1:ann:1:a 3:cy:3:c"},
        };
        // Both journal modes' copies go into one list, and the journal in each description keeps
        // their names distinct.
        orders.insert(orders.end(), each.begin(), each.end());
    }
    // While A's cursor is still reading, its connection keeps a read
    // transaction: with a rollback journal B cannot write at all, with a
    // write-ahead log A reads its own snapshot and its post meets B's
    // commit as the engine's error.
    orders.push_back({"B changes the row A's cursor is reading, A edits and posts",
                      "delete",
                      false,
                      {{B, RunSql, "update t set qty = 20 where id = 1", EngineError},
                       {A, Edit},
                       {A, Set, "QTY=5"},
                       {A, Post}},
                      "1:ann:5:a 2:bob:2:- 3:cy:3:c"});
    orders.push_back({"B changes the row A's cursor is reading, A edits and posts",
                      "wal",
                      false,
                      {{B, RunSql, "update t set qty = 20 where id = 1"},
                       {A, Edit},
                       {A, Set, "QTY=5"},
                       {A, Post, "", EngineError}},
                      "1:ann:20:a 2:bob:2:- 3:cy:3:c"});
    return orders;
}

// googletest accepts only letters, digits and '_' in parameter names, so every other character
// becomes '_'.
INSTANTIATE_TEST_SUITE_P(TwoConnections, StepOrders, ::testing::ValuesIn(Orders()), [](const auto& info) {
    std::string name = Describe(info.param);
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

} // namespace

namespace {

// ---- Failed writes leave the table and the record as they were --------------------------

struct TFailedWrite {
    std::string Name;
    std::string Sql;
    // Run on the open dataset at record 2; it must throw for the case to pass.
    std::function<void(TDataSet*)> Act; // ends with the write that fails
    TDataSetState State;                // the dataset's state after the failure
    std::string Field, Value;           // a value the record still holds
    std::string Message;                // a part of the error's message
};

void PrintTo(const TFailedWrite& c, std::ostream* os) {
    *os << c.Name;
}

// Same fixture as the step test, given one TFailedWrite per case.
class FailedWrites : public DatasetEditing, public ::testing::WithParamInterface<TFailedWrite> {};

TEST_P(FailedWrites, LeaveTheTableByteForByteAndTheDatasetInItsState) {
    const TFailedWrite& c = GetParam();
    // Aborts any delete of id 2 with the text "row 2 stays", which the delete case looks for in
    // the message. The trigger is created before the dataset opens.
    Run("create trigger keep_two before delete on t when old.id = 2 begin select raise(abort, 'row 2 "
        "stays'); "
        "end");
    TWatchedQuery* q = Query(Session.get(), c.Sql);
    q->Open();
    // Record 2 is id 2, the row every write in this suite targets.
    q->SetRecNoValue(2);
    // Taken after opening, so the later comparisons see only what the write did.
    const std::string before = Dump();
    try {
        // Only the dataset error type is caught. Any other exception ends the test as an error
        // rather than a failed expectation.
        c.Act(q);
        ADD_FAILURE() << "the write succeeded";
    } catch (const ELumraDatasetError& e) {
        EXPECT_LT(e.ErrorCode(), 0);
        // The case's Message must occur somewhere in what(), for example "CHECK constraint failed"
        // for the qty of -1.
        EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << e.what();
    }
    EXPECT_EQ(Dump(), before);
    EXPECT_EQ(q->State(), c.State);
    // The record keeps the refused value: QTY still reads "-1" after the refused update, and NAME
    // reads "dup" after the refused insert.
    EXPECT_EQ(q->FieldByName(c.Field)->AsString(), c.Value);
    EXPECT_TRUE(q->Statement()->CursorOpen());
    if (c.State == dsEdit) {
        // The cursor was opened again on the row as the table has it.
        EXPECT_EQ(q->Statement()->RecNo(), 1);
        EXPECT_EQ(q->Statement()->GetFieldValue(Variant("ID")).AsInt64(), 2);
        // Leaves edit mode, so the record-number check below runs in browse.
        q->Cancel();
    } else if (c.State == dsInsert) {
        q->Cancel();
    }
    // After an insert is cancelled the record shown is not checked. For the other cases the
    // dataset must be back on record 2 with id 2.
    if (c.State != dsInsert) {
        EXPECT_EQ(q->RecNo(), 2);
        EXPECT_EQ(q->FieldByName("ID")->AsInteger(), 2);
    }
    // Checked again after Cancel, so discarding the edit or insert wrote nothing either.
    EXPECT_EQ(Dump(), before);
}

const std::string Plain = "select id, name, qty, note from t order by id";

INSTANTIATE_TEST_SUITE_P(Engine, FailedWrites,
                         ::testing::Values(TFailedWrite{"an update the table's check refuses", Plain,
                                                        [](TDataSet* q) {
                                                            q->Edit();
                                                            q->FieldByName("NAME")->SetAsString("bo");
                                                            // NAME is also changed, so the refused update
                                                            // carries two changed columns; QTY -1 breaks the
                                                            // table's check.
                                                            q->FieldByName("QTY")->SetAsInteger(-1);
                                                            q->Post();
                                                        },
                                                        dsEdit, "QTY", "-1", "CHECK constraint failed"},
                                           TFailedWrite{"an insert of a key that exists", Plain,
                                                        [](TDataSet* q) {
                                                            q->Append();
                                                            // Id 3 already exists, so the insert breaks the
                                                            // primary key.
                                                            q->FieldByName("ID")->SetAsInteger(3);
                                                            q->FieldByName("NAME")->SetAsString("dup");
                                                            q->Post();
                                                        },
                                                        dsInsert, "NAME", "dup", "UNIQUE constraint failed"},
                                           TFailedWrite{"a delete a trigger refuses", Plain,
                                                        [](TDataSet* q) { q->Delete(); }, dsBrowse, "NAME",
                                                        "bob", "row 2 stays"}),
                         [](const auto& info) {
                             std::string name = info.param.Name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// ---- Where the cursor goes after a change --------------------------------------------------

struct TRefreshCase {
    std::string Name;
    std::function<void(TWatchedQuery*)> Before; // puts the dataset where the change starts
    std::function<void(TWatchedQuery*)> Change; // the change, watched
    std::vector<std::string> Moves;             // the cursor placements of the change
    int32_t RecNo;                              // the record shown afterwards
    int64_t Id;
};

void PrintTo(const TRefreshCase& c, std::ostream* os) {
    *os << c.Name;
}

// The check at Edit stands on the edited row first (MoveTo before the post's
// moves), Append goes to the end before the post does, and a record without
// a row number (an insert not found again) is never reached: after the walk
// from the end the first record shows.
class CursorAfterChange : public DatasetEditing, public ::testing::WithParamInterface<TRefreshCase> {
protected:
    void SetUp() override {
        DatasetEditing::SetUp();
        // Replaces the three rows with 100 rows, so near and far ends of the table differ.
        Run("delete from t");
        // Row i gets id i, name "row i", qty i and a null note, so record n is id n before any
        // change.
        Run("with recursive n(i) as (select 1 union all select i + 1 from n where i < 100) "
            "insert into t select i, 'row ' || i, i, null from n");
    }
};

TEST_P(CursorAfterChange, StartsTheWalkToTheSavedRowFromTheNearerEnd) {
    const TRefreshCase& c = GetParam();
    TWatchedQuery* q = Query(Session.get());
    q->Open();
    c.Before(q);
    // Only the change is watched; the placements made by Open and by Before stay out of Moves.
    q->Watching = true;
    c.Change(q);
    q->Watching = false;
    // In every case here record n is reached as MoveTo(n - 1): record 80 shows as MoveTo(79), and
    // record 10 as MoveTo(9).
    EXPECT_EQ(q->Moves, c.Moves);
    EXPECT_EQ(q->RecNo(), c.RecNo);
    EXPECT_EQ(q->FieldByName("ID")->AsLargeInt(), c.Id);
}

INSTANTIATE_TEST_SUITE_P(Hundred, CursorAfterChange,
                         ::testing::Values(TRefreshCase{"delete row 10 of 100",
                                                        [](TWatchedQuery* q) { q->SetRecNoValue(10); },
                                                        [](TWatchedQuery* q) { q->Delete(); },
                                                        {"First", "MoveTo(9)"},
                                                        10,
                                                        11},
                                           TRefreshCase{"delete row 80 of 100",
                                                        [](TWatchedQuery* q) { q->SetRecNoValue(80); },
                                                        [](TWatchedQuery* q) { q->Delete(); },
                                                        {"First", "Last", "MoveTo(79)"},
                                                        80,
                                                        81},
                                           TRefreshCase{"post an edit of row 80 of 100",
                                                        [](TWatchedQuery* q) { q->SetRecNoValue(80); },
                                                        [](TWatchedQuery* q) {
                                                            q->Edit();
                                                            q->FieldByName("NAME")->SetAsString("eighty");
                                                            q->Post();
                                                        },
                                                        {"MoveTo(79)", "First", "Last", "MoveTo(79)"},
                                                        80,
                                                        80},
                                           TRefreshCase{"post an edit of row 50 after reading to the end",
                                                        [](TWatchedQuery* q) {
                                                            q->Last();
                                                            q->SetRecNoValue(50);
                                                        },
                                                        [](TWatchedQuery* q) {
                                                            q->Edit();
                                                            q->FieldByName("NAME")->SetAsString("fifty");
                                                            q->Post();
                                                        },
                                                        {"MoveTo(49)", "First", "Last", "MoveTo(49)"},
                                                        50,
                                                        50},
                                           TRefreshCase{"append and post without finding the row again",
                                                        [](TWatchedQuery* q) { q->SetRecNoValue(5); },
                                                        [](TWatchedQuery* q) {
                                                            q->Append();
                                                            q->FieldByName("NAME")->SetAsString("new");
                                                            q->Post();
                                                        },
                                                        {"Last", "Last"},
                                                        101,
                                                        101},
                                           TRefreshCase{"insert and post without finding the row again",
                                                        [](TWatchedQuery* q) { q->SetRecNoValue(5); },
                                                        [](TWatchedQuery* q) {
                                                            q->Insert();
                                                            q->FieldByName("NAME")->SetAsString("new");
                                                            q->Post();
                                                        },
                                                        {"First", "MoveTo(-2)"},
                                                        1,
                                                        1},
                                           TRefreshCase{"insert and post after reading to the end",
                                                        [](TWatchedQuery* q) { q->Last(); },
                                                        [](TWatchedQuery* q) {
                                                            q->Insert();
                                                            q->FieldByName("NAME")->SetAsString("new");
                                                            q->Post();
                                                        },
                                                        {"First", "Last", "MoveTo(-2)"},
                                                        1,
                                                        1},
                                           TRefreshCase{"insert a record through InsertRecord",
                                                        [](TWatchedQuery* q) { q->SetRecNoValue(5); },
                                                        [](TWatchedQuery* q) {
                                                            // A null id and the name "new" fill the first two
                                                            // fields; the placements match an Insert followed by
                                                            // Post.
                                                            q->InsertRecord({Variant(), Variant("new")});
                                                        },
                                                        {"First", "MoveTo(-2)"},
                                                        1,
                                                        1},
                                           TRefreshCase{"refresh at row 60",
                                                        [](TWatchedQuery* q) { q->SetRecNoValue(60); },
                                                        [](TWatchedQuery* q) { q->Refresh(); },
                                                        {"First", "Last", "MoveTo(59)"},
                                                        60,
                                                        60}),
                         [](const auto& info) {
                             std::string name = info.param.Name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// ---- The retry of a failed check, Cancel and Refresh ------------------------------------

TEST_F(DatasetEditing, RetryingAFailedCheckEntersEditModeWithoutASecondCheckAndTheNextEditChecksAgain) {
    TWatchedQuery* q = Query(Session.get());
    // The dataset reads to the end and stands on id 2 before the other connection changes that
    // row.
    q->Open();
    q->Last();
    q->SetRecNoValue(2);
    int calls = 0;
    q->OnEditError = [&](TDataSet*, EDatabaseError& e, TDataAction& action) {
        ++calls;
        EXPECT_EQ(std::string(e.what()), Changed);
        // The first failed check is retried; any later one fails, and Edit then throws.
        action = calls == 1 ? daRetry : daFail;
    };
    Run("update t set qty = 20 where id = 2", OtherSession());
    q->Edit();
    // One handler call shows that the retry entered edit mode without running the check again.
    EXPECT_EQ(calls, 1) << "the retry made no second check";
    EXPECT_EQ(q->State(), dsEdit);
    q->Cancel();
    // After Cancel the record shows the value the other connection wrote, 20, not the 2 the
    // dataset first read.
    EXPECT_EQ(q->FieldByName("QTY")->AsInteger(), 20) << "the record shows the row as it is now";

    Run("update t set qty = 21 where id = 2", OtherSession());
    // A fresh change to 21 makes this Edit check again, and the handler's daFail makes it throw.
    EXPECT_THROW(q->Edit(), EDatabaseError);
    EXPECT_EQ(calls, 2) << "the next Edit checked again";
    EXPECT_EQ(q->State(), dsBrowse);
}

TEST_F(DatasetEditing, CancelDiscardsTheBlobDataWrittenDuringTheEdit) {
    Run("create table m (id integer primary key, name varchar(10), body text)");
    TWatchedQuery* q = Query(Session.get(), "select id, name, body from m");
    q->Open();
    // The stream of the third column, found under its upper-cased field name.
    TLumraBlobStream* body = q->Statement()->BlobManager()->BlobByName("BODY");
    // What a blob field's stream does: the bytes go to the statement's
    // stream and the record's column stops being null.
    auto writeBody = [&](const std::string& text) {
        body->Write(text.data(), static_cast<int32_t>(text.size()));
        // Index 2 is the body column (id 0, name 1, body 2) in the record's null indicators.
        q->Statement()->SetNull(q->ActiveBuffer() + q->IndicatorOfs(), 2, false);
    };
    q->Insert();
    q->FieldByName("NAME")->SetAsString("first");
    writeBody("cancelled words");
    q->Cancel();
    // Cancel must leave the stream unmodified and empty, or the cancelled text could reach the
    // next post.
    EXPECT_FALSE(body->Modified());
    EXPECT_EQ(body->BufferedSize(), 0);

    q->Insert();
    q->FieldByName("NAME")->SetAsString("second");
    // Marks body as not null without writing to the stream. Any bytes left from the cancelled
    // insert would be what the post stores, and the expected NULL shows none were left.
    q->Statement()->SetNull(q->ActiveBuffer() + q->IndicatorOfs(), 2, false);
    q->Post();
    // The empty table gives the posted row id 1.
    EXPECT_EQ(Dump("m"), "1,'second',NULL") << "the cancelled bytes never reached the table";
}

TEST_F(DatasetEditing, RefreshShowsAnotherConnectionsChangesAtTheSameRecord) {
    TWatchedQuery* q = Query(Session.get());
    q->Open();
    q->Last();
    // The dataset has read all three rows and stands on record 2 before the other connection
    // commits.
    q->SetRecNoValue(2);
    Run("update t set name = 'robert' where id = 2", OtherSession());
    Run("insert into t values (4, 'dan', 4, null)", OtherSession());
    // Reads the table again. The dataset stays on record 2, now showing the new name, and counts
    // the row the other connection added.
    q->Refresh();
    EXPECT_EQ(q->RecNo(), 2);
    EXPECT_EQ(q->FieldByName("NAME")->AsString(), "robert");
    EXPECT_EQ(q->RecordCount(), 4);
}

} // namespace

namespace {

// ---- Finding an inserted row again ---------------------------------------------------------

struct TSyncCase {
    std::string Name;
    std::string Create;   // the table s, with its rows
    std::string Sql;      // the dataset's query
    // True takes Append; false takes Insert while standing on record 2.
    bool Append;          // Append, else Insert at the second record
    std::string Name2;    // the new record's NAME
    int32_t RecNo;        // where the new record shows
    std::string Expected; // "KEY:NAME" of the record shown afterwards
};

void PrintTo(const TSyncCase& c, std::ostream* os) {
    *os << c.Name;
}

// Same fixture, given one TSyncCase per case; each case creates its own table s.
class SyncInserts : public DatasetEditing, public ::testing::WithParamInterface<TSyncCase> {};

TEST_P(SyncInserts, AnInsertedRowIsFoundAgainByItsKeyAndIsTheCurrentRecord) {
    const TSyncCase& c = GetParam();
    Run(c.Create);
    TWatchedQuery* q = Query(Session.get(), c.Sql);
    // Turned on before Open, so the post tries to find the new row again in the re-read result.
    q->SetSyncInserts(true);
    q->Open();
    q->SetRecNoValue(2);
    if (c.Append)
        q->Append();
    else
        q->Insert();
    q->FieldByName("NAME")->SetAsString(c.Name2);
    q->Post();
    EXPECT_EQ(q->State(), dsBrowse);
    EXPECT_EQ(q->RecNo(), c.RecNo);
    // Field 0 is the first selected column: the id in most cases, the name in the keyless table,
    // hence "bea:bea".
    EXPECT_EQ(q->Fields()->Fields(0)->AsString() + ":" + q->FieldByName("NAME")->AsString(), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SyncInserts,
    ::testing::Values(
        // The engine generates the key; rows sorted by name put the new one
        // in the middle.
        TSyncCase{"a generated key, appended",
                  "create table s (id integer primary key, name varchar(10)); "
                  "insert into s values (1, 'al'), (2, 'cy'), (3, 'ed')",
                  "select id, name from s order by name", true, "bea", 2, "4:bea"},
        TSyncCase{"a generated key, inserted",
                  "create table s (id integer primary key, name varchar(10)); "
                  "insert into s values (1, 'al'), (2, 'cy'), (3, 'ed')",
                  "select id, name from s order by name", false, "dee", 3, "4:dee"},
        // Without a primary key every field is the key, the hidden rowid
        // the engine generates included.
        TSyncCase{"a table without a key",
                  "create table s (name varchar(10), n integer default 5); "
                  "insert into s values ('al', 1), ('cy', 2), ('ed', 3)",
                  "select name, n from s order by name", true, "bea", 2, "bea:bea"},
        // A row the query does not select is not found: an append shows the
        // end, an insert the saved record number (none: the first record).
        TSyncCase{"an appended row the query does not select",
                  "create table s (id integer primary key, name varchar(10)); "
                  "insert into s values (1, 'al'), (2, 'cy'), (3, 'ed')",
                  "select id, name from s where name < 'x' order by id", true, "zed", 3, "3:ed"},
        TSyncCase{"an inserted row the query does not select",
                  "create table s (id integer primary key, name varchar(10)); "
                  "insert into s values (1, 'al'), (2, 'cy'), (3, 'ed')",
                  "select id, name from s where name < 'x' order by id", false, "zed", 1, "1:al"}),
    [](const auto& info) {
        std::string name = info.param.Name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        // The same renaming as the other suites: only letters, digits and '_' survive.
        return name;
    });

} // namespace
