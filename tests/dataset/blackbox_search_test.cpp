// Searching a query dataset on a real SQLite file, from the outside: Locate,
// Lookup and the key searches on sorted and unsorted rows, every column type
// as a key, nulls, duplicates, bad input, and where the active record and the
// cursor stand afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "blackbox_fixture.h"
#include "host/DateTime.h"
#include "host/Fields.h"
#include "host/Lists.h"
#include "host/SysUtils.h"

using namespace host;

namespace {

// Upper-cases byte by byte, leaving non-ASCII bytes as they are; each char goes through unsigned
// char first because std::toupper is undefined for negative values other than EOF.
std::string Upper(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Adds a people table whose six rows cover the search edge cases: 'bob' and 'Bob' differ only in
// case, city is null on id 2 and empty on id 4, note is null on id 3, amount is null on id 5, and
// amounts include a negative value and zero.
class BlackboxSearch : public BlackboxDb {
protected:
    void SetUp() override {
        BlackboxDb::SetUp();
        // The table is made on session A, while Rows reads through its own session, so expected
        // values come from committed data.
        Run("create table people (id integer primary key, name varchar(30), city varchar(20), note text, "
            "amount real)");
        // Queries without ORDER BY are expected to walk these rows in id order: two Next calls
        // from the first row land on id 3.
        Run("insert into people values (1, 'Walter', 'Oslo', 'first note', 10.5), (2, 'bob', null, 'second', "
            "-2.25), (3, 'Alice', 'Rome', null, 0), (4, 'Bob', '', 'fourth note', 7), (5, 'carl', 'Oslo', "
            "'fifth', null), (6, 'Zoe', 'Bern', 'sixth', 3.5)");
    }
    // The SQL names the column in lower case, so reading it as "ID" relies on field names matching
    // whatever their case.
    int64_t Id(TDataSet* q) { return q->FieldByName("ID")->AsLargeInt(); }
};

// Active record is the third row (RecNo is 1-based). After a failed Locate the framework's cursor
// must sit on the active record again, so Next gives 4 and two Priors from 4 give 2.
TEST_F(BlackboxSearch, AFailedUnsortedLocateLeavesNextAndPriorOnTheNeighboursOfTheActiveRecord) {
    TSqliteQuery* q = Query("select id, name from people");
    q->Open();
    q->Next();
    q->Next();
    ASSERT_EQ(Id(q), 3);
    // Empty options mean a whole-value, case-sensitive comparison.
    EXPECT_FALSE(q->Locate("NAME", "Nobody", {}));
    EXPECT_EQ(Id(q), 3) << "the active record stays";
    EXPECT_EQ(q->RecNo(), 3);
    q->Next();
    EXPECT_EQ(Id(q), 4) << "Next starts from the active record, not from where the walk stopped";
    q->Prior();
    q->Prior();
    EXPECT_EQ(Id(q), 2);
    // Repeats the check with both options set, which compare strings by another path, this time
    // with the second row active.
    EXPECT_FALSE(q->Locate("NAME", "Nobody", {loCaseInsensitive, loPartialKey}));
    q->Prior();
    EXPECT_EQ(Id(q), 1);
    // Bof stays false on the first row and turns true only when a Prior tries to move before it.
    EXPECT_FALSE(q->Bof());
    q->Prior();
    EXPECT_TRUE(q->Bof());
}

TEST_F(BlackboxSearch, AFailedSortedLocateThatStopsEarlyLeavesTheCursorUsableToo) {
    TSqliteQuery* q = Query("select id, name from people order by id");
    q->Open();
    q->Next();
    q->Next();
    q->Next();
    ASSERT_EQ(Id(q), 4);
    // The key sorts before the rows from the second on: the walk stops there.
    EXPECT_FALSE(q->Locate("ID", 0, {}));
    // Even though the walk ended early, Next from id 4 gives 5 and two Priors from 5 give 3.
    EXPECT_EQ(Id(q), 4);
    q->Next();
    EXPECT_EQ(Id(q), 5);
    q->Prior();
    q->Prior();
    EXPECT_EQ(Id(q), 3);
}

// FindKey uses the index from "order by id"; 99 lies past every key and 0 before every key, and
// both must leave the active record and its neighbours in place.
TEST_F(BlackboxSearch, ANotFoundKeySearchLeavesNextOnTheNeighbourOfTheActiveRecord) {
    TSqliteQuery* q = Query("select id, name from people order by id");
    q->Open();
    q->Next();
    ASSERT_EQ(Id(q), 2);
    EXPECT_FALSE(q->FindKey({Variant(int64_t{99})}));
    EXPECT_EQ(Id(q), 2);
    q->Next();
    EXPECT_EQ(Id(q), 3);
    // Active is now id 3, so a Prior after the failed search must give 2.
    EXPECT_FALSE(q->FindKey({Variant(int64_t{0})}));
    q->Prior();
    EXPECT_EQ(Id(q), 2);
}

// Every name held by the table is found by Locate and Lookup whatever the
// order of the rows and wherever the walk starts; case-insensitive search
// finds it by its upper-case spelling too.
class BlackboxSortedNames : public BlackboxSearch, public ::testing::WithParamInterface<const char*> {};

TEST_P(BlackboxSortedNames, EveryStoredNameIsFoundByLocateAndLookup) {
    // Adds a case-only duplicate ('ALICE'), a name with a space, digits, a single letter, names
    // starting with '_' and '~' that sort among or around the letters in byte order, and the empty
    // string.
    Run("insert into people (id, name) values (7, 'alice b'), (8, 'ALICE'), (9, '0815'), (10, 'a'), (11, "
        "'Zz'), "
        "(12, '_under'), (13, '~tilde'), (14, '')");
    // Each expected row is "id|name"; no name here holds "|", so splitting at the first "|" gives
    // back both parts.
    const std::vector<std::string> all = Rows("select id, name from people");
    TSqliteQuery* q = Query(std::string("select id, name from people ") + GetParam());
    q->Open();
    // Start 1 begins each search on the first row of the cursor order, start 7 on the seventh, so
    // matches both before and after the start are covered.
    for (int start : {1, 7}) {
        for (const std::string& row : all) {
            const std::string id = row.substr(0, row.find('|'));
            const std::string name = row.substr(row.find('|') + 1);
            q->First();
            q->MoveBy(start - 1);
            ASSERT_TRUE(q->Locate("NAME", name, {})) << "'" << name << "' from row " << start;
            // With 'Bob' and 'bob' both stored, this checks that a case-sensitive Locate did not
            // stop on a row that is equal only when case is ignored.
            EXPECT_EQ(q->FieldByName("NAME")->AsString(), name);
            q->First();
            q->MoveBy(start - 1);
            // Captured after repositioning, so a Lookup that moved the active record would show up
            // as a changed ID.
            const std::string before = q->FieldByName("ID")->AsString();
            EXPECT_EQ(q->Lookup("NAME", name, "ID").AsString(), id) << "'" << name << "'";
            EXPECT_EQ(q->FieldByName("ID")->AsString(), before);
            // Several rows fold to the same upper-case text (for example 'bob' and 'Bob'), so the
            // next check only compares upper-cased names rather than asking for a particular row.
            ASSERT_TRUE(q->Locate("NAME", Upper(name), {loCaseInsensitive})) << "'" << Upper(name) << "'";
            EXPECT_EQ(Upper(q->FieldByName("NAME")->AsString()), Upper(name));
        }
    }
}

// Covers no order, both directions, a secondary key, an expression (lower(name)) that is not a
// plain field, and an order by another column.
INSTANTIATE_TEST_SUITE_P(Orders, BlackboxSortedNames,
                         ::testing::Values("", "order by name", "order by name desc", "order by name, id",
                                           "order by name desc, id desc", "order by lower(name)",
                                           "order by id desc"));

// Rows sorted ignoring case by the ORDER BY clause itself.
INSTANTIATE_TEST_SUITE_P(OrdersFoldingCase, BlackboxSortedNames,
                         ::testing::Values("order by name collate nocase",
                                           "order by name collate nocase desc"));

// SQLite's NOCASE folds letters to lower case, so "_" (between "Z" and "a")
// sorts before every letter; a search that took this order to fold to upper
// case would stop at "_under" for any key starting with a letter.
TEST_F(BlackboxSearch, ALocateFindsEveryRowOfAnOrderIgnoringCaseWithAnUnderscoreName) {
    Run("insert into people (id, name) values (7, '_under')");
    for (const char* order : {"order by name collate nocase", "order by name collate nocase desc"}) {
        SCOPED_TRACE(order);
        TSqliteQuery* q = Query(std::string("select id, name from people ") + order);
        q->Open();
        // Both 'bob' and 'Bob' are searched; the Lookup only has to find some row, so its result
        // is checked as non-null.
        for (const char* name : {"Walter", "bob", "Alice", "Bob", "carl", "Zoe", "_under"}) {
            q->First();
            EXPECT_TRUE(q->Locate("NAME", name, {})) << name;
            q->First();
            EXPECT_TRUE(q->Locate("NAME", name, {loCaseInsensitive})) << name;
            EXPECT_FALSE(q->Lookup("NAME", name, "ID").IsNull()) << name;
        }
        q->Close();
    }
}

// The same search checks for a REAL column, run under each ORDER BY given below.
class BlackboxSortedNumbers : public BlackboxSearch, public ::testing::WithParamInterface<const char*> {};

TEST_P(BlackboxSortedNumbers, EveryStoredAmountIsFoundAndAMissingOneIsNot) {
    TSqliteQuery* q = Query(std::string("select id, amount from people ") + GetParam());
    q->Open();
    // Every non-null amount; each search starts from the last row, so the walk must go on from the
    // end of the cursor order.
    for (double amount : {10.5, -2.25, 0.0, 7.0, 3.5}) {
        q->Last();
        ASSERT_TRUE(q->Locate("AMOUNT", amount, {})) << amount;
        EXPECT_DOUBLE_EQ(q->FieldByName("AMOUNT")->AsFloat(), amount);
    }
    q->Last();
    // Row 5 is the only one with a null amount, and a null key must match it in every order.
    ASSERT_TRUE(q->Locate("AMOUNT", Variant::Null(), {}));
    EXPECT_EQ(Id(q), 5);
    // The missing values lie between stored amounts (5.0), below all (-100) and above all (100);
    // none may move the active record off the first row.
    q->First();
    const int64_t first = Id(q);
    EXPECT_FALSE(q->Locate("AMOUNT", 5.0, {}));
    EXPECT_FALSE(q->Locate("AMOUNT", -100.0, {}));
    EXPECT_FALSE(q->Locate("AMOUNT", 100.0, {}));
    EXPECT_EQ(Id(q), first);
}

// Secondary keys id and name check that a second ORDER BY column does not change where amounts are
// found.
INSTANTIATE_TEST_SUITE_P(Orders, BlackboxSortedNumbers,
                         ::testing::Values("", "order by amount", "order by amount desc",
                                           "order by amount, id", "order by amount desc, name"));

// A column declared with a case-folding collation sorts so under a plain
// ORDER BY: the SQL text gives no hint of it.
TEST_F(BlackboxSearch, EveryNameIsFoundWhenTheColumnItselfSortsIgnoringCase) {
    Run("create table folded (id integer primary key, name varchar(20) collate nocase)");
    // Mixes capitalised and lower-case names, so under NOCASE 'Alice' and 'anna' sort together,
    // unlike plain byte order.
    Run("insert into folded values (1, 'Walter'), (2, 'bob'), (3, 'Alice'), (4, 'carl'), (5, 'Zoe'), (6, "
        "'anna')");
    for (const char* order : {"order by name", "order by name desc"}) {
        SCOPED_TRACE(order);
        TSqliteQuery* q = Query(std::string("select id, name from folded ") + order);
        q->Open();
        for (const char* name : {"Walter", "bob", "Alice", "carl", "Zoe", "anna"}) {
            q->First();
            // The exact-name check below rules out a case-folded near match taken for a hit.
            ASSERT_TRUE(q->Locate("NAME", name, {})) << name;
            EXPECT_EQ(q->FieldByName("NAME")->AsString(), name);
        }
        q->Close();
    }
}

TEST_F(BlackboxSearch, PartialKeysApplyToStringsOnlyAndCaseFoldingTooWhenAsked) {
    // 'Bobby' (id 10) shares the prefix "Bo" with 'Bob', and 'Al' (id 12) shares "Al" with
    // 'Alice'; ids 10 and 12 also start with the digit 1.
    Run("insert into people (id, name) values (10, 'Bobby'), (12, 'Al')");
    TSqliteQuery* q = Query("select id, name from people");
    q->Open();
    // In id order 'Bob' (4) comes before 'Bobby' (10), and 'bob' (2) does not match the
    // case-sensitive prefix "Bo".
    ASSERT_TRUE(q->Locate("NAME", "Bo", {loPartialKey}));
    EXPECT_EQ(Id(q), 4) << "the first Bo... in cursor order, case-sensitive";
    // Row 4 is active and 'Bob' does not start with "bo"; the walk from the beginning reaches
    // 'bob' at id 2.
    ASSERT_TRUE(q->Locate("NAME", "bo", {loPartialKey}));
    EXPECT_EQ(Id(q), 2);
    q->First();
    // From id 1 ('Walter'), folding case makes 'bob' at id 2 the first match.
    ASSERT_TRUE(q->Locate("NAME", "BO", {loPartialKey, loCaseInsensitive}));
    EXPECT_EQ(Id(q), 2);
    // The key is longer than every stored name, so no name can start with it.
    EXPECT_FALSE(q->Locate("NAME", "Bobx", {loPartialKey}));
    EXPECT_FALSE(q->Locate("NAME", "Bo", {})) << "a whole-value search needs the whole value";
    // On an integer key the partial option does nothing: 1 does not match 10 or 12.
    q->Last();
    // Last made id 12 active; 12 does not equal 1, so the walk goes on to id 1.
    ASSERT_TRUE(q->Locate("ID", 1, {loPartialKey}));
    EXPECT_EQ(Id(q), 1);
    q->First();
    // There is no id 11, and 10 or 12 must not count as matches.
    EXPECT_FALSE(q->Locate("ID", 11, {loPartialKey}));
    // loCaseInsensitive on a number changes nothing either.
    ASSERT_TRUE(q->Locate("ID", 12, {loCaseInsensitive}));
    // An integer key with loCaseInsensitive finds its row exactly as without it.
    EXPECT_EQ(Id(q), 12);
}

// In people, city is null only on id 2 and empty only on id 4, so each key has exactly one
// whole-value match.
TEST_F(BlackboxSearch, ANullKeyMatchesOnlyNullAndAnEmptyStringOnlyEmpty) {
    for (const char* order : {"", "order by city", "order by city desc"}) {
        SCOPED_TRACE(order);
        TSqliteQuery* q = Query(std::string("select id, city from people ") + order);
        q->Open();
        ASSERT_TRUE(q->Locate("CITY", Variant::Null(), {}));
        EXPECT_EQ(Id(q), 2);
        // The active record (id 2) holds null, which must not match the empty key.
        ASSERT_TRUE(q->Locate("CITY", "", {}));
        EXPECT_EQ(Id(q), 4);
        EXPECT_EQ(q->Lookup("CITY", Variant::Null(), "ID").AsString(), "2");
        EXPECT_EQ(q->Lookup("CITY", "", "ID").AsString(), "4");
        // Which row matches depends on the ORDER BY, so only its non-null city is checked.
        ASSERT_TRUE(q->Locate("CITY", "", {loPartialKey})) << "an empty partial key matches a value";
        EXPECT_FALSE(q->FieldByName("CITY")->IsNull()) << "but never a null";
        q->Close();
    }
}

TEST_F(BlackboxSearch, TheActiveRecordIsTriedFirstThenTheFirstMatchInCursorOrder) {
    Run("insert into people (id, name, city) values (7, 'x', 'Oslo')");
    TSqliteQuery* q = Query("select id, city from people");
    q->Open();
    // Six Next calls from the first row reach the seventh, id 7, whose city is 'Oslo'.
    for (int i = 0; i < 6; ++i)
        q->Next();
    ASSERT_EQ(Id(q), 7);
    ASSERT_TRUE(q->Locate("CITY", "Oslo", {}));
    EXPECT_EQ(Id(q), 7) << "the active record matches and is kept";
    q->Prior();
    ASSERT_EQ(Id(q), 6);
    // From id 6 ('Bern') there is no later 'Oslo' row, so the first 'Oslo' in cursor order, id 1,
    // is the answer.
    ASSERT_TRUE(q->Locate("CITY", "Oslo", {}));
    EXPECT_EQ(Id(q), 1) << "the walk restarts from the beginning";
    q->Next();
    // Next must continue from id 1, which shows the cursor was moved along with the active record.
    EXPECT_EQ(Id(q), 2) << "and the framework knows where the cursor stands";
}

// Key field names are joined by ";" and the values come in the same order; the order of key fields
// need not follow the ORDER BY.
TEST_F(BlackboxSearch, SeveralKeyFieldsMatchTogetherInIndexOrderOrNot) {
    for (const char* order : {"", "order by city, name", "order by name, city"}) {
        SCOPED_TRACE(order);
        TSqliteQuery* q = Query(std::string("select id, name, city from people ") + order);
        q->Open();
        ASSERT_TRUE(q->Locate("CITY;NAME", VarArrayOf({"Oslo", "carl"}), {}));
        EXPECT_EQ(Id(q), 5);
        ASSERT_TRUE(q->Locate("NAME;CITY", VarArrayOf({"Walter", "Oslo"}), {}));
        EXPECT_EQ(Id(q), 1);
        // Each field matches on some row but not together on one; the active record stays id 1.
        EXPECT_FALSE(q->Locate("NAME;CITY", VarArrayOf({"Walter", "Rome"}), {}));
        EXPECT_EQ(Id(q), 1);
        EXPECT_EQ(q->Lookup("CITY;NAME", VarArrayOf({"Rome", "Alice"}), "ID").AsString(), "3");
        q->Close();
    }
}

TEST_F(BlackboxSearch, LookupNeverMovesTheActiveRecordAndAnswersNullWhenNothingMatches) {
    TSqliteQuery* q = Query("select id, name, city from people order by id");
    q->Open();
    q->Next();
    ASSERT_EQ(Id(q), 2);
    // Zoe's row holds 'Bern'; Lookup returns the result field of the found row while the active
    // row stays id 2.
    EXPECT_EQ(q->Lookup("NAME", "Zoe", "CITY").AsString(), "Bern");
    EXPECT_EQ(Id(q), 2);
    EXPECT_EQ(q->State(), dsBrowse);
    EXPECT_TRUE(q->Lookup("NAME", "Nobody", "CITY").IsNull());
    EXPECT_TRUE(q->Lookup("NAME", "zoe", "CITY").IsNull()) << "Lookup is case-sensitive";
    EXPECT_TRUE(q->Lookup("NAME", "Zo", "CITY").IsNull()) << "and takes whole values";
    EXPECT_EQ(Id(q), 2);
    q->Next();
    EXPECT_EQ(Id(q), 3) << "Next goes on from the active record";
    q->Prior();
    q->Prior();
    EXPECT_EQ(Id(q), 1);
    // Two result fields give an array in the order the names are given.
    Variant both = q->Lookup("ID", int64_t{3}, "NAME;CITY");
    ASSERT_TRUE(both.IsArray());
    EXPECT_EQ(both[0].AsString(), "Alice");
    EXPECT_EQ(both[1].AsString(), "Rome");
    EXPECT_EQ(Id(q), 1);
}

TEST_F(BlackboxSearch, LookupOfAMemoOrBlobResultReadsTheFoundRow) {
    Run("create table docs (id integer primary key, body text, data blob)");
    // Row 3 holds null in both large columns, so a null result field is also covered.
    Run("insert into docs values (1, 'body one', x'0101'), (2, 'body two', x'020202'), (3, null, null)");
    TSqliteQuery* q = Query("select id, body, data from docs");
    q->Open();
    // A text column declared without a length is typed as a memo field.
    ASSERT_EQ(q->FieldByName("BODY")->DataType(), ftMemo);
    EXPECT_EQ(q->Lookup("ID", int64_t{2}, "BODY").AsString(), "body two");
    // Reading the found row's memo must not replace what the active record shows.
    EXPECT_EQ(q->FieldByName("BODY")->AsString(), "body one") << "the active record's memo is unchanged";
    EXPECT_TRUE(q->Lookup("ID", int64_t{3}, "BODY").IsNull());
    // The blob comes back as a string of its raw bytes.
    EXPECT_EQ(q->Lookup("ID", int64_t{2}, "DATA").AsString(), std::string("\x02\x02\x02"));
    // Last makes row 3 active, whose body is null, so the checks below would notice a value from
    // the found row leaking into it.
    q->Last();
    EXPECT_EQ(q->Lookup("ID", int64_t{1}, "BODY").AsString(), "body one");
    EXPECT_TRUE(q->FieldByName("BODY")->IsNull());
    Variant both = q->Lookup("ID", int64_t{1}, "BODY;DATA");
    ASSERT_TRUE(both.IsArray());
    EXPECT_EQ(both[0].AsString(), "body one");
    EXPECT_EQ(both[1].AsString(), std::string("\x01\x01"));
}

TEST_F(BlackboxSearch, ACalculatedKeyFieldFindsNothingWithoutAnError) {
    TSqliteQuery* q = Query("select id, name from people");
    // Prepares the statement and reads the column definitions so a field can be made for each
    // column before the calculated field is added next to them.
    q->Prepare();
    q->FieldDefs()->Update();
    for (int32_t i = 0; i < q->FieldDefs()->Count(); ++i)
        q->FieldDefs()->Items(i)->CreateField(q);
    auto* shout = new TStringField(q);
    shout->SetFieldName("SHOUT");
    shout->SetSize(40);
    shout->SetFieldKind(fkCalculated);
    shout->SetDataSet(q);
    // Computes SHOUT for each record from its NAME.
    q->OnCalcFields = [](TDataSet* ds) {
        ds->FieldByName("SHOUT")->SetAsString(Upper(ds->FieldByName("NAME")->AsString()));
    };
    q->Open();
    q->Next();
    // Row 2 is 'bob', so SHOUT reads "BOB".
    ASSERT_EQ(q->FieldByName("SHOUT")->AsString(), "BOB");
    // A calculated key matches no row but raises no error, alone or together with a real field.
    EXPECT_FALSE(q->Locate("SHOUT", "BOB", {}));
    EXPECT_FALSE(q->Locate("NAME;SHOUT", VarArrayOf({"bob", "BOB"}), {}));
    EXPECT_TRUE(q->Lookup("SHOUT", "BOB", "ID").IsNull());
    EXPECT_EQ(Id(q), 2);
    EXPECT_EQ(q->State(), dsBrowse);
    // The calculated field is a fine result field, computed on the found row.
    EXPECT_EQ(q->Lookup("ID", int64_t{6}, "SHOUT").AsString(), "ZOE");
    // Computing SHOUT for the found row must leave the active record's value as it was.
    EXPECT_EQ(q->FieldByName("SHOUT")->AsString(), "BOB");
}

TEST_F(BlackboxSearch, BadSearchInputRaisesAndLeavesTheDatasetBrowsingWhereItWas) {
    TSqliteQuery* q = Query("select id, name, amount from people order by id");
    q->Open();
    q->Next();
    q->Next();
    // Checks state and active id 3, then Next and Prior to confirm the neighbours; it ends back on
    // id 3 so it can run after each failed call.
    auto unchanged = [&](const char* what) {
        EXPECT_EQ(q->State(), dsBrowse) << what;
        EXPECT_EQ(Id(q), 3) << what;
        q->Next();
        EXPECT_EQ(Id(q), 4) << what;
        q->Prior();
    };
    EXPECT_THROW(q->Locate("NOSUCH", 1, {}), EDatabaseError);
    unchanged("unknown key field");
    EXPECT_THROW(q->Lookup("ID", 1, "NOSUCH"), EDatabaseError);
    unchanged("unknown result field");
    EXPECT_THROW(q->Lookup("NOSUCH", 1, "ID"), EDatabaseError);
    unchanged("unknown lookup key");
    // These cases only need some exception, since the test does not tie them to one type.
    EXPECT_ANY_THROW(q->Locate("ID", "not a number", {}));
    unchanged("a value that does not convert");
    // Two key fields but only one value.
    EXPECT_ANY_THROW(q->Locate("ID;NAME", VarArrayOf({1}), {}));
    unchanged("fewer values than fields");
    EXPECT_ANY_THROW(q->FindKey({Variant("not a number")}));
    unchanged("a key value that does not convert");
    // The dataset still searches normally afterwards.
    ASSERT_TRUE(q->Locate("NAME", "Zoe", {}));
    EXPECT_EQ(Id(q), 6);
}

TEST_F(BlackboxSearch, SearchingAnEmptyResultFindsNothing) {
    // No row has a negative id, so the result is empty while still having an index from "order by
    // id".
    TSqliteQuery* q = Query("select id, name from people where id < 0 order by id");
    q->Open();
    ASSERT_TRUE(q->IsEmpty());
    EXPECT_FALSE(q->Locate("NAME", "Bob", {}));
    EXPECT_TRUE(q->Lookup("NAME", "Bob", "ID").IsNull());
    EXPECT_FALSE(q->FindKey({Variant(int64_t{1})}));
    // FindNearest on an empty result moves nowhere and raises nothing; the dataset stays empty and
    // at Eof.
    q->FindNearest({Variant(int64_t{1})});
    EXPECT_TRUE(q->IsEmpty());
    EXPECT_TRUE(q->Eof());
}

TEST_F(BlackboxSearch, SearchingAClosedDatasetRaises) {
    // Query does not open the dataset, so both searches run on a closed one.
    TSqliteQuery* q = Query("select id, name from people order by id");
    EXPECT_THROW(q->Locate("NAME", "Bob", {}), EDatabaseError);
    EXPECT_THROW(q->FindKey({Variant(int64_t{1})}), EDatabaseError);
    // A failed search must not open the dataset as a side effect.
    EXPECT_FALSE(q->Active());
}

// --- Key values of every column type -------------------------------------------

TEST_F(BlackboxSearch, IntegerKeysAreComparedWithAllSixtyFourBits) {
    // 4294967297 is 2^32 + 1 and -4294967295 is -(2^32 - 1); both have the same low 32 bits as 1,
    // as does -9223372036854775807, so a comparison on 32 bits only would confuse them with row 2.
    Run("create table big (id integer primary key, n integer)");
    Run("insert into big values (1, 4294967297), (2, 1), (3, -4294967295), (4, 9223372036854775807), "
        "(5, -9223372036854775807)");
    for (const char* order : {"", "order by n", "order by n desc"}) {
        SCOPED_TRACE(order);
        TSqliteQuery* q = Query(std::string("select id, n from big ") + order);
        q->Open();
        const std::vector<std::pair<int64_t, int64_t>> cases = {
            {4294967297, 1}, {1, 2}, {-4294967295, 3}, {9223372036854775807, 4}, {-9223372036854775807, 5}};
        for (auto [n, id] : cases) {
            ASSERT_TRUE(q->Locate("N", n, {})) << n;
            EXPECT_EQ(Id(q), id) << n;
        }
        // 4294967296 (2^32) and -1 exist in no row; -1 shares its low 32 bits with
        // 9223372036854775807, 2^32 shares them with 0.
        EXPECT_FALSE(q->Locate("N", int64_t{4294967296}, {}));
        EXPECT_FALSE(q->Locate("N", int64_t{-1}, {}));
        q->Close();
    }
}

TEST_F(BlackboxSearch, DateTimeBooleanAndFloatKeysFindTheirRows) {
    Run("create table kinds (id integer primary key, d date, t time, dt datetime, b boolean, f real)");
    // Row 1 is a leap day, row 2 has a datetime one millisecond before midnight, and row 3 has a
    // time one second before midnight.
    Run("insert into kinds values (1, '2024-02-29', '13:45:30.000', '2024-02-29 13:45:30.000', 1, 0.1), "
        "(2, '1999-12-31', '00:00:00.000', '1999-12-31 23:59:59.999', 0, 0.30000000000000004), "
        "(3, '2024-03-01', '23:59:59.000', '2024-03-01 00:00:00.000', 1, 0.3)");
    for (const char* order : {"", "order by d", "order by dt desc", "order by t", "order by f desc"}) {
        SCOPED_TRACE(order);
        TSqliteQuery* q = Query(std::string("select id, d, t, dt, b, f from kinds ") + order);
        q->Open();
        ASSERT_TRUE(q->Locate("D", Variant::FromDate(EncodeDate(1999, 12, 31)), {}));
        EXPECT_EQ(Id(q), 2);
        // A time-only key is passed as a date variant holding just the time part.
        ASSERT_TRUE(q->Locate("T", Variant::FromDate(EncodeTime(23, 59, 59, 0)), {}));
        EXPECT_EQ(Id(q), 3);
        // A datetime key is the sum of its date part and its time part.
        ASSERT_TRUE(
            q->Locate("DT", Variant::FromDate(EncodeDate(2024, 2, 29) + EncodeTime(13, 45, 30, 0)), {}));
        EXPECT_EQ(Id(q), 1);
        EXPECT_FALSE(q->Locate("D", Variant::FromDate(EncodeDate(2000, 1, 1)), {}));
        // Row 2 is the only one stored with a false boolean (0).
        ASSERT_TRUE(q->Locate("B", false, {}));
        EXPECT_EQ(Id(q), 2);
        // Row 2 holds 0.30000000000000004, which is what 0.1 + 0.2 gives in double arithmetic, so
        // an exact comparison must tell it from row 3's 0.3.
        ASSERT_TRUE(q->Locate("F", 0.3, {}));
        EXPECT_EQ(Id(q), 3) << "0.3 and 0.1 + 0.2 are different values";
        ASSERT_TRUE(q->Locate("F", 0.1 + 0.2, {}));
        EXPECT_EQ(Id(q), 2);
        // Row 3 also has b true, so the float value is what picks row 1.
        ASSERT_TRUE(q->Locate("B;F", VarArrayOf({true, 0.1}), {}));
        EXPECT_EQ(Id(q), 1);
        q->Close();
    }
}

TEST_F(BlackboxSearch, ABinaryKeyMatchesOnlyItsOwnBytesAfterLongerRowsWereRead) {
    Run("create table bins (id integer primary key, v varbinary(8))");
    // The values are prefixes of each other and row 4 holds zero bytes, so a comparison that kept
    // bytes from a longer row would match the wrong one.
    Run("insert into bins values (1, x'0102030405060708'), (2, x'01'), (3, x'0102'), (4, x'')");
    TSqliteQuery* q = Query("select id, v from bins");
    q->Open();
    ASSERT_EQ(q->FieldByName("V")->DataType(), ftVarBytes);
    // Starting from Last means each walk first reads rows holding longer values before it reaches
    // the shorter match.
    q->Last();
    // The length is given explicitly so the key holds exactly these bytes.
    ASSERT_TRUE(q->Locate("V", std::string("\x01", 1), {}));
    EXPECT_EQ(Id(q), 2);
    q->Last();
    ASSERT_TRUE(q->Locate("V", std::string("\x01\x02", 2), {}));
    EXPECT_EQ(Id(q), 3);
    q->First();
    ASSERT_TRUE(q->Locate("V", std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8), {}));
    EXPECT_EQ(Id(q), 1);
    // The first three bytes of row 1 do not match; binary keys compare whole values.
    EXPECT_FALSE(q->Locate("V", std::string("\x01\x02\x03", 3), {}));
    EXPECT_EQ(q->Lookup("V", std::string("\x01", 1), "ID").AsString(), "2");
}

TEST_F(BlackboxSearch, ATextColumnWithoutALengthIsASearchableKey) {
    TSqliteQuery* q = Query("select id, note from people");
    q->Open();
    // The note column has no length, so it is a memo field, yet it works as a search key.
    ASSERT_EQ(q->FieldByName("NOTE")->DataType(), ftMemo);
    q->Last();
    ASSERT_TRUE(q->Locate("NOTE", "second", {}));
    EXPECT_EQ(Id(q), 2);
    EXPECT_EQ(q->Lookup("NOTE", "fifth", "ID").AsString(), "5");
    EXPECT_FALSE(q->Locate("NOTE", "no such note", {}));
}

// --- Key searches -----------------------------------------------------------------------

TEST_F(BlackboxSearch, KeySearchesWithoutAnOrderByColumnRaiseTheMissingIndexMessage) {
    // None of these gives a plain-field index: there is no ORDER BY, an expression, or a column
    // given by position.
    for (const char* sql : {"select id, name from people", "select id, name from people order by upper(name)",
                            "select id, name from people order by 2"}) {
        SCOPED_TRACE(sql);
        TSqliteQuery* q = Query(sql);
        q->Open();
        q->Next();
        const int64_t active = Id(q);
        EXPECT_EQ(q->IndexDefs()->Count(), 0);
        // Each of the three key calls must raise the same message and leave the state and active
        // record unchanged.
        for (int i = 0; i < 3; ++i) {
            try {
                if (i == 0) q->FindKey({Variant(int64_t{1})});
                if (i == 1) q->FindNearest({Variant(int64_t{1})});
                if (i == 2) q->SetKeyFields({Variant(int64_t{1})});
                // Reached only when the call did not raise.
                ADD_FAILURE() << "no error for call " << i;
            } catch (const EDatabaseError& e) {
                EXPECT_EQ(e.Message(), "Missing ORDER BY clause to build index");
            }
            EXPECT_EQ(q->State(), dsBrowse);
            EXPECT_EQ(Id(q), active);
        }
        q->Close();
    }
}

// The index is the leading run of ORDER BY columns that are plain fields: the
// rows are sorted by a later field only among rows equal in every column
// before it, so a column that is an expression ends the run (taking `name`
// after `upper(name)` as sorted would let a search stop too early).
TEST_F(BlackboxSearch, TheIndexIsTheLeadingRunOfOrderByColumnsThatAreFields) {
    // city desc opens the run; upper(name) is an expression and ends it, so name and id are left
    // out.
    TSqliteQuery* q =
        Query("select id, name, city from people order by city desc, upper(name), name asc, id");
    q->Open();
    ASSERT_EQ(q->IndexDefs()->Count(), 1);
    // SameText ignores case, since the stored name may keep the spelling used in the SQL.
    EXPECT_TRUE(SameText(q->IndexDefs()->Items(0)->FieldName(), "city"));
    EXPECT_TRUE(q->IndexDefs()->Items(0)->Descending());
    q->Close();
    EXPECT_EQ(q->IndexDefs()->Count(), 0) << "cleared at close";
    // Reopening with new SQL builds the index again from the new ORDER BY.
    q->SQL()->SetText("select id, name from people order by name");
    q->Open();
    ASSERT_EQ(q->IndexDefs()->Count(), 1);
    EXPECT_TRUE(SameText(q->IndexDefs()->Items(0)->FieldName(), "name"));
}

TEST_F(BlackboxSearch, FindKeyAndFindNearestOnAscendingAndDescendingIndexes) {
    // Ascending amounts: -2.25 (id 2), 0 (3), 3.5 (6), 7 (4), 10.5 (1).
    TSqliteQuery* q = Query("select id, amount from people where amount is not null order by amount");
    q->Open();
    ASSERT_TRUE(q->FindKey({Variant(7.0)}));
    EXPECT_EQ(Id(q), 4);
    // 7.5 is not stored, so FindKey fails and id 4 stays active.
    EXPECT_FALSE(q->FindKey({Variant(7.5)}));
    EXPECT_EQ(Id(q), 4);
    q->FindNearest({Variant(1.0)});
    EXPECT_EQ(Id(q), 6) << "3.5 is the first amount not below 1";
    // -100 lies below every key, so the first row, id 2, is the nearest.
    q->FindNearest({Variant(-100.0)});
    EXPECT_EQ(Id(q), 2);
    q->FindNearest({Variant(1000.0)});
    EXPECT_EQ(Id(q), 1) << "past every key: the last row";
    q->Close();

    // Descending amounts: 10.5 (id 1), 7 (4), 3.5 (6), 0 (3), -2.25 (2).
    TSqliteQuery* d = Query("select id, amount from people where amount is not null order by amount desc");
    d->Open();
    ASSERT_TRUE(d->FindKey({Variant(0.0)}));
    EXPECT_EQ(Id(d), 3);
    d->FindNearest({Variant(5.0)});
    EXPECT_EQ(Id(d), 6) << "in descending order 3.5 is the first not above 5";
    // 100 lies before every key in this order, so the first row, id 1, is chosen.
    d->FindNearest({Variant(100.0)});
    EXPECT_EQ(Id(d), 1);
    // -100 lies past every key in descending order, so the last row, id 2, is chosen.
    d->FindNearest({Variant(-100.0)});
    EXPECT_EQ(Id(d), 2);
}

TEST_F(BlackboxSearch, FindKeyWithFewerValuesMatchesOnlyNullRemainingColumns) {
    Run("create table pairs (id integer primary key, a integer, b varchar(5))");
    // Sorted by a, b with nulls first: (1,'x') id 1, (2,null) id 2, (2,'a') id 3, (2,'b') id 4,
    // (3,'a') id 5.
    Run("insert into pairs values (1, 1, 'x'), (2, 2, null), (3, 2, 'a'), (4, 2, 'b'), (5, 3, 'a')");
    TSqliteQuery* q = Query("select id, a, b from pairs order by a, b");
    q->Open();
    ASSERT_TRUE(q->FindKey({Variant(int64_t{2})}));
    EXPECT_EQ(Id(q), 2) << "the row whose b is null";
    ASSERT_TRUE(q->FindKey({Variant(int64_t{2}), Variant("b")}));
    EXPECT_EQ(Id(q), 4);
    ASSERT_TRUE(q->FindKey({Variant(int64_t{3}), Variant("a"), Variant(int64_t{99})}))
        << "surplus values ignored";
    EXPECT_EQ(Id(q), 5);
    EXPECT_FALSE(q->FindKey({Variant(int64_t{1})})) << "no row with a = 1 and b null";
    EXPECT_EQ(Id(q), 5);
    // 'aa' sorts after 'a' and before 'b', so (2,'b') at id 4 is the first row not below the key.
    q->FindNearest({Variant(int64_t{2}), Variant("aa")});
    EXPECT_EQ(Id(q), 4);
    // (1,'x') sorts below (1,'y'), so the next row, (2,null) at id 2, is the nearest.
    q->FindNearest({Variant(int64_t{1}), Variant("y")});
    EXPECT_EQ(Id(q), 2);
    // SetKeyFields stores the key values and GotoKey searches for them like FindKey.
    q->SetKeyFields({Variant(int64_t{2}), Variant("a")});
    ASSERT_TRUE(q->GotoKey());
    EXPECT_EQ(Id(q), 3);
    // Next after GotoKey goes on in index order from the found row.
    q->Next();
    EXPECT_EQ(Id(q), 4);
}

TEST_F(BlackboxSearch, KeySearchesRunNoScrollEventsButLocateDoes) {
    TSqliteQuery* q = Query("select id, name from people order by id");
    int32_t scrolls = 0;
    // Counts each scroll notification.
    q->AfterScroll = [&](TDataSet*) { ++scrolls; };
    q->Open();
    // Reset after Open so that only the searches below are counted.
    scrolls = 0;
    ASSERT_TRUE(q->FindKey({Variant(int64_t{4})}));
    q->FindNearest({Variant(int64_t{5})});
    EXPECT_EQ(scrolls, 0);
    ASSERT_TRUE(q->Locate("ID", 2, {}));
    EXPECT_EQ(scrolls, 1);
    EXPECT_FALSE(q->Locate("ID", 200, {}));
    EXPECT_EQ(scrolls, 1);
}

// --- Key fields from the catalogue -----------------------------------------------------

TEST_F(BlackboxSearch, KeyFieldsAreTheTablesKeyColumnsElseEveryField) {
    // The key columns are declared as (k2, k1), the reverse of their order in the table.
    Run("create table wr (k1 varchar(5), k2 integer, v integer, primary key (k2, k1)) without rowid");
    Run("create table plain (x integer, y varchar(5))");
    // Joins the upper-cased key field names, each followed by ";".
    auto names = [](TLumraDataset* q) {
        std::string all;
        for (int32_t i = 0; i < q->KeyFields()->Count(); ++i)
            all += Upper(static_cast<TField*>(q->KeyFields()->Items(i))->FieldName()) + ";";
        return all;
    };
    TSqliteQuery* a = Query("select * from wr", true, nullptr, true);
    a->Open();
    // Key fields follow the primary key's order, not the column order.
    EXPECT_EQ(names(a), "K2;K1;");
    TSqliteQuery* b = Query("select y, x from plain", true, nullptr, true);
    b->Open();
    const std::string every = names(b);
    // A table without a declared key gives every field in select order; only the start of the list
    // is fixed, so more names may follow.
    EXPECT_EQ(every.find("Y;X;"), 0u) << every;
    TSqliteQuery* c = Query("select * from people", true, nullptr, true);
    c->Open();
    EXPECT_EQ(names(c), "ID;");
    TSqliteQuery* d = Query("select * from people", false, nullptr, true);
    d->Open();
    // A read-only dataset gets no key fields, even with SyncInserts.
    EXPECT_EQ(names(d), "") << "read-only: no key fields";
    TSqliteQuery* e = Query("select * from people", true, nullptr, false);
    e->Open();
    // A writable dataset without SyncInserts gets no key fields either.
    EXPECT_EQ(names(e), "") << "without SyncInserts: no key fields";
}

} // namespace
