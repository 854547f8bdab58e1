// The PostgreSQL statement against a real server: host variables and their
// types, every column type read back exactly, the cursor's rows both ways
// and its count, and failures that are never the end of the rows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "LmrBase/LmrErrors.h"
#include "host/DateTime.h"
#include "host/SysUtils.h"
#include "postgres/postgres_fixture.h"

using host::Variant;

namespace {

class PostgresStatementTest : public PostgresTest {};

// Gives the bytes of a byte array Variant, high bound minus low bound plus one of them, so two
// arrays compare as strings; any other Variant is read with AsString.
std::string Bytes(const Variant& v) {
    if (v.VarType() != (host::varArray | host::varByte)) return v.AsString();
    Variant copy = v;
    const int32_t n = host::VarArrayHighBound(copy) - host::VarArrayLowBound(copy) + 1;
    std::string out(static_cast<const char*>(host::VarArrayLock(copy)), static_cast<size_t>(n));
    host::VarArrayUnlock(copy);
    return out;
}

// Builds a byte array with bounds 0 to size - 1; for an empty string the high bound is -1, so the
// array holds no element and nothing is copied.
Variant ByteArray(const std::string& bytes) {
    Variant v = host::VarArrayCreate(0, static_cast<int32_t>(bytes.size()) - 1, host::varByte);
    if (!bytes.empty()) {
        std::memcpy(host::VarArrayLock(v), bytes.data(), bytes.size());
        host::VarArrayUnlock(v);
    }
    return v;
}

TEST_F(PostgresStatementTest, NullAndUntypedParametersNeverFailForWantOfAType) {
    // The server cannot tell these parameters' types from the text.
    // (A lone Null stands for no values at all: two of them.)
    ASSERT_TRUE(Sql->OpenRead("select :x is null and :y is null", {Variant::Null(), Variant::Null()}))
        << Session->LastError();
    EXPECT_TRUE(Sql->GetFieldValue(Variant(int32_t{0})).AsBoolean());
    ASSERT_TRUE(Sql->OpenRead("select :x", {Variant("abc")}));
    EXPECT_EQ(Sql->GetFieldValue(Variant(int32_t{0})).AsString(), "abc");
    ASSERT_TRUE(Sql->OpenRead("select :x::int + 1", {Variant(int32_t{41})}));
    EXPECT_EQ(Sql->GetFieldValue(Variant(int32_t{0})).AsInt64(), 42);
    Run("create table t (i int, s text, d date)");
    // Three nulls, one per column of int, text and date, are expected to land as a single row
    // where all three are null.
    ASSERT_TRUE(Sql->Execute("insert into t values (:i, :s, :d)",
                             {Variant::Null(), Variant::Null(), Variant::Null()}));
    EXPECT_EQ(Scalar("select count(*) from t where i is null and s is null and d is null").AsInt64(), 1);
}

TEST_F(PostgresStatementTest, HostVariablesAreFoundByTheServersTokenRules) {
    // ":a" twice is one variable; strings, quoted names, comments and casts hold none.
    ASSERT_TRUE(Sql->OpenRead("select :a::int + :A, ':b', 1 as \":c\", 1::int, $q$ :d $q$ -- :e\n /* :f */",
                              {Variant(int32_t{2})}))
        << Session->LastError();
    EXPECT_EQ(Sql->GetFieldValue(Variant(int32_t{0})).AsInt64(), 4);
    EXPECT_EQ(Sql->GetFieldValue(Variant(int32_t{1})).AsString(), ":b");
    // One value per occurrence, as the dataset gives them: equal values of one variable are one.
    ASSERT_TRUE(Sql->OpenRead("select :a::int * :b::int + :a",
                              {Variant(int32_t{3}), Variant(int32_t{4}), Variant(int32_t{3})}));
    // Three values for the three occurrences; both :a get 3, so 3 * 4 + 3 = 15.
    EXPECT_EQ(Sql->GetFieldValue(Variant(int32_t{0})).AsInt64(), 15);
    // Two different values of one variable are refused, never dropped.
    EXPECT_FALSE(Sql->OpenRead("select :a::int * :b::int + :a",
                               {Variant(int32_t{3}), Variant(int32_t{4}), Variant(int32_t{5})}));
    EXPECT_LT(Session->LastErrorCode(), 0);
    // "?" and the server's own "$n".
    ASSERT_TRUE(Sql->OpenRead("select ? || ?", {Variant("x"), Variant("y")}));
    EXPECT_EQ(Sql->GetFieldValue(Variant(int32_t{0})).AsString(), "xy");
    // $2 takes the second value, y, and $1 the first, x, giving yx.
    ASSERT_TRUE(Sql->OpenRead("select $2 || $1", {Variant("x"), Variant("y")}));
    EXPECT_EQ(Sql->GetFieldValue(Variant(int32_t{0})).AsString(), "yx");
    // A value count that fits neither way.
    EXPECT_FALSE(Sql->OpenRead("select :a, :b", {Variant(int32_t{1})}));
    EXPECT_LT(Session->LastErrorCode(), 0);
}

// One column type: its declaration, a value written through a parameter
// and the value read back, exactly.
struct TRoundTrip {
    const char* Name;
    const char* Type;
    // The value written; its Variant type picks how the test compares the value read back.
    Variant Value;
    // The field type the statement is expected to report for the column.
    TLumraFieldTypes FieldType;
};

std::ostream& operator<<(std::ostream& out, const TRoundTrip& c) {
    return out << c.Name;
}

// Joins the PostgreSQL fixture with a parameter per type case, so every case gets a fresh schema
// and its own table t.
class PostgresRoundTrip : public PostgresTest, public ::testing::WithParamInterface<TRoundTrip> {};

TEST_P(PostgresRoundTrip, AValueWrittenThroughAParameterReadsBackExactly) {
    const TRoundTrip& c = GetParam();
    Run(std::string("create table t (v ") + c.Type + ")");
    ASSERT_TRUE(Sql->Execute("insert into t values (:v)", {c.Value})) << Session->LastError();
    ASSERT_TRUE(Sql->OpenRead("select v from t")) << Session->LastError();
    EXPECT_EQ(Sql->GetFieldType(Variant(int32_t{0})), c.FieldType);
    const Variant got = Sql->GetFieldValue(Variant(int32_t{0}));
    // The comparison follows the written value's Variant type: bytes byte for byte, dates as
    // date-times, doubles exactly with NaN matching NaN (NaN never equals itself), booleans and
    // integers by value, everything else as text.
    if (c.Value.VarType() == (host::varArray | host::varByte)) {
        EXPECT_EQ(Bytes(got), Bytes(c.Value));
    } else if (c.Value.VarType() == host::varDate) {
        EXPECT_EQ(got.AsDateTime(), c.Value.AsDateTime());
    } else if (c.Value.VarType() == host::varDouble) {
        const double want = c.Value.AsDouble();
        const double have = got.AsDouble();
        EXPECT_TRUE(want == have || (std::isnan(want) && std::isnan(have))) << have;
    } else if (c.Value.VarType() == host::varBoolean) {
        EXPECT_EQ(got.AsBoolean(), c.Value.AsBoolean());
    } else if (c.Value.VarType() == host::varInt64 || c.Value.VarType() == host::varInteger) {
        EXPECT_EQ(got.AsInt64(), c.Value.AsInt64());
    } else {
        EXPECT_EQ(got.AsString(), c.Value.AsString());
    }
}

// Every byte value from 0 to 255, in order, for the bytea round trip.
const std::string Bytes256 = [] {
    std::string b;
    for (int i = 0; i < 256; ++i)
        b += static_cast<char>(i);
    return b;
}();

// Each case holds an edge of its type: the smallint, integer and bigint limits, the largest and
// smallest positive doubles, NaN, a float third widened to double so real can hold it exactly,
// dates in years 1 and 9999, times with milliseconds. The expected field types give the mapping:
// numeric(15,2) as currency, numeric(12,6) as float, numeric(30,10) as string; unconstrained
// numeric, text, uuid, jsonb and arrays as memo; varchar and char as string, char keeping its
// padding.
INSTANTIATE_TEST_SUITE_P(
    Types, PostgresRoundTrip,
    ::testing::Values(
        TRoundTrip{"SmallintLowest", "smallint", Variant(int32_t{-32768}), ntInteger},
        TRoundTrip{"IntegerHighest", "integer", Variant(int32_t{2147483647}), ntInteger},
        TRoundTrip{"BigintLowest", "bigint", Variant(int64_t{INT64_MIN}), ntInteger},
        TRoundTrip{"BigintHighest", "bigint", Variant(int64_t{INT64_MAX}), ntInteger},
        TRoundTrip{"DoubleTenth", "double precision", Variant(0.1), ntFloat},
        TRoundTrip{"DoubleHighest", "double precision", Variant(1.7976931348623157e308), ntFloat},
        TRoundTrip{"DoubleSmallest", "double precision", Variant(4.9406564584124654e-324), ntFloat},
        TRoundTrip{"DoubleNaN", "double precision", Variant(std::nan("")), ntFloat},
        TRoundTrip{"RealThird", "real", Variant(static_cast<double>(1.0f / 3.0f)), ntFloat},
        TRoundTrip{"NumericFifteenDigits", "numeric(15,2)", Variant(9999999999999.99), ntCurrency},
        TRoundTrip{"NumericScaleSix", "numeric(12,6)", Variant(123456.123456), ntFloat},
        TRoundTrip{"NumericLongIsText", "numeric(30,10)", Variant("12345678901234567890.0123456789"),
                   ntString},
        TRoundTrip{"NumericFreeIsText", "numeric", Variant("0.1000000000000000000000000001"), ntMemo},
        TRoundTrip{"TextWithUtf8", "text", Variant("gr\xC3\xBC\xC3\x9F dich \xE2\x82\xAC"), ntMemo},
        TRoundTrip{"VarcharFullOfWideCharacters", "varchar(3)",
                   Variant("\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"), ntString},
        TRoundTrip{"CharPadded", "char(4)", Variant("ab  "), ntString},
        TRoundTrip{"BooleanTrue", "boolean", Variant(true), ntBoolean},
        TRoundTrip{"BooleanFalse", "boolean", Variant(false), ntBoolean},
        TRoundTrip{"DateFirst", "date", Variant::FromDate(host::EncodeDate(1, 1, 1)), ntDate},
        TRoundTrip{"DateLast", "date", Variant::FromDate(host::EncodeDate(9999, 12, 31)), ntDate},
        TRoundTrip{"TimeWithMilliseconds", "time", Variant::FromDate(host::EncodeTime(23, 59, 59, 999)),
                   ntTime},
        TRoundTrip{"TimestampWithMilliseconds", "timestamp",
                   Variant::FromDate(host::EncodeDate(2024, 2, 29) + host::EncodeTime(13, 45, 30, 125)),
                   ntDateTime},
        TRoundTrip{"TimestampWithTimeZone", "timestamptz",
                   Variant::FromDate(host::EncodeDate(1999, 12, 31) + host::EncodeTime(23, 0, 0, 1)),
                   ntDateTime},
        TRoundTrip{"ByteaEveryByte", "bytea", ByteArray(Bytes256), ntBlob},
        TRoundTrip{"ByteaEmpty", "bytea", ByteArray(""), ntBlob},
        TRoundTrip{"UuidAsText", "uuid", Variant("a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"), ntMemo},
        TRoundTrip{"JsonAsText", "jsonb", Variant("{\"a\": [1, 2]}"), ntMemo},
        TRoundTrip{"ArrayAsText", "int[]", Variant("{1,2,3}"), ntMemo}),
    [](const ::testing::TestParamInfo<TRoundTrip>& info) { return std::string(info.param.Name); });

TEST_F(PostgresStatementTest, AValueItsFieldTypeCannotHoldFailsTheFetchNamingTheColumn) {
    // A date of infinity has no value in the date field, so the first fetch, done by OpenRead,
    // fails; Eof stays false and the message names the column in quotes.
    ASSERT_FALSE(Sql->OpenRead("select 'infinity'::date as d"));
    EXPECT_FALSE(Sql->Eof());
    EXPECT_LT(Session->LastErrorCode(), 0);
    EXPECT_NE(Session->LastError().find("\"d\""), std::string::npos) << Session->LastError();
    // A numeric NaN has no Currency value.
    ASSERT_FALSE(Sql->OpenRead("select 'NaN'::numeric(10,2) as n"));
    EXPECT_FALSE(Sql->Eof());
    EXPECT_NE(Session->LastError().find("\"n\""), std::string::npos) << Session->LastError();
    // A value too long for a host variable is refused before anything is sent.
    Run("create table t (v smallint)");
    // 40000 is above 32767, the highest smallint the column takes, so nothing reaches t.
    EXPECT_FALSE(Sql->Execute("insert into t values (:v)", {Variant(int32_t{40000})}));
    EXPECT_EQ(Session->LastSqlState(), "22003");
    EXPECT_EQ(Count("t"), 0);
}

// Ten rows read of 1000; RecordCount must count to the end without losing the place: the next
// fetch gives 11, and five steps back give row 6.
TEST_F(PostgresStatementTest, TheCursorScrollsBackAndCountsExactlyBeforeItsEnd) {
    Run("create table t as select g as id, 'row ' || g as s from generate_series(1, 1000) g");
    Sql->SetUniDirectional(false);
    ASSERT_TRUE(Sql->OpenRead("select id, s from t order by id"));
    for (int i = 2; i <= 10; ++i)
        ASSERT_TRUE(Sql->FetchNext());
    EXPECT_EQ(Sql->GetFieldValue(Variant("ID")).AsInt64(), 10);
    EXPECT_EQ(Sql->RecordCount(), 1000);
    // The rows counted are still there to read, forwards and back.
    ASSERT_TRUE(Sql->FetchNext());
    EXPECT_EQ(Sql->GetFieldValue(Variant("ID")).AsInt64(), 11);
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(Sql->FetchPrior());
    EXPECT_EQ(Sql->GetFieldValue(Variant("S")).AsString(), "row 6");
    // rows starts at 6 because the cursor is on row 6; counting the rest on to the end reaches
    // 1000.
    int64_t rows = 6;
    while (Sql->FetchNext())
        ++rows;
    EXPECT_TRUE(Sql->Eof());
    EXPECT_EQ(rows, 1000);
    // From past the end, one step back lands on the last row.
    ASSERT_TRUE(Sql->FetchPrior());
    EXPECT_EQ(Sql->GetFieldValue(Variant("ID")).AsInt64(), 1000);
}

TEST_F(PostgresStatementTest, AnotherStatementWhileRowsStillArriveLeavesThemReadable) {
    Run("create table t as select g as id from generate_series(1, 5000) g");
    ASSERT_TRUE(Sql->OpenRead("select id from t order by id"));
    // A second statement runs on the same session while the first still has rows to read.
    auto other = NewStatement(Session.get());
    ASSERT_TRUE(other->Execute("insert into t values (0)"));
    EXPECT_EQ(Count("t"), 5001);
    // The first row, id 1, was read by OpenRead, hence both start at 1; exactly 5000 rows ending
    // at 5000 show the inserted 0 is not among them.
    int64_t last = 1, rows = 1;
    while (Sql->FetchNext()) {
        ++rows;
        last = Sql->GetFieldValue(Variant(int32_t{0})).AsInt64();
    }
    EXPECT_TRUE(Sql->Eof());
    EXPECT_EQ(rows, 5000);
    EXPECT_EQ(last, 5000);
}

TEST_F(PostgresStatementTest, AFailedFetchIsNeverTheEndOfTheRows) {
    Sql->SetUniDirectional(false);
    // 10 / (5 - g) gives 2, 3, 5 and 10 for g = 1 to 4, then divides by zero at g = 5: four rows,
    // then a failed fetch with Eof still false.
    ASSERT_TRUE(Sql->OpenRead("select 10 / (5 - g) from generate_series(1, 10) g"));
    int rows = 1;
    while (Sql->FetchNext())
        ++rows;
    EXPECT_EQ(rows, 4);
    EXPECT_FALSE(Sql->Eof());
    EXPECT_EQ(Session->LastSqlState(), "22012");
    // Reading on reports it again, and the rows read stay readable.
    EXPECT_FALSE(Sql->FetchNext());
    EXPECT_FALSE(Sql->Eof());
    EXPECT_EQ(Session->LastSqlState(), "22012");
    // One step back from row 4 is row 3, where g = 3 gives 10 / 2 = 5.
    ASSERT_TRUE(Sql->FetchPrior());
    EXPECT_EQ(Sql->GetFieldValue(Variant(int32_t{0})).AsInt64(), 10 / (5 - 3));
    // The count of a failed result is no number of rows.
    EXPECT_THROW(Sql->RecordCount(), ELumraException);
}

TEST_F(PostgresStatementTest, AForwardScanKeepsOnlyTheRowAtTheCursor) {
    Run("create table t as select g as id from generate_series(1, 3000) g");
    Sql->SetUniDirectional(true);
    ASSERT_TRUE(Sql->Open("select id from t order by id", {}, true));
    ASSERT_TRUE(Sql->FetchFirstForward());
    int64_t sum = Sql->GetFieldValue(Variant(int32_t{0})).AsInt64();
    while (Sql->FetchNext())
        sum += Sql->GetFieldValue(Variant(int32_t{0})).AsInt64();
    // The sum shows every id from 1 to 3000 was read once: 3000 * 3001 / 2 = 4501500.
    EXPECT_EQ(sum, 3000 * 3001 / 2);
    EXPECT_FALSE(Sql->FetchFirst()); // the rows before are gone
}

TEST_F(PostgresStatementTest, ExecuteReportsTheRowsItChangedAndRefusesAQuery) {
    Run("create table t (id int)");
    ASSERT_TRUE(Sql->Execute("insert into t select generate_series(1, 7)"));
    EXPECT_EQ(Sql->RowsProcessed(), 7);
    // Of ids 1 to 7, only 5, 6 and 7 are above 4: three rows.
    ASSERT_TRUE(Sql->Execute("update t set id = id + 1 where id > :n", {Variant(int32_t{4})}));
    EXPECT_EQ(Sql->RowsProcessed(), 3);
    // Execute takes one statement that returns no rows: a query and a text of two statements are
    // both refused.
    EXPECT_FALSE(Sql->Execute("select * from t"));
    EXPECT_FALSE(Sql->Execute("select 1; select 2"));
    EXPECT_LT(Session->LastErrorCode(), 0);
    // Text without a statement runs nothing and says so.
    EXPECT_FALSE(Sql->Execute(" -- nothing\n /* at all */ ;"));
    EXPECT_NE(Session->LastError().find("no statement"), std::string::npos) << Session->LastError();
}

TEST_F(PostgresStatementTest, AReadOnlyCursorDoesNotRunAChange) {
    Run("create table t (id int)");
    // OpenRead refuses a change even with RETURNING, and t stays empty; OpenWrite runs it, and its
    // two returned rows are counted.
    EXPECT_FALSE(Sql->OpenRead("insert into t values (1) returning id"));
    EXPECT_EQ(Count("t"), 0);
    ASSERT_TRUE(Sql->OpenWrite("insert into t values (1), (2) returning id"));
    EXPECT_EQ(Sql->RecordCount(), 2);
    EXPECT_EQ(Count("t"), 2);
}

} // namespace
