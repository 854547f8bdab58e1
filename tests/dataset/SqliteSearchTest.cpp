// Searching the query dataset on real SQLite files: Locate and Lookup with
// their options, null and equal keys, the current row tried first, the early
// stop on rows sorted by the ORDER BY index (shown by a row the walk must not
// reach: its text is longer than the column allows, so fetching it fails),
// FindKey/FindNearest on the index, where the framework's cursor stands after
// a search, and the key fields read from the catalogue.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "LmrBasDS/LmrBasDS.h"
#include "drivers/sqlite/SqliteDataset.h"
#include "drivers/sqlite/SqliteSession.h"
#include "host/DataLinks.h"
#include "host/DateTime.h"
#include "host/Exceptions.h"
#include "host/Fields.h"
#include "host/SysUtils.h"

using namespace host;

namespace {

// Sorted by name (binary, as SQLite sorts text), the rows are
// Ada(3) Bob(2, no city) Bob(4) Cy(5) Dan(1) bea(6).
const char* const PeopleRows = "insert into people values "
                               "(1, 'Dan', 'Oslo', 40, '1984-01-02', 'dan''s note'), "
                               "(2, 'Bob', null, 30, '1990-05-06', 'bob''s note'), "
                               "(3, 'Ada', 'Rome', 30, '1985-03-04', 'ada''s note'), "
                               "(4, 'Bob', 'Lima', 25, null, null), "
                               "(5, 'Cy', 'Oslo', null, '2000-01-01', 'cy''s note'), "
                               "(6, 'bea', 'Rome', 50, '1970-07-08', 'bea''s note')";

// Each test gets its own database file with the six people rows. Datasets owns every query the
// test creates, so several can be open at once, and they all go before the session in TearDown.
class SqliteSearch : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/lmr-search-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Folder = pattern;
        Session = std::make_unique<TSqliteSession>();
        Session->SetDatabaseName((Folder / "search.db").string());
        Session->SetCreateIfMissing(true);
        Session->Open();
        // name and city are declared with a length of 8, which the unreadable-row tests depend on.
        // note is text without a length, which the dataset treats as a memo.
        Run("create table people (id integer primary key, name varchar(8), city varchar(8), age integer, "
            "born date, note text)");
        Run(PeopleRows);
    }
    void TearDown() override {
        Datasets.clear();
        Session.reset();
        std::filesystem::remove_all(Folder);
    }

    // A failed ASSERT inside this helper returns only from the helper; the calling test goes on
    // and is marked failed.
    void Run(const std::string& sql) { ASSERT_EQ(Session->Execute(sql), 0) << Session->LastError(); }

    // A row whose name is longer than the column's 8 characters: fetching it
    // fails, so a search that reaches it raises instead of answering.
    void AddUnreadableRow(const std::string& name) {
        // The id 99 puts this row last in id order, so a search by id that finds nothing walks
        // every row and reaches it.
        Run("insert into people values (99, '" + name + "', null, null, null, null)");
    }

    // The query is created but not opened, so a caller can Prepare it, add fields or set options
    // before Open.
    TSqliteQuery* Query(const std::string& sql) {
        Datasets.push_back(std::make_unique<TSqliteQuery>());
        TSqliteQuery* q = Datasets.back().get();
        q->SetSession(Session.get());
        q->SQL()->SetText(sql);
        return q;
    }
    TSqliteQuery* Open(const std::string& sql) {
        TSqliteQuery* q = Query(sql);
        q->Open();
        return q;
    }
    // Moves to the record with this id by walking from the first one; fails
    // the test when there is none.
    static void MoveToId(TDataSet* q, int64_t id) {
        q->First();
        while (!q->Eof() && q->FieldByName("ID")->AsLargeInt() != id)
            q->Next();
        if (q->Eof()) throw std::runtime_error("no record with id " + std::to_string(id));
    }
    // The column is declared as id, so this relies on FieldByName ignoring case.
    static int64_t Id(TDataSet* q) { return q->FieldByName("ID")->AsLargeInt(); }

    std::filesystem::path Folder;
    std::unique_ptr<TSqliteSession> Session;
    std::vector<std::unique_ptr<TSqliteQuery>> Datasets;
};

// Counts scroll events around a search.
struct TScrollCounter {
    int32_t Before = 0;
    int32_t After = 0;
    void Attach(TDataSet* q) {
        // Each handler replaces any handler set before and adds one per event. Counts are taken
        // from the moment Attach is called.
        q->BeforeScroll = [this](TDataSet*) { ++Before; };
        q->AfterScroll = [this](TDataSet*) { ++After; };
    }
};

// --- Locate: a table of cases -------------------------------------------------

struct LocateCase {
    const char* Name;
    const char* Sql;
    const char* Fields;
    std::vector<Variant> Values; // one: passed as it is; several: as a Variant array
    TLocateOptions Options;
    int64_t StartId; // the active record before the search
    int64_t FoundId; // 0: nothing is found
};

// gtest prints a parameter through this operator on failure, so a failing case shows its name
// rather than raw bytes.
std::ostream& operator<<(std::ostream& os, const LocateCase& c) {
    return os << c.Name;
}

// A single value is passed as it is; two or more become a zero-based Variant array. For example,
// {"Bob", "Lima"} becomes an array with bounds 0..1.
Variant KeyValues(const std::vector<Variant>& values) {
    if (values.size() == 1) return values[0];
    Variant array = VarArrayCreate(0, static_cast<int32_t>(values.size()) - 1, varVariant);
    for (size_t i = 0; i < values.size(); ++i)
        array.SetElement(static_cast<int32_t>(i), values[i]);
    return array;
}

class SqliteLocateCases : public SqliteSearch, public ::testing::WithParamInterface<LocateCase> {};

// On failure the active record must still be StartId. After that, a Next and a Prior must agree
// with RecNo, which shows the framework's buffers and the driver's cursor were left in step.
TEST_P(SqliteLocateCases, LocateFindsTheExpectedRowOrLeavesTheActiveRecord) {
    const LocateCase& c = GetParam();
    TSqliteQuery* q = Open(c.Sql);
    MoveToId(q, c.StartId);
    const bool found = q->Locate(c.Fields, KeyValues(c.Values), c.Options);
    EXPECT_EQ(found, c.FoundId != 0);
    EXPECT_EQ(Id(q), c.FoundId != 0 ? c.FoundId : c.StartId);
    // The framework and the cursor agree afterwards: the next record is the
    // one after the active record.
    const int64_t active = Id(q);
    const int32_t recNo = q->RecNo();
    q->Next();
    // On the last record Next reaches Eof, so there is no RecNo to compare and no Prior is needed.
    if (!q->Eof()) {
        EXPECT_EQ(q->RecNo(), recNo + 1);
        q->Prior();
    }
    EXPECT_EQ(Id(q), active);
}

const char* const ById = "select * from people order by id";
// Adding id after name gives equal names a fixed order: Bob(2) comes before Bob(4) in every run.
const char* const ByName = "select * from people order by name, id";
const char* const ByNameDesc = "select * from people order by name desc, id";
// Without ORDER BY there is no index, so a search can never stop early and reads every row.
const char* const Unsorted = "select * from people";

// Some cases traced: EqualKeysRestartFromTheBeginning starts on 5, but both Bobs (2, 4) lie before
// it, so the search wraps to the start and finds 2. EqualKeysCurrentRowFirst starts on 3, whose
// age 30 matches, so 3 wins over the earlier 2. NameOnDescendingRows walks bea, Dan, Cy, Bob, Bob,
// Ada from 6 to reach 3. MemoNamedTwiceMatchesBothValues asks one note to equal two different
// texts, so no row matches.
INSTANTIATE_TEST_SUITE_P(
    Table, SqliteLocateCases,
    ::testing::Values(
        LocateCase{"ExactName", ById, "NAME", {"Cy"}, {}, 1, 5},
        LocateCase{"MissingNameOnUnsortedRows", Unsorted, "NAME", {"Zed"}, {}, 3, 0},
        LocateCase{"MissingNameOnSortedRows", ByName, "NAME", {"Bz"}, {}, 3, 0},
        LocateCase{"NameOnDescendingRows", ByNameDesc, "NAME", {"Ada"}, {}, 6, 3},
        LocateCase{"WholeValueByDefault", ById, "NAME", {"Bo"}, {}, 1, 0},
        LocateCase{"PartialKeyOnString", ById, "NAME", {"Bo"}, {loPartialKey}, 1, 2},
        LocateCase{"PartialKeyIgnoredOnInteger", ById, "AGE", {int32_t{3}}, {loPartialKey}, 1, 0},
        LocateCase{"CaseSensitiveByDefault", ById, "NAME", {"BEA"}, {}, 1, 0},
        LocateCase{"CaseInsensitiveOnString", ById, "NAME", {"BEA"}, {loCaseInsensitive}, 1, 6},
        LocateCase{"CaseInsensitivePartial", ById, "NAME", {"BE"}, {loCaseInsensitive, loPartialKey}, 1, 6},
        LocateCase{
            "CaseInsensitiveOnCaseSensitivelySortedRows", ByName, "NAME", {"BEA"}, {loCaseInsensitive}, 1, 6},
        LocateCase{"CaseInsensitiveIgnoredOnDate",
                   ById,
                   "BORN",
                   {EncodeDate(1985, 3, 4)},
                   {loCaseInsensitive},
                   1,
                   3},
        LocateCase{"NullKeyMatchesOnlyNull", ById, "CITY", {Variant::Null()}, {}, 1, 2},
        LocateCase{"NullIntegerKey", ById, "AGE", {Variant::Null()}, {}, 1, 5},
        LocateCase{"ValueKeySkipsNullRows", ById, "BORN", {EncodeDate(2000, 1, 1)}, {}, 1, 5},
        LocateCase{"TwoFields", ById, "NAME;CITY", {"Bob", "Lima"}, {}, 1, 4},
        LocateCase{"TwoFieldsWithANull", ById, "NAME;CITY", {"Bob", Variant::Null()}, {}, 6, 2},
        LocateCase{"EqualKeysFirstInCursorOrder", ById, "AGE", {int32_t{30}}, {}, 1, 2},
        LocateCase{"EqualKeysCurrentRowFirst", ById, "AGE", {int32_t{30}}, {}, 3, 3},
        LocateCase{"EqualKeysRestartFromTheBeginning", ById, "NAME", {"Bob"}, {}, 5, 2},
        LocateCase{"SortedEqualKeysCurrentRowFirst", ByName, "NAME", {"Bob"}, {}, 4, 4},
        LocateCase{"IntegerGivenAsText", ById, "ID", {"4"}, {}, 1, 4},
        // NOTE is a text column without a length: a memo, whose row data
        // holds no text, compared with each row's whole value.
        LocateCase{"ExactMemo", ById, "NOTE", {"cy's note"}, {}, 1, 5},
        LocateCase{"WholeMemoByDefault", ById, "NOTE", {"cy's"}, {}, 1, 0},
        LocateCase{"PartialKeyOnMemo", ById, "NOTE", {"cy's"}, {loPartialKey}, 1, 5},
        LocateCase{"MemoCaseSensitiveByDefault", ById, "NOTE", {"CY'S NOTE"}, {}, 1, 0},
        LocateCase{"CaseInsensitiveOnMemo", ById, "NOTE", {"CY'S NOTE"}, {loCaseInsensitive}, 1, 5},
        LocateCase{
            "CaseInsensitivePartialMemo", ById, "NOTE", {"BEA"}, {loCaseInsensitive, loPartialKey}, 1, 6},
        LocateCase{"NullMemoKeyMatchesOnlyNull", ById, "NOTE", {Variant::Null()}, {}, 1, 4},
        LocateCase{"MissingMemo", ById, "NOTE", {"nobody's note"}, {}, 3, 0},
        LocateCase{
            "MissingMemoOnRowsSortedByIt", "select * from people order by note", "NOTE", {"a"}, {}, 3, 0},
        LocateCase{
            "MemoOnRowsSortedByIt", "select * from people order by note", "NOTE", {"ada's note"}, {}, 5, 3},
        LocateCase{"MemoAndInteger", ById, "NOTE;AGE", {"bob's note", int32_t{30}}, {}, 1, 2},
        LocateCase{"MemoAndIntegerNotBoth", ById, "NOTE;AGE", {"bob's note", int32_t{25}}, {}, 3, 0},
        LocateCase{
            "MemoNamedTwiceMatchesBothValues", ById, "NOTE;NOTE", {"ada's note", "cy's note"}, {}, 1, 0},
        LocateCase{"IntegerAndMemo", ById, "AGE;NOTE", {int32_t{30}, "ada's note"}, {}, 1, 3}),
    [](const ::testing::TestParamInfo<LocateCase>& info) { return std::string(info.param.Name); });

// --- The early stop on sorted rows ---------------------------------------------

TEST_F(SqliteSearch, LocateOnAscendingRowsStopsAtTheFirstGreaterName) {
    // Twelve characters exceed the column's 8. Lowercase z sorts after every stored name by bytes,
    // so this row comes last in name order.
    AddUnreadableRow("zzzzzzzzzzzz");
    TSqliteQuery* q = Open(ByName);
    // Bz would come before Cy: Cy, Dan and bea are left and the unreadable row is never reached.
    EXPECT_FALSE(q->Locate("NAME", Variant("Bz"), {}));
    // Open stood on Ada(3), the first record by name, and the failed search kept it there.
    EXPECT_EQ(Id(q), 3);
    // Keys the index does not lead read every row, and the unreadable one fails the search.
    EXPECT_THROW(q->Locate("CITY", Variant("Nowhere"), {}), ELumraDatasetError);
}

TEST_F(SqliteSearch, LocateOnDescendingRowsStopsAtTheFirstSmallerName) {
    // By bytes, 'A' followed by 'A' sorts before "Ada", so in descending order this row comes
    // last, after Ada.
    AddUnreadableRow("AAAAAAAAAAAA");
    TSqliteQuery* q = Open(ByNameDesc);
    // Descending, the walk goes bea, Dan, Cy and stops at Bob, the first name smaller than Bz,
    // well before the unreadable row.
    EXPECT_FALSE(q->Locate("NAME", Variant("Bz"), {}));
    EXPECT_EQ(Id(q), 6);
    // Ada is the last readable row, just before the unreadable one, so a match ends the walk
    // before the fetch that would fail.
    EXPECT_TRUE(q->Locate("NAME", Variant("Ada"), {}));
    EXPECT_EQ(Id(q), 3);
}

// SQLite sorts a column declared NOCASE ignoring case: a case-sensitive key
// must not stop at the first row that sorts after it by bytes.
TEST_F(SqliteSearch, LocateOnRowsSortedIgnoringCaseStopsOnlyPastTheKeyInThatOrderToo) {
    Run("create table folks (id integer primary key, name varchar(8) collate nocase)");
    // The nocase order is ada, Bob, cy, Dan, then the over-long row, which a walk past every name
    // would reach and fail on.
    Run("insert into folks values (1, 'ada'), (2, 'Bob'), (3, 'cy'), (4, 'Dan'), (5, 'zzzzzzzzzzzz')");
    TSqliteQuery* q = Open("select * from folks order by name");
    // By bytes 'B' (0x42) sorts before 'a' (0x61). A stop test using byte order would therefore
    // give up at ada, the first row, and miss Bob.
    EXPECT_TRUE(q->Locate("NAME", Variant("Bob"), {}));
    EXPECT_EQ(Id(q), 2);
    EXPECT_TRUE(q->Locate("NAME", Variant("cy"), {}));
    EXPECT_EQ(Id(q), 3);
    q->First();
    // Still early: Bz is past by bytes and ignoring case at cy, before the unreadable row.
    EXPECT_FALSE(q->Locate("NAME", Variant("Bz"), {}));
    EXPECT_EQ(Id(q), 1);
}

// SQLite's NOCASE folds capitals to small letters, so "_" (between "Z" and
// "a") sorts before every letter there, and "~" after them.
class SqliteCaseFoldedOrders : public SqliteSearch, public ::testing::WithParamInterface<const char*> {};

// Six names are added: an empty string, digits, punctuation on both sides of the letters, capitals
// and Zz. Each must be found under every order in the list, both exactly and uppercased without
// case.
TEST_P(SqliteCaseFoldedOrders, EveryStoredNameIsFoundByLocateAndLookup) {
    Run("insert into people values (7, '_under', null, null, null, null), (8, '~tilde', null, null, null, "
        "null), "
        "(9, 'ALICE', null, null, null, null), (10, '0815', null, null, null, null), "
        "(11, '', null, null, null, null), (12, 'Zz', null, null, null, null)");
    TSqliteQuery* names = Open("select id, name from people");
    std::vector<std::pair<int64_t, std::string>> all;
    for (; !names->Eof(); names->Next())
        all.emplace_back(Id(names), names->FieldByName("NAME")->AsString());
    // 6 fixture rows plus the 6 added here.
    ASSERT_EQ(all.size(), 12u);
    TSqliteQuery* q = Open(std::string("select id, name from people ") + GetParam());
    for (const auto& [id, name] : all) {
        SCOPED_TRACE("'" + name + "'");
        // Each search starts from the first record, so a stop that comes too early in any order
        // shows up as a failed Locate.
        q->First();
        EXPECT_TRUE(q->Locate("NAME", Variant(name), {}));
        EXPECT_EQ(q->FieldByName("NAME")->AsString(), name);
        q->First();
        EXPECT_TRUE(q->Locate("NAME", Variant(UpperCase(name)), {loCaseInsensitive}));
        const Variant found = q->Lookup("NAME", Variant(name), "NAME;ID");
        ASSERT_FALSE(found.IsNull());
        EXPECT_EQ(found.GetElement(0).AsString(), name);
        // Bob is stored twice (ids 2 and 4), so the id Lookup returns depends on the order and is
        // not checked.
        if (name != "Bob") EXPECT_EQ(found.GetElement(1).AsInt64(), id);
    }
}

// upper(name) is an expression, so that order builds no index. Every search then reads all rows.
INSTANTIATE_TEST_SUITE_P(Orders, SqliteCaseFoldedOrders,
                         ::testing::Values("order by name collate nocase",
                                           "order by name collate nocase desc", "order by name",
                                           "order by name desc", "order by upper(name)"));

// A memo key is compared with each row's whole value: Lookup reads another
// field of the row it finds, FindKey searches an index on the memo.
TEST_F(SqliteSearch, AMemoKeyFindsItsRowInLookupAndFindKey) {
    // Ordered by note, SQLite puts the null note (id 4) first. Starting from id 2 shows that
    // Lookup does not move away.
    TSqliteQuery* q = Open("select * from people order by note");
    MoveToId(q, 2);
    EXPECT_EQ(q->Lookup("NOTE", Variant("bea's note"), "NAME").AsString(), "bea");
    // The two-field key needs a Variant array. The found ID comes back as a Variant and is
    // compared as text, so 5 reads as "5".
    EXPECT_EQ(q->Lookup("NAME;NOTE", VarArrayOf({"Cy", "cy's note"}), "ID").AsString(), "5");
    EXPECT_TRUE(q->Lookup("NAME;NOTE", VarArrayOf({"Dan", "cy's note"}), "ID").IsNull());
    EXPECT_EQ(q->State(), dsBrowse);
    EXPECT_EQ(Id(q), 2) << "Lookup leaves the active record";

    EXPECT_TRUE(q->FindKey({Variant("cy's note")}));
    EXPECT_EQ(Id(q), 5);
    EXPECT_FALSE(q->FindKey({Variant("zed's note")}));
    EXPECT_EQ(Id(q), 5);
    // FindKey uses the one-column index on note. A null value there matches the row whose note is
    // null, not the absence of a key.
    EXPECT_TRUE(q->FindKey({Variant::Null()}));
    EXPECT_EQ(Id(q), 4) << "a null key finds the row whose note is null";
    q->Next();
    EXPECT_EQ(Id(q), 3) << "ordered by note: null, then ada's";
}

// A blob is bytes: a key finds only the row with exactly those bytes.
TEST_F(SqliteSearch, ABlobKeyMatchesOnlyEqualBytes) {
    Run("create table blobs (id integer primary key, data blob)");
    // Row 1 is a two-byte prefix of row 2, row 3 is null, and row 4 holds the bytes of "ab".
    Run("insert into blobs values (1, x'0102'), (2, x'010203'), (3, null), (4, x'6162')");
    TSqliteQuery* q = Open("select * from blobs order by id");
    ASSERT_EQ(q->FieldByName("DATA")->DataType(), ftBlob);
    // The key is built as an array of varByte elements, which the blob field compares with each
    // row's bytes.
    const auto bytes = [](std::initializer_list<int> values) {
        Variant array = VarArrayCreate(0, static_cast<int32_t>(values.size()) - 1, varByte);
        int32_t i = 0;
        for (int value : values)
            array.SetElement(i++, Variant(static_cast<uint8_t>(value)));
        return array;
    };
    // Only x'010203' equals the three-byte key. x'0102' is a prefix of it and does not match.
    EXPECT_TRUE(q->Locate("DATA", bytes({1, 2, 3}), {}));
    EXPECT_EQ(Id(q), 2);
    EXPECT_FALSE(q->Locate("DATA", bytes({1}), {loPartialKey})) << "no partial match on bytes";
    EXPECT_FALSE(q->Locate("DATA", bytes({'A', 'B'}), {loCaseInsensitive})) << "bytes fold no case";
    EXPECT_EQ(Id(q), 2);
    // 'a' and 'b' give the bytes x'6162' of row 4, which Lookup returns without moving the active
    // record off 2.
    EXPECT_EQ(q->Lookup("DATA", bytes({'a', 'b'}), "ID").AsString(), "4");
    EXPECT_TRUE(q->Locate("DATA", Variant::Null(), {}));
    EXPECT_EQ(Id(q), 3);
}

// No name matches, so the walk reaches the over-long row with id 99. Both Locate and Lookup must
// surface the fetch error rather than report not found, and must return to record 1.
TEST_F(SqliteSearch, AFetchThatFailsDuringTheWalkRaisesInsteadOfAnsweringNotFound) {
    AddUnreadableRow("unreadable-name");
    TSqliteQuery* q = Open(ById);
    EXPECT_THROW(q->Locate("NAME", Variant("Nobody"), {}), ELumraDatasetError);
    EXPECT_THROW(q->Lookup("NAME", Variant("Nobody"), "ID"), ELumraDatasetError);
    EXPECT_EQ(Id(q), 1) << "the active record stays";
}

// --- Where the cursor stands after a search ------------------------------------

struct MoveAfterFailureCase {
    const char* Name;
    const char* Sql;
    // The value 0 means starting from the last record instead of a given id.
    int64_t StartId;  // 0: Last()
    int32_t Distance; // Next (1) or Prior (-1) after the failed searches
    int64_t ExpectedId;
};

std::ostream& operator<<(std::ostream& os, const MoveAfterFailureCase& c) {
    return os << c.Name;
}

class SqliteMoveAfterFailedLocate : public SqliteSearch,
                                    public ::testing::WithParamInterface<MoveAfterFailureCase> {};

TEST_P(SqliteMoveAfterFailedLocate, TheNextMoveStartsFromTheActiveRecord) {
    const MoveAfterFailureCase& c = GetParam();
    TSqliteQuery* q = Open(c.Sql);
    if (c.StartId == 0)
        q->Last();
    else
        MoveToId(q, c.StartId);
    const int64_t before = Id(q);
    // One walk that may stop early on the index, one that reads every row.
    EXPECT_FALSE(q->Locate("NAME", Variant("Bz"), {}));
    EXPECT_FALSE(q->Locate("CITY", Variant("Nowhere"), {}));
    EXPECT_EQ(Id(q), before);
    q->MoveBy(c.Distance);
    EXPECT_EQ(Id(q), c.ExpectedId);
}

// In name order the rows are Ada(3), Bob(2), Bob(4), Cy(5), Dan(1), bea(6). From Bob(4) the next
// record is 5 and the prior one is 2, and from bea(6) the prior one is Dan(1). In id order, 3
// moves to 4 or 2, and 6 moves back to 5.
INSTANTIATE_TEST_SUITE_P(Table, SqliteMoveAfterFailedLocate,
                         ::testing::Values(MoveAfterFailureCase{"NextFromTheMiddle", ById, 3, 1, 4},
                                           MoveAfterFailureCase{"PriorFromTheMiddle", ById, 3, -1, 2},
                                           MoveAfterFailureCase{"PriorFromTheEnd", ById, 0, -1, 5},
                                           MoveAfterFailureCase{"SortedNextFromTheMiddle", ByName, 4, 1, 5},
                                           MoveAfterFailureCase{"SortedPriorFromTheMiddle", ByName, 4, -1, 2},
                                           MoveAfterFailureCase{"SortedPriorFromTheEnd", ByName, 0, -1, 1}),
                         [](const ::testing::TestParamInfo<MoveAfterFailureCase>& info) {
                             return std::string(info.param.Name);
                         });

TEST_F(SqliteSearch, AFailedLocateLeavesAGridShowingTheSameRecords) {
    TSqliteQuery* q = Open(ById);
    // A link with three buffers makes the framework keep a ring of three fetched records. The
    // failed search must leave that ring matching the cursor, so the following Next calls give 4,
    // 5, 6 and then Eof.
    TDataSource source(nullptr);
    TDataLink link;
    link.SetBufferCount(3);
    source.SetDataSet(q);
    link.SetDataSource(&source);
    MoveToId(q, 3);
    EXPECT_FALSE(q->Locate("NAME", Variant("Nobody"), {}));
    EXPECT_EQ(Id(q), 3);
    q->Next();
    EXPECT_EQ(Id(q), 4);
    q->Next();
    q->Next();
    EXPECT_EQ(Id(q), 6);
    q->Next();
    EXPECT_TRUE(q->Eof());
    // The link is taken off the source before the test's locals go away; the query itself lives on
    // until TearDown.
    link.SetDataSource(nullptr);
}

// BeforeScroll fires on every Locate, found or not, but AfterScroll fires only when the record
// changes. That is why the counts go from 1 and 1 to 2 and 1.
TEST_F(SqliteSearch, LocateScrollsOnlyWhenItFindsARow) {
    TSqliteQuery* q = Open(ById);
    TScrollCounter scrolls;
    scrolls.Attach(q);
    EXPECT_TRUE(q->Locate("NAME", Variant("Cy"), {}));
    EXPECT_EQ(scrolls.Before, 1);
    EXPECT_EQ(scrolls.After, 1);
    EXPECT_FALSE(q->Locate("NAME", Variant("Nobody"), {}));
    EXPECT_EQ(scrolls.Before, 2);
    EXPECT_EQ(scrolls.After, 1);
}

// An unknown name, whether among the keys or the result fields, raises EDatabaseError. The dataset
// stays browsing with its cursor intact, so the following Next still reaches id 2.
TEST_F(SqliteSearch, UnknownKeyFieldsRaiseTheFrameworksError) {
    TSqliteQuery* q = Open(ById);
    EXPECT_THROW(q->Locate("NOPE", Variant(1), {}), EDatabaseError);
    EXPECT_THROW(q->Lookup("NAME", Variant("Cy"), "NOPE"), EDatabaseError);
    EXPECT_THROW(q->Lookup("NOPE", Variant("Cy"), "NAME"), EDatabaseError);
    EXPECT_EQ(q->State(), dsBrowse);
    q->Next();
    EXPECT_EQ(Id(q), 2);
}

TEST_F(SqliteSearch, SearchesOnAnEmptyResultFindNothing) {
    // The query has an ORDER BY and so an index, but no rows. Neither the index searches nor the
    // walks can find anything, and FindNearest leaves the dataset at Eof.
    TSqliteQuery* q = Open("select * from people where id > 100 order by name");
    ASSERT_TRUE(q->Eof());
    EXPECT_FALSE(q->Locate("NAME", Variant("Bob"), {}));
    EXPECT_TRUE(q->Lookup("NAME", Variant("Bob"), "ID").IsNull());
    EXPECT_FALSE(q->FindKey({Variant("Bob")}));
    q->FindNearest({Variant("Bob")});
    EXPECT_TRUE(q->Eof());
    EXPECT_TRUE(q->IsEmpty());
}

// --- Lookup --------------------------------------------------------------------

TEST_F(SqliteSearch, LookupReadsTheFoundRowAndNeverMovesTheActiveRecord) {
    TSqliteQuery* q = Open(ById);
    MoveToId(q, 2);
    // The counter is attached only after the move to id 2, so any event counted afterwards comes
    // from a Lookup.
    TScrollCounter scrolls;
    scrolls.Attach(q);
    EXPECT_EQ(q->Lookup("NAME", Variant("Cy"), "CITY").AsString(), "Oslo");
    // For two result fields Lookup returns a Variant array in the order the result fields are
    // named: ID, then AGE.
    const Variant both = q->Lookup("NAME;CITY", VarArrayOf({"Bob", "Lima"}), "ID;AGE");
    ASSERT_TRUE(both.IsArray());
    EXPECT_EQ(both.GetElement(0).AsInt64(), 4);
    EXPECT_EQ(both.GetElement(1).AsInt64(), 25);
    EXPECT_TRUE(q->Lookup("NAME", Variant("Nobody"), "CITY").IsNull());
    EXPECT_TRUE(q->Lookup("NAME", Variant("cy"), "CITY").IsNull()) << "case-sensitive";
    EXPECT_TRUE(q->Lookup("NAME", Variant("C"), "CITY").IsNull()) << "whole values";
    EXPECT_TRUE(q->Lookup("NAME", Variant("Cy"), "AGE").IsNull()) << "a null result";
    EXPECT_EQ(scrolls.Before + scrolls.After, 0);
    EXPECT_EQ(Id(q), 2);
    // RecNo counts from 1 in cursor order, and id 2 is the second record by id.
    EXPECT_EQ(q->RecNo(), 2);
    q->Next();
    EXPECT_EQ(Id(q), 3);
    q->Prior();
    q->Prior();
    EXPECT_EQ(Id(q), 1);
}

TEST_F(SqliteSearch, LookupOfAMemoFieldReadsTheFoundRowsText) {
    TSqliteQuery* q = Open(ById);
    MoveToId(q, 1);
    for (const auto& [name, note] : std::vector<std::pair<std::string, std::string>>{
             {"Cy", "cy's note"}, {"Ada", "ada's note"}, {"Dan", "dan's note"}, {"bea", "bea's note"}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(q->Lookup("NAME", Variant(name), "NOTE").AsString(), note);
        const Variant both = q->Lookup("NAME", Variant(name), "NOTE;ID");
        EXPECT_EQ(both.GetElement(0).AsString(), note);
    }
    // Lookup finds row 4 and returns its null note as a null Variant.
    EXPECT_TRUE(q->Lookup("ID", Variant(4), "NOTE").IsNull()) << "the found row's memo is null";
    EXPECT_EQ(q->FieldByName("NOTE")->AsString(), "dan's note") << "the active record keeps its own";
    q->Next();
    EXPECT_EQ(q->FieldByName("NOTE")->AsString(), "bob's note");
}

TEST_F(SqliteSearch, LookupAtTheEndPutsTheCursorBackAfterTheLastRow) {
    TSqliteQuery* q = Open(ById);
    q->Last();
    // The found row lies before the active last record. Lookup must walk back to it and then
    // return the cursor past row 6, so that Prior still reaches 5.
    EXPECT_EQ(q->Lookup("NAME", Variant("Ada"), "ID").AsInt64(), 3);
    EXPECT_TRUE(q->Lookup("NAME", Variant("Nobody"), "ID").IsNull());
    EXPECT_EQ(Id(q), 6);
    q->Prior();
    EXPECT_EQ(Id(q), 5);
}

// --- Calculated fields ---------------------------------------------------------

class SqliteSearchCalculated : public SqliteSearch {
protected:
    // A field is created for every column before LABEL is added, so ID, NAME and CITY are fields
    // beside the calculated one. LABEL is NAME and CITY joined by "@", for example "Dan@Oslo" for
    // row 1.
    TSqliteQuery* OpenWithCalculatedField() {
        TSqliteQuery* q = Query(ById);
        q->Prepare();
        q->FieldDefs()->Update();
        for (int32_t i = 0; i < q->FieldDefs()->Count(); ++i)
            q->FieldDefs()->Items(i)->CreateField(q);
        auto* label = new TStringField(q);
        label->SetFieldName("LABEL");
        label->SetSize(20);
        label->SetFieldKind(fkCalculated);
        label->SetDataSet(q);
        q->OnCalcFields = [](TDataSet* ds) {
            ds->FieldByName("LABEL")->SetAsString(ds->FieldByName("NAME")->AsString() + "@" +
                                                  ds->FieldByName("CITY")->AsString());
        };
        q->Open();
        return q;
    }
};

// A calculated field has no stored value to compare, so any key that includes LABEL finds nothing,
// even with a NAME that matches. The active record stays at 1.
TEST_F(SqliteSearchCalculated, ACalculatedFieldAmongTheKeysFindsNothing) {
    TSqliteQuery* q = OpenWithCalculatedField();
    EXPECT_EQ(q->FieldByName("LABEL")->AsString(), "Dan@Oslo");
    EXPECT_FALSE(q->Locate("LABEL", Variant("Cy@Oslo"), {}));
    EXPECT_FALSE(q->Locate("NAME;LABEL", VarArrayOf({"Cy", "Cy@Oslo"}), {}));
    EXPECT_TRUE(q->Lookup("LABEL", Variant("Cy@Oslo"), "ID").IsNull());
    EXPECT_EQ(Id(q), 1);
}

TEST_F(SqliteSearchCalculated, LookupCalculatesTheFoundRowsFields) {
    TSqliteQuery* q = OpenWithCalculatedField();
    // Lookup runs the calculation for the found row, id 3, so LABEL reads "Ada@Rome", while the
    // active record keeps Dan's label.
    EXPECT_EQ(q->Lookup("ID", Variant(3), "LABEL").AsString(), "Ada@Rome");
    EXPECT_EQ(q->FieldByName("LABEL")->AsString(), "Dan@Oslo");
}

// The calculation runs while the framework fetches a record into a buffer of
// a grid's ring: the memo it reads is that record's, and reading it does not
// pull the cursor back to the active record in the middle of the fetch.
TEST_F(SqliteSearch, ACalculatedFieldReadsTheMemoOfTheRecordBeingFetched) {
    TSqliteQuery* q = Query(ById);
    q->Prepare();
    q->FieldDefs()->Update();
    for (int32_t i = 0; i < q->FieldDefs()->Count(); ++i)
        q->FieldDefs()->Items(i)->CreateField(q);
    auto* first = new TStringField(q);
    first->SetFieldName("FIRST_WORD");
    first->SetSize(20);
    first->SetFieldKind(fkCalculated);
    first->SetDataSet(q);
    q->OnCalcFields = [](TDataSet* ds) {
        const std::string note = ds->FieldByName("NOTE")->AsString();
        // find returns the position of the first space, so "dan's note" gives 5 and the word
        // "dan's". The null note of row 4 reads as "", for which find returns npos and substr
        // keeps the whole empty string.
        ds->FieldByName("FIRST_WORD")->SetAsString(note.substr(0, note.find(' ')));
    };
    TDataSource source(nullptr);
    TDataLink link;
    link.SetBufferCount(3);
    source.SetDataSet(q);
    // The link is attached before Open, so the first fetches already fill the ring of three and
    // run the calculation for records other than the active one.
    link.SetDataSource(&source);
    q->Open();
    std::vector<std::string> words;
    std::vector<int64_t> ids;
    for (; !q->Eof(); q->Next()) {
        words.push_back(q->FieldByName("FIRST_WORD")->AsString());
        ids.push_back(Id(q));
    }
    EXPECT_EQ(ids, (std::vector<int64_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(words, (std::vector<std::string>{"dan's", "bob's", "ada's", "", "cy's", "bea's"}));
    link.SetDataSource(nullptr);
}

// --- FindKey, FindNearest on the ORDER BY index ---------------------------------

struct KeyCase {
    const char* Name;
    const char* Sql;
    std::vector<Variant> Values;
    bool Nearest;
    int64_t FoundId; // FindKey: 0 when nothing is found; FindNearest: the record it lands on
};

std::ostream& operator<<(std::ostream& os, const KeyCase& c) {
    return os << c.Name;
}

class SqliteKeyCases : public SqliteSearch, public ::testing::WithParamInterface<KeyCase> {};

// Each case starts on the last record, so a failed FindKey that kept the record can be told apart
// from one that moved. Key searches must send no scroll events at all.
TEST_P(SqliteKeyCases, FindKeyAndFindNearestLandOnTheExpectedRow) {
    const KeyCase& c = GetParam();
    TSqliteQuery* q = Open(c.Sql);
    q->Last();
    TScrollCounter scrolls;
    scrolls.Attach(q);
    const int64_t before = Id(q);
    if (c.Nearest) {
        q->FindNearest(std::span<const Variant>(c.Values));
        EXPECT_EQ(Id(q), c.FoundId);
    } else {
        EXPECT_EQ(q->FindKey(std::span<const Variant>(c.Values)), c.FoundId != 0);
        EXPECT_EQ(Id(q), c.FoundId != 0 ? c.FoundId : before);
    }
    EXPECT_EQ(scrolls.Before + scrolls.After, 0) << "key searches send no scroll events";
}

const char* const ByNameCity = "select * from people order by name, city";
const char* const ByNameDescCity = "select * from people order by name desc, city";

// In name then city order the rows are Ada Rome(3), Bob null(2), Bob Lima(4), Cy Oslo(5), Dan
// Oslo(1), bea Rome(6), since SQLite sorts null first. NearestSecondColumn: (Bob, Lima) sorts
// before (Bob, M), so the walk stops at Cy(5). NearestDescending runs bea, Dan, Cy, then Bob
// null(2) as the first row below Bz. NearestFewerValues passes Cy, whose name is equal and not
// greater, and stops at Dan(1).
INSTANTIATE_TEST_SUITE_P(Table, SqliteKeyCases,
                         ::testing::Values(
                             // Index columns without a value are null in the key: only rows whose
                             // remaining columns are null match.
                             KeyCase{"FewerValuesMatchNullColumns", ByNameCity, {"Bob"}, false, 2},
                             KeyCase{"FewerValuesFindNoRowWithAValueThere", ByNameCity, {"Cy"}, false, 0},
                             KeyCase{"AllValues", ByNameCity, {"Bob", "Lima"}, false, 4},
                             KeyCase{"SurplusValuesIgnored", ByNameCity, {"Bob", "Lima", "extra"}, false, 4},
                             KeyCase{"MissingKey", ByNameCity, {"Bz"}, false, 0},
                             KeyCase{"CaseMatters", ByNameCity, {"bob"}, false, 0},
                             KeyCase{"DescendingIndex", ByNameDescCity, {"Ada", "Rome"}, false, 3},
                             KeyCase{"NearestEqual", ByNameCity, {"Bob"}, true, 2},
                             KeyCase{"NearestGreater", ByNameCity, {"Bz"}, true, 5},
                             // With fewer values the walk stops at the first row whose given
                             // columns sort after the key.
                             KeyCase{"NearestFewerValues", ByNameCity, {"Cy"}, true, 1},
                             KeyCase{"NearestSecondColumn", ByNameCity, {"Bob", "M"}, true, 5},
                             KeyCase{"NearestPastTheEndIsTheLastRow", ByNameCity, {"zzz"}, true, 6},
                             KeyCase{"NearestDescending", ByNameDescCity, {"Bz"}, true, 2},
                             KeyCase{"NearestBeforeTheFirst", ByNameCity, {"A"}, true, 3}),
                         [](const ::testing::TestParamInfo<KeyCase>& info) {
                             return std::string(info.param.Name);
                         });

// A missing ORDER BY, a column given by number and an expression each build no index. All three
// key calls must raise the same message and leave the cursor on the first record.
TEST_F(SqliteSearch, KeySearchesNeedAnOrderByColumnAmongTheFields) {
    for (const char* sql :
         {Unsorted, "select * from people order by 2", "select * from people order by upper(name)"}) {
        SCOPED_TRACE(sql);
        TSqliteQuery* q = Open(sql);
        const int64_t first = Id(q);
        EXPECT_EQ(q->IndexDefs()->Count(), 0);
        // One key call is made per pass. ADD_FAILURE is reached only when that call did not throw.
        for (int variant = 0; variant < 3; ++variant) {
            try {
                if (variant == 0) q->FindKey({Variant("Bob")});
                if (variant == 1) q->FindNearest({Variant("Bob")});
                if (variant == 2) q->SetKeyFields({Variant("Bob")});
                ADD_FAILURE() << "no error for variant " << variant;
            } catch (const EDatabaseError& e) {
                EXPECT_STREQ(e.what(), "Missing ORDER BY clause to build index");
            }
        }
        EXPECT_EQ(Id(q), first);
    }
}

TEST_F(SqliteSearch, GotoKeyUsesTheKeyStoredBySetKeyFields) {
    TSqliteQuery* q = Open(ByNameCity);
    q->Next();
    // With no key stored, GotoKey answers false and GotoNearest stays on Bob(2), the second record
    // in name then city order.
    EXPECT_FALSE(q->GotoKey()) << "no key stored yet";
    q->GotoNearest();
    EXPECT_EQ(Id(q), 2) << "no key, no move";
    q->Next();
    EXPECT_EQ(Id(q), 4);
    q->SetKeyFields({Variant("Cy"), Variant("Oslo")});
    // Browsing in between overwrites the framework's spare buffer, not the key.
    q->Last();
    q->First();
    EXPECT_TRUE(q->GotoKey());
    EXPECT_EQ(Id(q), 5);
    // Bz comes after both Bobs, so the nearest record is Cy(5).
    q->SetKeyFields({Variant("Bz")});
    q->GotoNearest();
    EXPECT_EQ(Id(q), 5);
    q->SetKeyFields({Variant("zzz")});
    // Prior first moves to Dan(1), so landing on bea(6) shows that GotoNearest moved.
    q->Prior();
    q->GotoNearest();
    EXPECT_EQ(Id(q), 6) << "past every row: the last one";
    q->Close();
    q->Open();
    EXPECT_FALSE(q->GotoKey()) << "the key goes with the close";
}

TEST_F(SqliteSearch, AKeyThatCannotBeStoredKeepsThePreviousOne) {
    TSqliteQuery* q = Open("select * from people order by age, id");
    // The index is age then id, so (25, 4) names Bob Lima. The second key fails to turn its text
    // into an integer, and the first key must survive that.
    q->SetKeyFields({Variant(int32_t{25}), Variant(int32_t{4})});
    EXPECT_ANY_THROW(q->SetKeyFields({Variant(int32_t{30}), Variant("not a number")}));
    EXPECT_EQ(q->State(), dsBrowse);
    EXPECT_TRUE(q->GotoKey());
    EXPECT_EQ(Id(q), 4);
}

// Text longer than the column can hold: the field would cut it to the
// column's length, and the cut text could match a row the whole text does not.
TEST_F(SqliteSearch, AKeyLongerThanItsColumnMatchesNoRow) {
    // Bobbybob has exactly the column's 8 characters. Bobbybobby has 10, and cut to 8 it would
    // become Bobbybob and wrongly match row 7.
    Run("insert into people values (7, 'Bobbybob', null, null, null, null)");
    TSqliteQuery* q = Open(ByNameCity);
    EXPECT_TRUE(q->Locate("NAME", Variant("Bobbybob"), {}));
    EXPECT_EQ(Id(q), 7);
    q->First();
    EXPECT_FALSE(q->Locate("NAME", Variant("Bobbybobby"), {}));
    EXPECT_FALSE(q->Locate("NAME", Variant("Bobbybobby"), {loPartialKey}));
    EXPECT_FALSE(q->Locate("NAME;CITY", VarArrayOf({"Bobbybobby", Variant::Null()}), {}));
    EXPECT_TRUE(q->Lookup("NAME", Variant("Bobbybobby"), "ID").IsNull());
    // First in name then city order is Ada(3). None of the failed searches may move off it.
    EXPECT_EQ(Id(q), 3);
    EXPECT_FALSE(q->FindKey({Variant("Bobbybobby")}));
    EXPECT_EQ(Id(q), 3);
    EXPECT_TRUE(q->FindKey({Variant("Bobbybob")}));
    EXPECT_EQ(Id(q), 7);
}

struct IndexCase {
    const char* OrderBy;
    // The names are uppercased before comparing, whatever case the ORDER BY used.
    std::vector<std::string> Columns; // "-" in front: descending
};

std::ostream& operator<<(std::ostream& os, const IndexCase& c) {
    return os << c.OrderBy;
}

class SqliteIndexCases : public SqliteSearch, public ::testing::WithParamInterface<IndexCase> {};

// The index is the leading run of ORDER BY columns that are fields in a
// plain order: past anything else the rows are not sorted by what follows.
TEST_P(SqliteIndexCases, TheIndexHoldsTheLeadingOrderByColumnsThatAreFields) {
    // Only id, name and city are selected, so an ORDER BY column outside these (age) is not a
    // field and ends the index.
    TSqliteQuery* q = Open(std::string("select id, name, city from people ") + GetParam().OrderBy);
    TLumraIndexDefs* index = q->IndexDefs();
    std::vector<std::string> columns;
    for (int32_t i = 0; i < index->Count(); ++i)
        columns.push_back((index->Items(i)->Descending() ? "-" : "") +
                          UpperCase(index->Items(i)->FieldName()));
    EXPECT_EQ(columns, GetParam().Columns);
    // FieldList runs in step with the entries. Its n-th item is the field named by the n-th index
    // entry.
    ASSERT_EQ(index->FieldList()->Count(), index->Count());
    for (int32_t i = 0; i < index->Count(); ++i)
        EXPECT_EQ(index->FieldList()->Items(i), q->FieldByName(index->Items(i)->FieldName()));
    // Whatever the index, every row is found.
    for (int64_t id = 1; id <= 6; ++id) {
        q->Last();
        EXPECT_TRUE(q->Locate("ID", Variant(id), {})) << id;
        q->First();
        // Lookup supplies each row's city, which is null for Bob(2), so the two-field Locate also
        // covers a null key beside a value.
        EXPECT_TRUE(q->Locate("CITY;ID", VarArrayOf({q->Lookup("ID", Variant(id), "CITY"), Variant(id)}), {}))
            << id;
    }
    q->Close();
    // Close empties both the entries and the field list.
    EXPECT_EQ(index->Count(), 0) << "cleared at close";
    EXPECT_EQ(index->FieldList()->Count(), 0);
}

// Traced: "name desc, 3, id" stops at the column number 3 and keeps only -NAME. "city, age, id"
// stops at age, which is not selected. A collate or nulls clause on the first column yields no
// index, while on a later column it ends the index there. "people.city" counts as the city field.
INSTANTIATE_TEST_SUITE_P(Table, SqliteIndexCases,
                         ::testing::Values(IndexCase{"", {}},
                                           IndexCase{"order by name desc, city asc, id",
                                                     {"-NAME", "CITY", "ID"}},
                                           IndexCase{"order by people.city, id desc", {"CITY", "-ID"}},
                                           IndexCase{"order by name desc, 3, id", {"-NAME"}},
                                           IndexCase{"order by upper(city), id", {}},
                                           IndexCase{"order by city, age, id", {"CITY"}},
                                           IndexCase{"order by city collate nocase desc, id", {}},
                                           IndexCase{"order by id, city collate nocase", {"ID"}},
                                           IndexCase{"order by city desc nulls last, id", {}}));

// Without a dataset, entries can be added and read, but FieldList stays empty. Indexes out of
// range raise EListError. Deleting an entry takes it out of its list, and an entry made with a
// null owner belongs to no list.
TEST(LumraIndexDefs, EntriesJoinAndLeaveTheirListAndFieldsNeedADataset) {
    TLumraIndexDefs list(nullptr);
    list.Add("a", false);
    list.Add("b", true);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Items(1)->FieldName(), "b");
    EXPECT_TRUE(list.Items(1)->Descending());
    EXPECT_EQ(list.Items(0)->Owner(), &list);
    EXPECT_EQ(list.FieldList()->Count(), 0) << "no dataset, no fields";
    EXPECT_THROW(list.Items(2), EListError);
    EXPECT_THROW(list.Items(-1), EListError);
    delete list.Items(0);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Items(0)->FieldName(), "b");
    TLumraIndexDef alone(nullptr, "c", false);
    EXPECT_EQ(alone.Owner(), nullptr);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

TEST_F(SqliteSearch, AnIndexEntryForAnUnknownFieldLeavesTheListsInStep) {
    TSqliteQuery* q = Open(ByNameCity);
    TLumraIndexDefs* index = q->IndexDefs();
    // NOPE is no field of the query, so Add raises. Neither the entries nor the field list may
    // grow past the existing name and city.
    EXPECT_THROW(index->Add("NOPE", false), EDatabaseError);
    EXPECT_EQ(index->Count(), 2);
    EXPECT_EQ(index->FieldList()->Count(), 2);
}

// --- Comparing values in the row format ---------------------------------------

template <typename T> std::string Bytes(T value) {
    // The value's bytes are copied as they lie in memory, in host byte order, the way a fixed-size
    // value sits in the row buffer.
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}
// Text pads with zero bytes to a fixed size, 13 by default, so both buffers have the shape of a
// text column's row data. For example, Text("Bo") is 'B', 'o' and eleven zeros.
std::string Text(const char* text, size_t size = 13) {
    std::string bytes(text);
    bytes.resize(size, '\0');
    return bytes;
}

struct CompareCase {
    const char* Name;
    TFieldType Type;
    const char* Column; // whose description the comparison is handed
    std::string Value1, Value2;
    // The string cases pass −1 to compare whole values. StringPrefixWithinLen passes 2 and so
    // compares only "Bo" against "Bo".
    int32_t Len;
    bool CaseInsensitive;
    int32_t Expected;
};

std::ostream& operator<<(std::ostream& os, const CompareCase& c) {
    return os << c.Name;
}

class SqliteCompareValues : public SqliteSearch, public ::testing::WithParamInterface<CompareCase> {};

// A kinds table gives each type a real column description. Ordered types must also return the
// negated result when the arguments are swapped. The byte, memo and blob types report any
// difference as 1, so they have no opposite to check.
TEST_P(SqliteCompareValues, EachFieldTypeComparesItsRowFormat) {
    const CompareCase& c = GetParam();
    Run("create table kinds (s varchar(12), i integer, f real, d date, t time, dt datetime, b boolean, "
        "bin binary(6), m text)");
    TSqliteQuery* q = Open("select * from kinds");
    // The column description comes from the statement's own field definitions, not from the
    // dataset's fields.
    const int32_t column = q->Statement()->FieldDefs()->IndexOf(c.Column);
    ASSERT_GE(column, 0);
    TLumraFieldDef* def = q->Statement()->FieldDefs()->GetItem(column);
    EXPECT_EQ(q->CompareValues(c.Value1.data(), c.Value2.data(), c.Len, def, c.Type, c.CaseInsensitive),
              c.Expected);
    if (c.Expected != 0 && c.Type != ftBytes && c.Type != ftVarBytes && c.Type != ftMemo &&
        c.Type != ftBlob && c.Type != ftGraphic)
        EXPECT_EQ(q->CompareValues(c.Value2.data(), c.Value1.data(), c.Len, def, c.Type, c.CaseInsensitive),
                  -c.Expected)
            << "the other way round";
}

// StringHighBytesAreLarge: byte 0xe9 is above 'z' (0x7a) when compared as unsigned, so the first
// text is greater. LargeintBeyond32Bits: 4294967296 is 2^32, whose low 32 bits are all zero, so
// only a full 64-bit compare sees it as greater than 1. StringUpperBeforeLower: 'Z' (0x5a) is
// below 'a' (0x61) unless case is folded.
INSTANTIATE_TEST_SUITE_P(
    Table, SqliteCompareValues,
    ::testing::Values(
        CompareCase{"StringSmaller", ftString, "S", Text("Ada"), Text("Bob"), -1, false, -1},
        CompareCase{"StringEqual", ftString, "S", Text("Bob"), Text("Bob"), -1, false, 0},
        CompareCase{"StringShorterSortsFirst", ftString, "S", Text("Bo"), Text("Bob"), -1, false, -1},
        CompareCase{"StringPrefixWithinLen", ftString, "S", Text("Bo"), Text("Bob"), 2, false, 0},
        CompareCase{"StringUpperBeforeLower", ftString, "S", Text("Zed"), Text("ada"), -1, false, -1},
        CompareCase{"StringHighBytesAreLarge", ftString, "S", Text("\xe9t\xe9"), Text("zoo"), -1, false, 1},
        CompareCase{"StringCaseFolded", ftString, "S", Text("BOB"), Text("bob"), -1, true, 0},
        CompareCase{"StringCaseFoldedOrder", ftString, "S", Text("ada"), Text("BOB"), -1, true, -1},
        CompareCase{"WideStringAsText", ftWideString, "S", Text("a"), Text("b"), -1, false, -1},
        CompareCase{"Integer32", ftInteger, "I", Bytes<int32_t>(-5), Bytes<int32_t>(3), 4, false, -1},
        CompareCase{"Smallint", ftSmallint, "I", Bytes<int32_t>(7), Bytes<int32_t>(7), 4, false, 0},
        CompareCase{"Word", ftWord, "I", Bytes<int32_t>(9), Bytes<int32_t>(2), 4, false, 1},
        CompareCase{"AutoInc", ftAutoInc, "I", Bytes<int32_t>(1), Bytes<int32_t>(2), 4, false, -1},
        CompareCase{"Largeint", ftLargeint, "I", Bytes<int64_t>(-5000000000), Bytes<int64_t>(1), 8, false,
                    -1},
        CompareCase{"LargeintBeyond32Bits", ftLargeint, "I", Bytes<int64_t>(4294967296), Bytes<int64_t>(1), 8,
                    false, 1},
        CompareCase{"Boolean", ftBoolean, "B", std::string(1, '\0'), std::string(1, '\1'), 1, false, -1},
        CompareCase{"Float", ftFloat, "F", Bytes<double>(-0.5), Bytes<double>(0.25), 8, false, -1},
        CompareCase{"Currency", ftCurrency, "F", Bytes<double>(2.5), Bytes<double>(2.5), 8, false, 0},
        CompareCase{"BCD", ftBCD, "F", Bytes<double>(3), Bytes<double>(2), 8, false, 1},
        CompareCase{"Date", ftDate, "D", Bytes<double>(45000), Bytes<double>(45001), 8, false, -1},
        CompareCase{"Time", ftTime, "T", Bytes<double>(0.75), Bytes<double>(0.25), 8, false, 1},
        CompareCase{"DateTime", ftDateTime, "DT", Bytes<double>(45000.5), Bytes<double>(45000.5), 8, false,
                    0},
        CompareCase{"BytesUnequalAreOne", ftBytes, "BIN", Text("ab", 8), Text("b", 8), 8, false, 1},
        CompareCase{"VarBytesEqual", ftVarBytes, "BIN", Text("ab", 8), Text("ab", 8), 8, false, 0},
        CompareCase{"MemoUnequalIsOne", ftMemo, "M", Bytes<int32_t>(3), Bytes<int32_t>(4), 4, false, 1},
        CompareCase{"BlobEqual", ftBlob, "M", Bytes<int32_t>(3), Bytes<int32_t>(3), 4, false, 0},
        CompareCase{"OtherTypesAlwaysEqual", ftUnknown, "I", Bytes<int64_t>(1), Bytes<int64_t>(2), 8, false,
                    0}),
    [](const ::testing::TestParamInfo<CompareCase>& info) { return std::string(info.param.Name); });

// The indicator area holds one byte per column, and filling it with 1 marks every column null. The
// last argument is set true only when both sides hold a value, which tells the caller to go on and
// compare the values themselves.
TEST_F(SqliteSearch, ANullSortsBeforeAnyValueAndMatchesAnotherNull) {
    TSqliteQuery* q = Open("select * from people");
    TLumraFieldDef* def = q->Statement()->FieldDefs()->GetItem(1);
    // One indicator byte per column, 0 = a value.
    std::string value(q->Statement()->IndicatorSize(), '\0'), null(q->Statement()->IndicatorSize(), '\1');
    bool both = false;
    EXPECT_EQ(q->CompareNulls(value.data(), value.data(), def, both), 0);
    EXPECT_TRUE(both);
    EXPECT_EQ(q->CompareNulls(null.data(), value.data(), def, both), -1);
    EXPECT_FALSE(both);
    EXPECT_EQ(q->CompareNulls(value.data(), null.data(), def, both), 1);
    EXPECT_FALSE(both);
    EXPECT_EQ(q->CompareNulls(null.data(), null.data(), def, both), 0);
    EXPECT_FALSE(both);
}

// The index is name, then city descending, then age. A field list maps to it only when it names
// the index's leading columns in that order, and for no more columns than the index has.
TEST_F(SqliteSearch, FieldsMapToTheIndexWhenTheyLeadItInOrder) {
    TSqliteQuery* q = Open("select * from people order by name, city desc, age");
    auto list = [q](std::initializer_list<const char*> names) {
        auto l = std::make_unique<TList>();
        for (const char* n : names)
            l->Add(q->FieldByName(n));
        return l;
    };
    EXPECT_TRUE(q->MapsToIndex(list({"NAME"}).get()));
    EXPECT_TRUE(q->MapsToIndex(list({"name", "CITY"}).get())) << "names ignore case";
    EXPECT_TRUE(q->MapsToIndex(list({"NAME", "CITY", "AGE"}).get()));
    EXPECT_FALSE(q->MapsToIndex(list({"CITY"}).get())) << "not the leading column";
    EXPECT_FALSE(q->MapsToIndex(list({"CITY", "NAME"}).get())) << "not in index order";
    EXPECT_FALSE(q->MapsToIndex(list({"NAME", "CITY", "AGE", "ID"}).get())) << "longer than the index";
    // An empty field list, a null field list or a null record buffer gives false before any row is
    // read.
    EXPECT_FALSE(
        q->LocateRecordForKey(list({}).get(), q->ActiveBuffer(), false, false, false, true, true, true))
        << "no fields, no row";
    EXPECT_FALSE(q->LocateRecordForKey(nullptr, q->ActiveBuffer(), false, false, false, true, true, true));
    EXPECT_FALSE(q->LocateRecordForKey(list({"NAME"}).get(), nullptr, false, false, false, true, true, true));
}

// --- Key fields from the catalogue ----------------------------------------------

struct KeyFieldsCase {
    const char* Name;
    const char* Create;
    const char* Sql;
    std::vector<std::string> Keys; // empty: every field
};

std::ostream& operator<<(std::ostream& os, const KeyFieldsCase& c) {
    return os << c.Name;
}

class SqliteKeyFieldsCases : public SqliteSearch, public ::testing::WithParamInterface<KeyFieldsCase> {};

// The query is opened writable with synced inserts, and its key fields are read afterwards. When
// Keys is empty, every field in field order is expected instead.
TEST_P(SqliteKeyFieldsCases, KeyFieldsAreThePrimaryKeyOrEveryField) {
    const KeyFieldsCase& c = GetParam();
    Run(c.Create);
    TSqliteQuery* q = Query(c.Sql);
    q->SetReadOnly(false);
    q->SetSyncInserts(true);
    q->Open();
    std::vector<std::string> names;
    for (int32_t i = 0; i < q->KeyFields()->Count(); ++i)
        names.push_back(UpperCase(static_cast<TField*>(q->KeyFields()->Items(i))->FieldName()));
    if (c.Keys.empty()) {
        std::vector<std::string> all;
        for (int32_t i = 0; i < q->FieldCount(); ++i)
            all.push_back(UpperCase(q->Fields()->Fields(i)->FieldName()));
        EXPECT_EQ(names, all);
    } else {
        EXPECT_EQ(names, c.Keys);
    }
}

// CompositeKeyInKeyOrder expects C then A, in the order of the primary key clause, not the select
// list. With no primary key, or with the key column not selected, every field is a key. Quoted and
// schema-qualified table names must still be resolved in the catalogue.
INSTANTIATE_TEST_SUITE_P(
    Table, SqliteKeyFieldsCases,
    ::testing::Values(KeyFieldsCase{"IntegerPrimaryKey",
                                    "create table t (k integer primary key, v varchar(5))",
                                    "select v, k from t",
                                    {"K"}},
                      KeyFieldsCase{"CompositeKeyInKeyOrder",
                                    "create table t (a integer, b integer, c integer, primary key (c, a))",
                                    "select a, b, c from t",
                                    {"C", "A"}},
                      KeyFieldsCase{"WithoutRowid",
                                    "create table t (a varchar(5) primary key, b integer) without rowid",
                                    "select * from t",
                                    {"A"}},
                      KeyFieldsCase{"RowidTableWithoutKey",
                                    "create table t (x integer, y varchar(5))",
                                    "select x, y from t",
                                    {}},
                      KeyFieldsCase{"QuotedTableName",
                                    "create table \"odd name\" (k integer primary key, v integer)",
                                    "select k, v from \"odd name\"",
                                    {"K"}},
                      KeyFieldsCase{"SchemaQualified",
                                    "create table t (k integer primary key, v integer)",
                                    "select k, v from main.t",
                                    {"K"}},
                      KeyFieldsCase{"KeyNotSelected",
                                    "create table t (k integer primary key, v integer, w integer)",
                                    "select v, w from t",
                                    {}}),
    [](const ::testing::TestParamInfo<KeyFieldsCase>& info) { return std::string(info.param.Name); });

} // namespace
