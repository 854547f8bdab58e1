// Editing a query dataset on a real SQLite file, from the outside: two
// connections interleaving their changes to one row in every order, writes
// the engine refuses, keys that name no row or several, columns without a
// table column behind them, and where the cursor stands after each change.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "blackbox_fixture.h"
#include "host/Fields.h"

using namespace host;

namespace {

// The exact text a refused Edit raises when the row in the file no longer matches what the dataset
// fetched. It is compared with EXPECT_EQ, both from ErrorOf and inside OnEditError, so any change
// to its wording fails those tests.
const char* const kChanged = "Couldn't perform the edit because another user changed the record";

// Each test starts from the same five rows in items. Row 2 has a null note and row 3 a null qty,
// so edits of these rows also test how nulls are compared and written back.
class BlackboxEdit : public BlackboxDb {
protected:
    void SetUp() override {
        BlackboxDb::SetUp();
        Run("create table items (id integer primary key, name varchar(20), qty integer, note text)");
        Run("insert into items values (1, 'one', 10, 'note one'), (2, 'two', 20, null), (3, 'three', null, "
            "'note three'), (4, 'four', 40, 'note four'), (5, 'five', 50, null)");
    }
    // Field lookups here always use the upper-cased column name.
    int64_t Id(TDataSet* q) { return q->FieldByName("ID")->AsLargeInt(); }
    // A writable dataset over items on session A, on the row with this id.
    TSqliteQuery* OpenOn(int64_t id, const std::string& sql = "select * from items order by id",
                         TSqliteSession* s = nullptr) {
        TSqliteQuery* q = Query(sql, true, s);
        q->Open();
        // Every row read: the cursor's statement holds no read snapshot of
        // the file, so that another session's change is visible (and, in a
        // rollback-journal file, possible at all).
        q->Last();
        // EXPECT_TRUE rather than ASSERT: a failed Locate is recorded, but the dataset is still
        // returned and the test goes on from wherever the cursor stopped.
        EXPECT_TRUE(q->Locate("ID", id, {}));
        return q;
    }
    std::string Row(int64_t id) {
        std::vector<std::string> r =
            Rows("select id, name, qty, note from items where id = " + std::to_string(id));
        return r.empty() ? std::string("<none>") : r[0];
    }
    // Runs f, which must raise an EDatabaseError; returns its message.
    static std::string ErrorOf(const std::function<void()>& f) {
        try {
            f();
        } catch (const EDatabaseError& e) {
            return e.Message();
        }
        ADD_FAILURE() << "no EDatabaseError";
        return "";
    }
};

// --- Two connections on one row -------------------------------------------------------

TEST_F(BlackboxEdit, AnEditOfARowAnotherUserChangedIsRefusedUntilRetried) {
    TSqliteQuery* q = OpenOn(2);
    // The update is committed before Edit, so Edit's re-read of row 2 finds name 'by B' where the
    // dataset holds 'two'.
    RunOn(*B, "update items set name = 'by B' where id = 2");
    EXPECT_EQ(ErrorOf([&] { q->Edit(); }), kChanged);
    EXPECT_EQ(q->State(), dsBrowse);
    // The refusal is not remembered: each Edit re-reads the row and compares again.
    EXPECT_EQ(ErrorOf([&] { q->Edit(); }), kChanged) << "the next Edit checks again";
    int32_t asked = 0;
    // Setting daRetry makes Edit go ahead. The count of 1 shows that the retried Edit does not run
    // the comparison again, so the handler is not called in a loop.
    q->OnEditError = [&](TDataSet*, EDatabaseError& e, TDataAction& action) {
        EXPECT_EQ(e.Message(), kChanged);
        ++asked;
        action = daRetry;
    };
    q->Edit();
    EXPECT_EQ(asked, 1) << "the retry skips the check";
    EXPECT_EQ(q->State(), dsEdit);
    // Cancel writes nothing, so the row keeps the other side's name.
    q->Cancel();
    EXPECT_EQ(Row(2), "2|by B|20|<null>");
}

// In a WAL file a cursor that has not read all its rows keeps the snapshot it
// started in; the re-read at Edit must still see the database as it is now.
TEST_F(BlackboxEdit, DISABLED_AnEditSeesAnotherUsersChangeWhileTheCursorHasRowsLeftToRead) {
    TSqliteQuery* q = Query("select * from items order by id", true);
    q->Open();
    // One Next leaves rows 3 to 5 unread, unlike OpenOn, which reads to the last row before
    // locating.
    q->Next();
    ASSERT_EQ(Id(q), 2);
    RunOn(*B, "update items set name = 'by B' where id = 2");
    EXPECT_EQ(ErrorOf([&] { q->Edit(); }), kChanged);
    EXPECT_EQ(q->State(), dsBrowse);
}

// Whether this Post raises is left open, since its error is swallowed. Only the file is checked:
// with the comparison skipped at Edit, the post must still not replace the other side's name.
TEST_F(BlackboxEdit, ARetriedEditNeverOverwritesTheOtherUsersChangeSilently) {
    TSqliteQuery* q = OpenOn(2);
    RunOn(*B, "update items set name = 'by B' where id = 2");
    q->OnEditError = [](TDataSet*, EDatabaseError&, TDataAction& action) { action = daRetry; };
    q->Edit();
    q->FieldByName("NAME")->SetAsString("by A");
    try {
        q->Post();
    } catch (const EDatabaseError&) {
    }
    EXPECT_EQ(Row(2), "2|by B|20|<null>") << "B's name must not be lost without an error";
}

TEST_F(BlackboxEdit, AChangeBetweenEditAndPostMakesThePostFailAndKeepsBothSides) {
    TSqliteQuery* q = OpenOn(2);
    q->Edit();
    q->FieldByName("NAME")->SetAsString("by A");
    RunOn(*B, "update items set name = 'by B' where id = 2");
    // The other side's update lands after Edit's check passed, so only the write itself can notice
    // the change.
    const std::string message = ErrorOf([&] { q->Post(); });
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(Row(2), "2|by B|20|<null>");
    EXPECT_EQ(q->State(), dsEdit) << "a failed update stays in edit mode";
    EXPECT_EQ(q->FieldByName("NAME")->AsString(), "by A") << "with the value the user typed";
    q->Cancel();
    // After the failed post, Cancel shows 'by B', not the 'two' first fetched. This is why the
    // second Edit and Post below succeed without a Refresh.
    EXPECT_EQ(q->FieldByName("NAME")->AsString(), "by B") << "the cursor was re-opened on the current data";
    q->Edit();
    q->FieldByName("NAME")->SetAsString("A again");
    q->Post();
    EXPECT_EQ(Row(2), "2|A again|20|<null>");
}

// Two outcomes are accepted. Either the post is refused and the file holds two/99, or only NAME is
// written and qty 99 survives. In neither may the fetched qty 20 be written back.
TEST_F(BlackboxEdit, AChangeOfAnotherColumnBetweenEditAndPostIsNotLost) {
    TSqliteQuery* q = OpenOn(2);
    q->Edit();
    q->FieldByName("NAME")->SetAsString("by A");
    RunOn(*B, "update items set qty = 99 where id = 2");
    try {
        q->Post();
    } catch (const EDatabaseError&) {
        EXPECT_EQ(Row(2), "2|two|99|<null>");
        return;
    }
    EXPECT_EQ(Row(2), "2|by A|99|<null>") << "only the changed column is written";
}

TEST_F(BlackboxEdit, ARowAnotherUserFilledOrDeletedIsNotEditedAsIfUnchanged) {
    TSqliteQuery* q = OpenOn(2);
    RunOn(*B, "update items set note = 'filled' where id = 2");
    EXPECT_EQ(ErrorOf([&] { q->Edit(); }), kChanged) << "a null another user filled is a change";
    // Refresh picks up the filled note, so the Edit below passes its check. The ASSERT makes sure
    // Refresh left the cursor on row 2.
    q->Refresh();
    ASSERT_EQ(Id(q), 2);
    q->Edit();
    q->Cancel();

    RunOn(*B, "delete from items where id = 2");
    // Only that some error is raised is checked, not that its text is kChanged.
    EXPECT_FALSE(ErrorOf([&] { q->Edit(); }).empty()) << "a row that is gone is not edited";
    EXPECT_NE(q->State(), dsEdit);
    EXPECT_EQ(Row(2), "<none>");
}

// Memo and blob values of the same length as before: the change is in the
// bytes, not in the size.
TEST_F(BlackboxEdit, DISABLED_AMemoOrBlobAnotherUserChangedIsAChangeAndAnUntouchedOneIsNot) {
    Run("create table docs (id integer primary key, note text, data blob)");
    Run("insert into docs values (1, 'note one', x'0102'), (2, 'note two', x'0304')");
    TSqliteQuery* q = OpenOn(1, "select * from docs order by id");
    // Nothing has changed yet, so this Edit's comparison of the text and blob values must pass.
    q->Edit(); // nothing changed: no complaint about the memo or the blob
    q->Cancel();
    RunOn(*B, "update docs set note = 'note ONE' where id = 1");
    EXPECT_EQ(ErrorOf([&] { q->Edit(); }), kChanged) << "a memo changed to text of the same length";
    q->Cancel();
    q->Next();
    ASSERT_EQ(Id(q), 2);
    // x'0304' becomes x'0305': same length, one byte different.
    RunOn(*B, "update docs set data = x'0305' where id = 2");
    EXPECT_EQ(ErrorOf([&] { q->Edit(); }), kChanged) << "a blob changed to bytes of the same length";
}

TEST_F(BlackboxEdit, ARowDeletedBetweenEditAndPostIsNotWrittenBackOrReportedAsPosted) {
    TSqliteQuery* q = OpenOn(2);
    q->Edit();
    q->FieldByName("NAME")->SetAsString("by A");
    RunOn(*B, "delete from items where id = 2");
    // The update by id 2 matches no row, and that must be raised rather than treated as a
    // successful post.
    EXPECT_FALSE(ErrorOf([&] { q->Post(); }).empty()) << "an update of no row is an error";
    EXPECT_EQ(Row(2), "<none>");
}

TEST_F(BlackboxEdit, ARowWhoseKeyAnotherUserChangedIsNotUpdatedSilently) {
    const std::string before = Dump("items");
    TSqliteQuery* q = OpenOn(2);
    q->Edit();
    q->FieldByName("QTY")->SetAsInteger(21);
    // The key moves from 2 to 20, so a write by the fetched key matches no row. Comparing with the
    // dump taken after this update shows qty 21 was written to no row.
    RunOn(*B, "update items set id = 20 where id = 2");
    const std::string after = Dump("items");
    EXPECT_FALSE(ErrorOf([&] { q->Post(); }).empty());
    EXPECT_EQ(Dump("items"), after);
    (void)before;
}

TEST_F(BlackboxEdit, ADeleteOfARowAnotherUserDeletedIsAnError) {
    TSqliteQuery* q = OpenOn(3);
    // The delete by id 3 will match no row. The table must equal its state after the other side's
    // delete.
    RunOn(*B, "delete from items where id = 3");
    const std::string after = Dump("items");
    EXPECT_FALSE(ErrorOf([&] { q->Delete(); }).empty()) << "a delete of no row is an error";
    EXPECT_EQ(Dump("items"), after);
}

TEST_F(BlackboxEdit, BothUsersInsertingTheSameKeyLeaveOnlyTheFirstRow) {
    TSqliteQuery* q = Query("select * from items order by id", true);
    q->Open();
    q->Append();
    q->FieldByName("ID")->SetAsInteger(10);
    q->FieldByName("NAME")->SetAsString("by A");
    // The other side commits id 10 first. q's post then conflicts on the primary key, and the
    // committed row must be the only one with that id.
    RunOn(*B, "insert into items (id, name) values (10, 'by B')");
    const std::string after = Dump("items");
    EXPECT_FALSE(ErrorOf([&] { q->Post(); }).empty());
    EXPECT_EQ(Dump("items"), after);
    EXPECT_EQ(q->State(), dsInsert) << "a failed insert stays in insert mode";
    EXPECT_EQ(q->FieldByName("NAME")->AsString(), "by A");
    q->Cancel();
    EXPECT_EQ(q->State(), dsBrowse);
}

TEST_F(BlackboxEdit, TwoDatasetsPostingTheSameRowKeepTheFirstAndRefuseTheSecond) {
    TSqliteQuery* a = OpenOn(2);
    // The third argument opens b on a different session from a. Both Edits pass their checks
    // before either post, so only the posts can tell the two apart.
    TSqliteQuery* b = OpenOn(2, "select * from items order by id", B.get());
    a->Edit();
    b->Edit();
    a->FieldByName("NAME")->SetAsString("by A");
    b->FieldByName("NAME")->SetAsString("by B");
    a->Post();
    EXPECT_EQ(Row(2), "2|by A|20|<null>");
    // By now row 2 holds 'by A', not the 'two' b fetched, so b's post must fail and leave a's
    // write in place.
    EXPECT_FALSE(ErrorOf([&] { b->Post(); }).empty());
    EXPECT_EQ(Row(2), "2|by A|20|<null>");
    EXPECT_EQ(b->State(), dsEdit);
}

TEST_F(BlackboxEdit, APostBlockedByAnotherUsersLockFailsWholeAndSucceedsLater) {
    TSqliteQuery* q = OpenOn(4);
    q->Edit();
    q->FieldByName("NAME")->SetAsString("by A");
    // BEGIN IMMEDIATE takes SQLite's write lock on the other connection. The update of row 5, not
    // row 4, shows that the lock alone blocks q's post.
    RunOn(*B, "begin immediate");
    RunOn(*B, "update items set qty = 41 where id = 5");
    EXPECT_FALSE(ErrorOf([&] { q->Post(); }).empty());
    EXPECT_EQ(q->State(), dsEdit);
    EXPECT_EQ(q->FieldByName("NAME")->AsString(), "by A");
    RunOn(*B, "rollback");
    // After the rollback, row 4 still holds its original values, so the failed post wrote nothing.
    // The next Post succeeds without a new Edit.
    EXPECT_EQ(Row(4), "4|four|40|note four");
    q->Post();
    EXPECT_EQ(q->State(), dsBrowse);
    EXPECT_EQ(Row(4), "4|by A|40|note four");
}

// --- Writes the engine refuses ----------------------------------------------------------

TEST_F(BlackboxEdit, ARefusedUpdateInsertOrDeleteLeavesTheTablesAsTheyWere) {
    // Two of the triggers insert into log before raising. An unchanged log therefore shows that
    // RAISE(ABORT) undid the whole statement, trigger writes included.
    Run("create table log (what text)");
    Run("create trigger no_big after update on items when new.qty > 1000 begin insert into log values "
        "('upd'); "
        "select raise(abort, 'qty too big'); end");
    // A BEFORE trigger: the abort comes before row 3 is removed.
    Run("create trigger no_del before delete on items when old.id = 3 begin select raise(abort, 'keep "
        "three'); end");
    Run("create trigger no_ins after insert on items when new.name = 'bad' begin insert into log values "
        "('ins'); "
        "select raise(abort, 'bad name'); end");
    const std::string items = Dump("items");
    const std::string log = Dump("log");
    // Row 3 has a null qty; after the failed post, Cancel must bring that null back.
    TSqliteQuery* q = OpenOn(3);

    q->Edit();
    q->FieldByName("QTY")->SetAsInteger(5000);
    q->FieldByName("NAME")->SetAsString("typed");
    // Only checks that the trigger's text appears somewhere in the message.
    EXPECT_NE(ErrorOf([&] { q->Post(); }).find("qty too big"), std::string::npos);
    EXPECT_EQ(Dump("items"), items);
    EXPECT_EQ(Dump("log"), log);
    EXPECT_EQ(q->State(), dsEdit);
    EXPECT_EQ(q->FieldByName("QTY")->AsInteger(), 5000);
    EXPECT_EQ(q->FieldByName("NAME")->AsString(), "typed");
    q->Cancel();
    EXPECT_EQ(Id(q), 3);
    EXPECT_TRUE(q->FieldByName("QTY")->IsNull());

    EXPECT_NE(ErrorOf([&] { q->Delete(); }).find("keep three"), std::string::npos);
    EXPECT_EQ(Dump("items"), items);
    EXPECT_EQ(q->State(), dsBrowse);
    EXPECT_EQ(Id(q), 3) << "the record stays current";
    // Next reaching id 4 shows the cursor still moves normally after the refused delete.
    q->Next();
    EXPECT_EQ(Id(q), 4);

    q->Insert();
    q->FieldByName("ID")->SetAsInteger(9);
    q->FieldByName("NAME")->SetAsString("bad");
    EXPECT_NE(ErrorOf([&] { q->Post(); }).find("bad name"), std::string::npos);
    EXPECT_EQ(Dump("items"), items);
    EXPECT_EQ(Dump("log"), log);
    EXPECT_EQ(q->State(), dsInsert);
    EXPECT_EQ(q->FieldByName("NAME")->AsString(), "bad");
    q->FieldByName("NAME")->SetAsString("good");
    // With the name changed, the trigger's WHEN is false and the post goes through. qty and note
    // were never assigned, so they are written as null.
    q->Post();
    EXPECT_EQ(Row(9), "9|good|<null>|<null>");
}

TEST_F(BlackboxEdit, ConstraintFailuresKeepTheRecordAndTheTable) {
    Run("create table strict (id integer primary key, name varchar(10) not null, qty integer check (qty >= "
        "0))");
    Run("insert into strict values (1, 'a', 1), (2, 'b', 2)");
    const std::string before = Dump("strict");
    TSqliteQuery* q = Query("select * from strict order by id", true);
    q->Open();
    // No move after Open, so the edit is of the first row, id 1.
    q->Edit();
    q->FieldByName("QTY")->SetAsInteger(-1);
    EXPECT_FALSE(ErrorOf([&] { q->Post(); }).empty());
    // The dataset stays in edit after each failed post, so fields can be changed and posted again
    // without a new Edit. Here qty is fixed but the not-null name is cleared.
    q->FieldByName("QTY")->SetAsInteger(3);
    q->FieldByName("NAME")->Clear();
    EXPECT_FALSE(ErrorOf([&] { q->Post(); }).empty());
    EXPECT_EQ(Dump("strict"), before);
    q->Cancel();
    q->Edit();
    q->FieldByName("ID")->SetAsInteger(2);
    EXPECT_FALSE(ErrorOf([&] { q->Post(); }).empty()) << "a duplicate key";
    EXPECT_EQ(Dump("strict"), before);
    q->Cancel();
    // Two records: the failed posts added none to the dataset.
    EXPECT_EQ(q->RecordCount(), 2);
}

// --- Keys that name no row or several -----------------------------------------------------

// SQLite lets a primary key that is not an INTEGER PRIMARY KEY hold several
// nulls: the key as fetched then names more than one row.
TEST_F(BlackboxEdit, AnUpdateOrDeleteByAKeyNamingSeveralRowsChangesOneRowOrFailsWhole) {
    Run("create table loose (k varchar(5) primary key, v integer)");
    Run("insert into loose values (null, 1), (null, 2), ('x', 3)");
    const std::string before = Dump("loose");
    // Ordered by v, so the first record is (null, 1), whose key also matches (null, 2).
    TSqliteQuery* q = Query("select k, v from loose order by v", true);
    q->Open();
    ASSERT_TRUE(q->FieldByName("K")->IsNull());
    q->Edit();
    q->FieldByName("V")->SetAsInteger(100);
    bool failed = false;
    try {
        q->Post();
    } catch (const EDatabaseError&) {
        failed = true;
    }
    // Either a refused update with the table unchanged, or an update of exactly the fetched row.
    // Here that row is the first by rowid, so v=2 must survive.
    if (failed)
        EXPECT_EQ(Dump("loose"), before) << "a failed update changes nothing";
    else
        EXPECT_EQ(Rows("select k, v from loose order by rowid"),
                  (std::vector<std::string>{"<null>|100", "<null>|2", "x|3"}));
    // Only a failed post leaves the dataset in edit, so only then is Cancel needed.
    if (failed) q->Cancel();
    const std::string mid = Dump("loose");
    q->First();
    failed = false;
    try {
        q->Delete();
    } catch (const EDatabaseError&) {
        failed = true;
    }
    // Either the table is unchanged, or one of the three rows is gone, never both null-key rows.
    if (failed)
        EXPECT_EQ(Dump("loose"), mid) << "a failed delete changes nothing";
    else
        EXPECT_EQ(Rows("select v from loose order by rowid").size(), 2u) << "exactly one row deleted";
}

// A table may have a column of its own named rowid; the engine's row id is
// then reached only under its other names.
TEST_F(BlackboxEdit, AColumnNamedRowidDoesNotMakeAWriteHitOtherRows) {
    // The table's own rowid column holds 7 twice. SQLite's real row id is then read as oid, as the
    // Rows queries below do.
    Run("create table shadow (rowid integer, v varchar(5))");
    Run("insert into shadow values (7, 'a'), (7, 'b'), (8, 'c')");
    // Only v is selected, so the dataset has no key column of its own to write by.
    TSqliteQuery* q = Query("select v from shadow order by v", true);
    bool opened = true;
    try {
        q->Open();
    } catch (const EDatabaseError&) {
        opened = false; // refusing such a table is fine
    }
    if (!opened) return;
    const std::string before = Rows("select oid, rowid, v from shadow order by oid").at(0);
    q->Edit();
    q->FieldByName("V")->SetAsString("A");
    bool failed = false;
    try {
        q->Post();
    } catch (const EDatabaseError&) {
        failed = true;
    }
    const std::vector<std::string> after = Rows("select v from shadow order by oid");
    // Rows a and b share the user value 7 in column rowid. Success may change only 'a', so the
    // write must not match by that column.
    if (failed)
        EXPECT_EQ(after, (std::vector<std::string>{"a", "b", "c"}));
    else
        EXPECT_EQ(after, (std::vector<std::string>{"A", "b", "c"})) << "only the edited row";
    (void)before;
    if (failed) q->Cancel();
    q->First();
    q->Next();
    // The ASSERT guards the record order after the edit of 'a', so that the delete below is of
    // 'b', the row that shares 7 with 'a'.
    ASSERT_EQ(q->FieldByName("V")->AsString(), "b");
    failed = false;
    try {
        q->Delete();
    } catch (const EDatabaseError&) {
        failed = true;
    }
    const std::vector<std::string> left = Rows("select v from shadow order by oid");
    // Three rows if the delete was refused, otherwise exactly two.
    if (failed)
        EXPECT_EQ(left.size(), 3u);
    else
        EXPECT_EQ(left.size(), 2u) << "only the deleted row";
}

// --- Columns without a table column -------------------------------------------------

TEST_F(BlackboxEdit, AnEditOfAnExpressionColumnIsAnErrorAndWritesNothing) {
    // Each query gives DBL an expression with no table column behind it. The refusal is accepted
    // at Open, at assignment or at Post. Whichever happens, items must stay as dumped.
    const std::string before = Dump("items");
    for (const char* sql : {"select id, name, cast(qty * 2 as integer) as dbl from items order by id",
                            "select id, cast(upper(name) as varchar(20)) as dbl from items order by id",
                            "select id, name, cast(5 as integer) as dbl from items order by id",
                            "select id, name, qty * 2 as dbl from items order by id"}) {
        SCOPED_TRACE(sql);
        TSqliteQuery* q = Query(sql, true);
        try {
            q->Open();
        } catch (const EDatabaseError&) {
            continue; // a cursor that cannot be written may refuse to open for writing
        }
        q->Edit();
        bool assigned = true;
        try {
            q->FieldByName("DBL")->SetAsString("7");
        } catch (const EDatabaseError&) {
            assigned = false; // refusing the value itself is fine too
        }
        if (assigned) EXPECT_FALSE(ErrorOf([&] { q->Post(); }).empty()) << "no column to write the value to";
        EXPECT_EQ(Dump("items"), before);
        // Cancel, then Close, before the loop's next Query opens a new dataset.
        q->Cancel();
        q->Close();
    }
}

TEST_F(BlackboxEdit, AnAliasedColumnIsWrittenToItsTableColumn) {
    // Field LABEL must be written back to the name column it aliases.
    TSqliteQuery* q = OpenOn(2, "select id, name as label from items order by id");
    q->Edit();
    q->FieldByName("LABEL")->SetAsString("relabelled");
    q->Post();
    EXPECT_EQ(Row(2), "2|relabelled|20|<null>");
    EXPECT_EQ(q->FieldByName("LABEL")->AsString(), "relabelled");
}

// --- Ordinary edits ----------------------------------------------------------------------

TEST_F(BlackboxEdit, RepeatedEditsOfOneRecordNeedNoRefreshBetweenThem) {
    // Row 3 starts with qty null. Each post must update the values the next Edit compares with;
    // otherwise the second pass would see 300 in the file against null in the dataset and be
    // refused.
    TSqliteQuery* q = OpenOn(3);
    for (int i = 0; i < 3; ++i) {
        q->Edit();
        q->FieldByName("QTY")->SetAsInteger(300 + i);
        q->Post();
        EXPECT_EQ(q->State(), dsBrowse);
        EXPECT_EQ(Id(q), 3);
    }
    EXPECT_EQ(Row(3), "3|three|302|note three");
    q->Edit();
    // A post with no field changed leaves the row as it was.
    q->Post(); // nothing typed: nothing changes
    EXPECT_EQ(Row(3), "3|three|302|note three");
}

TEST_F(BlackboxEdit, EditingEveryRowAfterScrollingFindsNoFalseChange) {
    // Rows 6 and 7 add longer values next to short and null ones. Every row is edited and
    // cancelled, backwards from the last and then forwards from the first, and each Edit's
    // comparison must find no change.
    Run("insert into items values (6, 'a much longer name', 123456789, 'a long note that is longer'), "
        "(7, 's', null, null)");
    TSqliteQuery* q = Query("select * from items order by id", true);
    q->Open();
    q->Last();
    // Prior on the first record sets Bof, so the loop ends after id 1 has been edited.
    for (; !q->Bof(); q->Prior()) {
        SCOPED_TRACE(Id(q));
        q->Edit();
        EXPECT_EQ(q->State(), dsEdit);
        q->Cancel();
    }
    for (q->First(); !q->Eof(); q->Next()) {
        SCOPED_TRACE(Id(q));
        q->Edit();
        q->Cancel();
    }
}

TEST_F(BlackboxEdit, AChangedKeyIsTheKeyOfTheNextEdit) {
    TSqliteQuery* q = OpenOn(2);
    q->Edit();
    // The post changes the key. Row 2 must disappear and row 200 appear, not be added next to it.
    q->FieldByName("ID")->SetAsInteger(200);
    q->Post();
    EXPECT_EQ(Row(2), "<none>");
    EXPECT_EQ(Row(200), "200|two|20|<null>");
    ASSERT_TRUE(q->Locate("ID", 200, {}));
    // This Edit's check and the following post must find the row by 200, not by the fetched 2.
    q->Edit();
    q->FieldByName("NAME")->SetAsString("renamed");
    q->Post();
    EXPECT_EQ(Row(200), "200|renamed|20|<null>");
}

TEST_F(BlackboxEdit, EditingAReadOnlyDatasetIsRefused) {
    // Without the second argument the dataset is not writable. Edit, Delete and Append must each
    // throw and leave it browsing.
    TSqliteQuery* q = Query("select * from items order by id");
    q->Open();
    EXPECT_ANY_THROW(q->Edit());
    EXPECT_ANY_THROW(q->Delete());
    EXPECT_ANY_THROW(q->Append());
    EXPECT_EQ(q->State(), dsBrowse);
    EXPECT_EQ(Row(1), "1|one|10|note one");
}

// --- Blobs ---------------------------------------------------------------------------------

// Needs memo writes through the dataset's blob stream.
TEST_F(BlackboxEdit, CancelAfterAMemoWriteDiscardsIt) {
    TSqliteQuery* q = OpenOn(1);
    q->Edit();
    q->FieldByName("NOTE")->SetAsString("written then cancelled");
    EXPECT_EQ(q->FieldByName("NOTE")->AsString(), "written then cancelled");
    q->Cancel();
    // Cancel shows the fetched note again.
    EXPECT_EQ(q->FieldByName("NOTE")->AsString(), "note one");
    q->Edit();
    q->FieldByName("NAME")->SetAsString("uno");
    q->Post();
    // A later post that changes only NAME must not carry the cancelled note text with it.
    EXPECT_EQ(Row(1), "1|uno|10|note one") << "the cancelled memo is not written by a later post";
    q->Edit();
    q->FieldByName("NOTE")->SetAsString("kept");
    q->Post();
    EXPECT_EQ(Row(1), "1|uno|10|kept");
}

// --- Where the cursor goes ------------------------------------------------------------------

class BlackboxCursor : public BlackboxDb {
protected:
    void SetUp() override {
        BlackboxDb::SetUp();
        Run("create table seq (id integer primary key, name varchar(10))");
        std::string sql = "insert into seq values ";
        // The first tuple has no leading comma. For example, i=1 gives "(1, 'n1')" and i=2 adds ",
        // (2, 'n2')", giving ids 1 to 100 named n1 to n100.
        for (int i = 1; i <= 100; ++i)
            sql += (i > 1 ? ", (" : "(") + std::to_string(i) + ", 'n" + std::to_string(i) + "')";
        Run(sql);
    }
    int64_t Id(TDataSet* q) { return q->FieldByName("ID")->AsLargeInt(); }
};

TEST_F(BlackboxCursor, AfterADeleteTheRecordNumberIsKeptAndNowShowsTheNextRow) {
    TSqliteQuery* q = Query("select * from seq order by id", true);
    q->Open();
    for (int recNo : {10, 80, 1}) {
        SCOPED_TRACE(recNo);
        q->SetRecNoValue(recNo);
        // Next then Prior reads the id of the following record and returns to recNo before the
        // Delete.
        const int64_t next = [&] {
            q->Next();
            const int64_t id = Id(q);
            q->Prior();
            return id;
        }();
        q->Delete();
        // Each delete shifts later rows up. recNo 10 deletes id 10 and shows 11. recNo 80 is then
        // id 81 and shows 82. recNo 1 deletes id 1 and shows 2.
        EXPECT_EQ(q->RecNo(), recNo);
        EXPECT_EQ(Id(q), next);
        q->Next();
        q->Prior();
        EXPECT_EQ(Id(q), next);
    }
    // 97 rows remain; the last is id 100. Deleting it leaves 96 rows with the cursor on id 99 at
    // RecNo 96.
    q->Last();
    const int32_t count = q->RecordCount();
    q->Delete();
    EXPECT_EQ(q->RecordCount(), count - 1);
    EXPECT_EQ(q->RecNo(), count - 1) << "the last row deleted: the new last row";
    EXPECT_EQ(Id(q), 99);
}

TEST_F(BlackboxCursor, DeletingEveryRowLeavesAnEmptyDataset) {
    TSqliteQuery* q = Query("select * from seq where id <= 3 order by id", true);
    q->Open();
    // The cursor starts at id 2. Deleting the last row falls back to the new last row, so three
    // deletes still empty the dataset.
    q->Next();
    for (int i = 0; i < 3; ++i)
        q->Delete();
    EXPECT_TRUE(q->IsEmpty());
    EXPECT_TRUE(q->Eof());
    // A delete with no record to delete must throw.
    EXPECT_ANY_THROW(q->Delete());
    EXPECT_EQ(Rows("select id from seq where id <= 3").size(), 0u);
    // Only ids 1 to 3 are gone; the other 97 rows are untouched.
    EXPECT_EQ(Rows("select id from seq").size(), 97u);
}

TEST_F(BlackboxCursor, APostKeepsTheRecordNumberEvenWhenTheRowSortsElsewhere) {
    TSqliteQuery* q = Query("select * from seq order by id", true);
    q->Open();
    q->SetRecNoValue(50);
    q->Edit();
    q->FieldByName("NAME")->SetAsString("fifty");
    q->Post();
    EXPECT_EQ(q->RecNo(), 50);
    EXPECT_EQ(q->FieldByName("NAME")->AsString(), "fifty");
    q->Edit();
    q->FieldByName("ID")->SetAsInteger(1000);
    q->Post();
    // The row now keyed 1000 sorts last. RecNo stays 50 and now shows the row that followed it, id
    // 51.
    EXPECT_EQ(q->RecNo(), 50);
    EXPECT_EQ(Id(q), 51) << "the row moved to the end; row 50 is now the next one";
}

TEST_F(BlackboxCursor, AnAppendWithoutSyncInsertsEndsAtTheLastRow) {
    TSqliteQuery* q = Query("select * from seq order by id", true);
    q->Open();
    q->SetRecNoValue(20);
    // The Query call has no fourth argument, which the test name calls having no sync inserts.
    // Append from record 20 must still end on the appended record, which is the last: the Next
    // below reaches Eof.
    q->Append();
    q->FieldByName("ID")->SetAsInteger(500);
    q->FieldByName("NAME")->SetAsString("appended");
    q->Post();
    EXPECT_EQ(q->State(), dsBrowse);
    EXPECT_EQ(q->RecordCount(), 101);
    EXPECT_EQ(Id(q), 500);
    q->Next();
    EXPECT_TRUE(q->Eof());
    // Insert at Eof with NAME unassigned. The post must still count as a record and leave the
    // dataset non-empty.
    q->Insert();
    q->FieldByName("ID")->SetAsInteger(501);
    q->Post();
    EXPECT_EQ(q->State(), dsBrowse);
    EXPECT_EQ(q->RecordCount(), 102);
    EXPECT_FALSE(q->IsEmpty());
    q->First();
    EXPECT_EQ(Id(q), 1);
}

TEST_F(BlackboxCursor, WithSyncInsertsAGeneratedKeyRowBecomesTheCurrentRecord) {
    // The fourth argument is true. Rows are ordered by name, so where a posted row lands depends
    // on its name.
    TSqliteQuery* q = Query("select * from seq order by name", true, nullptr, true);
    q->Open();
    q->SetRecNoValue(30);
    q->Insert();
    q->FieldByName("NAME")->SetAsString("m-new");
    q->Post();
    EXPECT_EQ(q->FieldByName("NAME")->AsString(), "m-new");
    // No ID was assigned, so SQLite gives the integer primary key one more than the largest, 100,
    // i.e. 101.
    EXPECT_EQ(Id(q), 101) << "the generated key";
    q->Append();
    q->FieldByName("NAME")->SetAsString("a-new");
    q->Post();
    EXPECT_EQ(q->FieldByName("NAME")->AsString(), "a-new");
    EXPECT_EQ(Id(q), 102);
    // 'a-new' sorts before every 'nN' and 'm-new', so the new record moves to position 1.
    EXPECT_EQ(q->RecNo(), 1) << "a-new sorts first";
    // The null first value leaves ID to the engine, giving 103.
    q->AppendRecord({Variant(), Variant("z-new")});
    EXPECT_EQ(q->FieldByName("NAME")->AsString(), "z-new");
    EXPECT_EQ(Id(q), 103);
    // Editing this record must find its row by the generated key 103.
    q->Edit();
    q->FieldByName("NAME")->SetAsString("z-edited");
    q->Post();
    EXPECT_EQ(Rows("select name from seq where id = 103").at(0), "z-edited");
}

TEST_F(BlackboxCursor, WithSyncInsertsARowOutsideTheResultLeavesTheCursorOnARecord) {
    TSqliteQuery* q = Query("select * from seq where id < 50 order by id", true, nullptr, true);
    q->Open();
    q->SetRecNoValue(10);
    q->Insert();
    q->FieldByName("ID")->SetAsInteger(700);
    q->FieldByName("NAME")->SetAsString("outside");
    q->Post();
    EXPECT_EQ(q->State(), dsBrowse);
    // Id 700 falls outside id < 50. It is written to the table, but the dataset keeps its 49
    // records and stays on one of them.
    EXPECT_EQ(q->RecordCount(), 49);
    EXPECT_FALSE(q->IsEmpty());
    EXPECT_EQ(Rows("select name from seq where id = 700").at(0), "outside");
}

TEST_F(BlackboxCursor, RefreshShowsOtherUsersRowsAndKeepsAValidPosition) {
    TSqliteQuery* q = Query("select * from seq order by id", true);
    q->Open();
    q->SetRecNoValue(90);
    RunOn(*B, "update seq set name = 'B90' where id = 90");
    q->Refresh();
    // Refresh keeps the record number and shows the other side's change at it.
    EXPECT_EQ(q->RecNo(), 90);
    EXPECT_EQ(q->FieldByName("NAME")->AsString(), "B90");
    RunOn(*B, "delete from seq where id > 40");
    q->Refresh();
    EXPECT_EQ(q->RecordCount(), 40);
    EXPECT_FALSE(q->IsEmpty());
    // Record 90 no longer exists, so the cursor must settle on some remaining row, all of which
    // have ids of at most 40.
    EXPECT_LE(Id(q), 40);
    q->Last();
    EXPECT_EQ(Id(q), 40);
    RunOn(*B, "delete from seq");
    q->Refresh();
    // With every row deleted, Refresh must leave an empty dataset.
    EXPECT_TRUE(q->IsEmpty());
}

} // namespace
