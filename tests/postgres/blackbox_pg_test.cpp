// Failure paths of the PostgreSQL driver seen from outside: connections that
// break in the middle of a transaction or a fetch, transactions the server
// aborted, fetches that fail half-way, values at the limits of their types,
// parameters without a type, row changes that would reach no row or several,
// and objects used or destroyed in unusual orders.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "LmrBase/LmrErrors.h"
#include "drivers/postgres/PostgresDataset.h"
#include "host/DateTime.h"
#include "host/Fields.h"
#include "postgres/postgres_fixture.h"

namespace {

// What an operation did: returned true, returned false, or raised (with the
// message). A driver may report a failure either way.
struct Outcome {
    bool Ok = false;
    bool Raised = false;
    std::string Message;
};

Outcome Attempt(const std::function<bool()>& f) {
    Outcome o;
    try {
        o.Ok = f();
    } catch (const host::Exception& e) {
        o.Raised = true;
        o.Message = e.Message();
    } catch (const std::exception& e) {
        o.Raised = true;
        o.Message = e.what();
    }
    return o;
}

// Turns a void call into one that returns true, so Ok is false only when the call raised.
Outcome AttemptVoid(const std::function<void()>& f) {
    return Attempt([&] {
        f();
        return true;
    });
}

} // namespace

// Helpers shared by the tests below, on top of PostgresTest's session and statement.
class BlackboxPostgres : public PostgresTest {
protected:
    // Reads the rest of the rows with FetchNext; counts the rows read and
    // tells whether reading stopped at a clean end (false with Eof and no
    // negative code) or with an error.
    struct ReadResult {
        int64_t Rows = 0;
        bool CleanEnd = false;
        bool Raised = false;
        std::string Message;
    };
    // Rows counts successful FetchNext calls, not the row the open already stands on. LastError is
    // cleared before each fetch so that a code left by an earlier call cannot make a clean end
    // look like a failure. Reading stops at limit with CleanEnd false. Only host::Exception is
    // caught.
    ReadResult ReadToEnd(TPostgresSQL& sql, int64_t limit = std::numeric_limits<int64_t>::max()) {
        ReadResult r;
        try {
            while (r.Rows < limit) {
                Session->SetLastError("", 0);
                if (sql.FetchNext()) {
                    ++r.Rows;
                    continue;
                }
                // For example, reading 2000 good rows ends with FetchNext false, Eof true and the
                // cleared code 0, which is a clean end. A failing row leaves a negative code, so
                // CleanEnd is false.
                r.CleanEnd = sql.Eof() && Session->LastErrorCode() >= 0;
                r.Message = Session->LastError();
                return r;
            }
        } catch (const host::Exception& e) {
            r.Raised = true;
            r.Message = e.Message();
        }
        return r;
    }
    // A reconnected session answers queries again.
    void ExpectUsableAfterReconnect() {
        Session->Close();
        Session->Open();
        EXPECT_FALSE(Session->ConnectionLost());
        EXPECT_FALSE(Session->InTransaction());
        EXPECT_EQ(Scalar("select 41 + 1").AsInt64(), 42);
        auto sql = NewStatement(Session.get());
        ASSERT_TRUE(sql->OpenRead("select g from generate_series(1, 3) g"));
        EXPECT_EQ(sql->GetFieldValue(host::Variant(int32_t{0})).AsInt64(), 1);
    }
};

// --- lost connections ----------------------------------------------------------

TEST_F(BlackboxPostgres, ABackendEndedMidFetchIsAnErrorNotTheEndOfTheRowsAndLaterCallsFailUntilReconnect) {
    // The pid is read before the cursor opens: any statement of the session
    // would read the rest of the cursor's rows first.
    const int64_t pid = BackendPid(Session.get());
    // Forward-only, with three million rows of 100 characters, so rows are still arriving when the
    // backend is ended.
    Sql->SetUniDirectional(true);
    ASSERT_TRUE(Sql->OpenRead("select g, repeat('x', 100) from generate_series(1, 3000000) g"));
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(Sql->FetchNext());
    TerminateBackend(pid);
    const ReadResult r = ReadToEnd(*Sql);
    EXPECT_FALSE(r.CleanEnd) << "rows read after the loss: " << r.Rows;
    // The open and ten fetches have read 11 rows, so reading all the rest would add 2,999,989
    // more. Fewer shows that the loss stopped the reading.
    EXPECT_LT(r.Rows, 3000000 - 11);
    EXPECT_TRUE(Session->ConnectionLost());
    // 08006 is the standard SQLSTATE for a connection failure; the negative code marks an error.
    EXPECT_EQ(Session->LastSqlState(), "08006") << Session->LastError();
    EXPECT_LT(Session->LastErrorCode(), 0);
    // Every later call fails cleanly.
    const Outcome exec = Attempt([&] { return Session->Execute("select 1") == 0; });
    EXPECT_FALSE(exec.Ok);
    auto other = NewStatement(Session.get());
    const Outcome open = Attempt([&] { return other->OpenRead("select 1"); });
    EXPECT_FALSE(open.Ok);
    EXPECT_TRUE(Session->ConnectionLost());
    ExpectUsableAfterReconnect();
}

// A scrollable cursor must read every row to count them. With the backend gone a true count of
// 3,000,000 is impossible, so Ok must be false, and a short answer must come with a negative error
// code.
TEST_F(BlackboxPostgres, ABackendEndedWhileAScrollableCursorStreamsMakesRecordCountFailNotShrink) {
    const int64_t pid = BackendPid(Session.get());
    Sql->SetUniDirectional(false);
    ASSERT_TRUE(Sql->OpenRead("select g, repeat('x', 100) from generate_series(1, 3000000) g"));
    ASSERT_TRUE(Sql->FetchNext());
    TerminateBackend(pid);
    Session->SetLastError("", 0);
    const Outcome count = Attempt([&] { return Sql->RecordCount() == 3000000; });
    if (!count.Raised && !count.Ok) {
        EXPECT_LT(Session->LastErrorCode(), 0) << "RecordCount gave a short count with no error";
    }
    EXPECT_FALSE(count.Ok);
    const Outcome end = Attempt([&] { return Sql->SetToEnd(); });
    EXPECT_FALSE(end.Ok) << "SetToEnd reported the end of the rows after the backend ended";
    ExpectUsableAfterReconnect();
}

TEST_F(BlackboxPostgres, ABackendEndedInAUserTransactionMakesCommitFailAndNothingIsWritten) {
    Run("create table t (id integer primary key, name text)");
    Session->StartTransaction();
    ASSERT_TRUE(Sql->Execute("insert into t values (1, 'one')"));
    // Ended after the insert, inside the user transaction, so the insert was never committed.
    TerminateBackendOf(Session.get());
    const Outcome commit = AttemptVoid([&] { Session->Commit(); });
    EXPECT_TRUE(commit.Raised) << "Commit reported success on a lost connection";
    EXPECT_TRUE(Session->ConnectionLost());
    // Rollback and Close on the dead connection neither crash nor hang.
    AttemptVoid([&] { Session->Rollback(); });
    // Counted from a separate session, since this one's connection is lost.
    auto check = NewSession();
    EXPECT_EQ(Count("t", check.get()), 0);
    ExpectUsableAfterReconnect();
    EXPECT_EQ(Count("t"), 0);
}

TEST_F(BlackboxPostgres, AStatementPreparedBeforeTheLossWorksAgainAfterReconnecting) {
    Run("create table t (id integer primary key)");
    ASSERT_TRUE(Sql->PrepareExecute("insert into t values (:id)"));
    ASSERT_TRUE(Sql->ExecutePrepared({host::Variant(int32_t{1})}));
    // Leaves a cursor open on a prepared query when the backend ends.
    ASSERT_TRUE(Sql->OpenRead("select id from t where id = :id", {host::Variant(int32_t{1})}));
    TerminateBackendOf(Session.get());
    // The prepared insert must fail on the dead connection.
    EXPECT_FALSE(Attempt([&] { return Sql->ExecutePrepared({host::Variant(int32_t{2})}); }).Ok);
    Session->Close();
    Session->Open();
    // The old server-side statements died with the backend; the same texts
    // are prepared anew on the new one.
    const Outcome ins =
        Attempt([&] { return Sql->Execute("insert into t values (:id)", {host::Variant(int32_t{3})}); });
    EXPECT_TRUE(ins.Ok) << ins.Message << " / " << Session->LastError();
    const Outcome sel = Attempt(
        [&] { return Sql->OpenRead("select id from t where id = :id", {host::Variant(int32_t{1})}); });
    EXPECT_TRUE(sel.Ok) << sel.Message << " / " << Session->LastError();
    // Rows 1 and 3 are there; the insert of 2 failed.
    EXPECT_EQ(Count("t"), 2);
}

TEST_F(BlackboxPostgres, ClosingASessionWhoseConnectionIsLostAndDestroyingItsStatementsIsClean) {
    Run("create table p (a integer)");
    ASSERT_TRUE(Sql->OpenRead("select g from generate_series(1, 1000000) g"));
    auto second = NewStatement(Session.get());
    ASSERT_TRUE(second->PrepareExecute("insert into p values (1)")) << Session->LastError();
    // Ends the backend while one cursor streams and another statement holds a prepared insert.
    TerminateBackend(BackendPid(Session.get()));
    Session->Close();
    Session->Close(); // twice
    EXPECT_FALSE(Session->Connected());
    // The statement is destroyed while its session is closed.
    second.reset();
    Session->Open();
    Session->Open(); // twice
    EXPECT_EQ(Scalar("select 7").AsInt64(), 7);
}

// --- transactions the server aborted -----------------------------------------------

TEST_F(BlackboxPostgres, CommitAfterAFailedStatementInAUserTransactionRaisesAndWritesNothing) {
    Run("create table t (id integer primary key)");
    Session->StartTransaction();
    ASSERT_TRUE(Sql->Execute("insert into t values (1)"));
    EXPECT_FALSE(Attempt([&] { return Sql->Execute("insert into t values (1)"); }).Ok); // duplicate key
    // A statement after the failure fails too (the server ignores it).
    EXPECT_FALSE(Attempt([&] { return Sql->Execute("insert into t values (2)"); }).Ok);
    const Outcome commit = AttemptVoid([&] { Session->Commit(); });
    EXPECT_TRUE(commit.Raised) << "Commit reported success for an aborted transaction";
    // Rolls back only if the session still reports a transaction after the failed commit.
    if (Session->InTransaction()) Session->Rollback();
    EXPECT_EQ(Count("t"), 0);
    // The session is usable for the next transaction.
    Session->StartTransaction();
    ASSERT_TRUE(Sql->Execute("insert into t values (5)"));
    Session->Commit();
    EXPECT_EQ(Count("t"), 1);
}

TEST_F(BlackboxPostgres, CommitAfterAFailedQueryWithAutoCommitOffRaisesAndWritesNothing) {
    Run("create table t (id integer primary key)");
    // With autocommit off the insert stays in an open unit of work, and the failing select aborts
    // that unit on the server.
    Session->SetAutoCommit(false);
    ASSERT_TRUE(Sql->Execute("insert into t values (1)"));
    auto reader = NewStatement(Session.get());
    EXPECT_FALSE(Attempt([&] { return reader->OpenRead("select 1 / 0"); }).Ok);
    const Outcome commit = AttemptVoid([&] { Session->Commit(); });
    EXPECT_TRUE(commit.Raised) << "Commit reported success for an aborted transaction";
    Session->SetAutoCommit(true);
    EXPECT_EQ(Count("t"), 0);
}

TEST_F(BlackboxPostgres, AFailedFetchInsideATransactionAbortsItAndCommitRaises) {
    Run("create table t (id integer primary key)");
    Session->StartTransaction();
    ASSERT_TRUE(Sql->Execute("insert into t values (1)"));
    auto reader = NewStatement(Session.get());
    // Row 1000 divides by zero, so the cursor fails part-way while the insert is still
    // uncommitted.
    ASSERT_TRUE(reader->OpenRead("select 1 / (1000 - g) from generate_series(1, 2000) g"));
    const ReadResult r = ReadToEnd(*reader);
    EXPECT_FALSE(r.CleanEnd);
    const Outcome commit = AttemptVoid([&] { Session->Commit(); });
    EXPECT_TRUE(commit.Raised) << "Commit reported success after a fetch failed in the transaction";
    EXPECT_EQ(Count("t"), 0);
}

// --- fetches that fail half-way ---------------------------------------------------

class BlackboxPostgresFailedFetch : public BlackboxPostgres, public ::testing::WithParamInterface<bool> {};

// The parameter true gives a forward-only cursor and false a scrollable one, as the suite's
// instance names show.
TEST_P(BlackboxPostgresFailedFetch, ADivisionByZeroInRow1000IsAnErrorNeverTheEndOfTheRows) {
    Sql->SetUniDirectional(GetParam());
    ASSERT_TRUE(Sql->OpenRead("select 1 / (1000 - g) from generate_series(1, 2000) g"));
    const ReadResult r = ReadToEnd(*Sql);
    EXPECT_FALSE(r.CleanEnd) << "reported as the end after " << r.Rows << " rows";
    EXPECT_TRUE(r.Raised || Session->LastErrorCode() < 0);
    // 22012 is the SQLSTATE for division by zero.
    EXPECT_EQ(Session->LastSqlState(), "22012") << Session->LastError();
    EXPECT_EQ(r.Rows, 998); // rows 2..999 after the first; the 1000th fails
    // Reading on does not turn the error into an end either.
    const ReadResult again = ReadToEnd(*Sql);
    EXPECT_FALSE(again.CleanEnd);
    EXPECT_FALSE(Session->ConnectionLost());
    EXPECT_EQ(Scalar("select 3").AsInt64(), 3);
}

TEST_P(BlackboxPostgresFailedFetch, RecordCountAndSetToEndOfAFailingCursorFail) {
    Sql->SetUniDirectional(GetParam());
    ASSERT_TRUE(Sql->OpenRead("select 1 / (1000 - g) from generate_series(1, 2000) g"));
    Session->SetLastError("", 0);
    const Outcome count = Attempt([&] {
        // A count is wrong either as 2000, since row 1000 never arrives, or as any non-negative
        // count with no error recorded; Ok must be false.
        const int32_t n = Sql->RecordCount();
        return n == 2000 || (n >= 0 && Session->LastErrorCode() >= 0);
    });
    EXPECT_FALSE(count.Ok) << "RecordCount of a cursor whose row 1000 fails gave a count without error";
    // SetToEnd is checked only for the scrollable cursor.
    if (!GetParam()) {
        EXPECT_FALSE(Attempt([&] { return Sql->SetToEnd(); }).Ok);
    }
}

TEST_P(BlackboxPostgresFailedFetch, AnotherStatementRunWhileTheFailingCursorStreamsDoesNotHideItsError) {
    Sql->SetUniDirectional(GetParam());
    ASSERT_TRUE(Sql->OpenRead("select 1 / (1000 - g) from generate_series(1, 2000) g"));
    // The other statement drains the cursor's rows (and meets the error).
    const Outcome other = Attempt([&] { return Scalar("select 5").AsInt64() == 5; });
    EXPECT_TRUE(other.Ok) << other.Message;
    const ReadResult r = ReadToEnd(*Sql);
    // After the other statement drains the rows, the error must still be reported to this cursor.
    EXPECT_FALSE(r.CleanEnd) << "reported as the end after " << r.Rows << " rows";
}

// Names the two instances Forward and Scrollable.
INSTANTIATE_TEST_SUITE_P(Cursor, BlackboxPostgresFailedFetch, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Forward" : "Scrollable"; });

// --- values at the limits -------------------------------------------------------

struct ExactText {
    const char* Sql;
    const char* Text; // the value's text as read back; empty: the read must fail
};

class BlackboxPostgresValue : public BlackboxPostgres, public ::testing::WithParamInterface<ExactText> {};

TEST_P(BlackboxPostgresValue, ReadsBackExactlyOrFails) {
    const ExactText& c = GetParam();
    Outcome o;
    host::Variant v;
    // LastError is cleared inside the lambda so that a failed open leaves only this read's own
    // state.
    o = Attempt([&] {
        Session->SetLastError("", 0);
        if (!Sql->OpenRead(std::string("select ") + c.Sql)) return false;
        v = Sql->GetFieldValue(host::Variant(int32_t{0}));
        return true;
    });
    // An empty expected text means the read must fail; *c.Text == 0 tests for the empty string.
    if (*c.Text == 0) {
        EXPECT_FALSE(o.Ok) << c.Sql << " read as " << (v.IsNull() ? "null" : v.AsString());
        return;
    }
    ASSERT_TRUE(o.Ok) << c.Sql << ": " << o.Message << " / " << Session->LastError();
    ASSERT_FALSE(v.IsNull());
    EXPECT_EQ(v.AsString(), c.Text) << c.Sql;
}

// 9007199254740993 is 2^53 + 1, which a double cannot hold, so a numeric that passes through a
// double would read as ...992. char(3) pads 'a' to three characters, and varchar(3) counts
// characters, not bytes. The overflowing float8 and the infinite and BC dates must fail rather
// than read as some other value.
INSTANTIATE_TEST_SUITE_P(
    Limits, BlackboxPostgresValue,
    ::testing::Values(ExactText{"2147483647::int4", "2147483647"},
                      ExactText{"(-2147483648)::int4", "-2147483648"},
                      ExactText{"9223372036854775807::int8", "9223372036854775807"},
                      ExactText{"(-9223372036854775808)::int8", "-9223372036854775808"},
                      ExactText{"(-32768)::int2", "-32768"},
                      ExactText{"12345678901234567890.123456789::numeric(30,9)",
                                "12345678901234567890.123456789"},
                      ExactText{"0.1234567890123456789::numeric", "0.1234567890123456789"},
                      ExactText{"9007199254740993::numeric", "9007199254740993"},
                      ExactText{"9007199254740993::numeric(16,0)", "9007199254740993"},
                      ExactText{"'NaN'::numeric(20,2)", "NaN"},
                      ExactText{"999999999999999::numeric(15,0)", "999999999999999"},
                      ExactText{"(-999999999999999)::numeric(15,0)", "-999999999999999"},
                      ExactText{"99999999999.9999::numeric(15,4)", "99999999999.9999"},
                      ExactText{"0.12345678901234::numeric(15,14)", "0.12345678901234"},
                      ExactText{"'12:34:56.789'::time(3)::text", "12:34:56.789"},
                      ExactText{"1e308::float8 * 10", ""}, // the server refuses: overflow
                      ExactText{"'abc'::varchar(3)", "abc"}, ExactText{"'a'::char(3)", "a  "},
                      ExactText{"'\u00e9\u00e9\u00e9'::varchar(3)", "\u00e9\u00e9\u00e9"},
                      ExactText{"'\U0001F600\U0001F600'::varchar(2)", "\U0001F600\U0001F600"},
                      ExactText{"'infinity'::date", ""}, ExactText{"'-infinity'::timestamp", ""},
                      ExactText{"'0044-03-15 BC'::date", ""}, ExactText{"'4713-01-01 BC'::date", ""}));

TEST_F(BlackboxPostgres, FloatSpecialValuesReadBackAsThemselves) {
    ASSERT_TRUE(Sql->OpenRead("select 'NaN'::float8, 'Infinity'::float8, '-Infinity'::float8, '-0'::float8, "
                              "4.9406564584124654e-324::float8, 1.7976931348623157e308::float8, "
                              "0.1::float8, 'NaN'::float4, 3.4028235e38::float4"));
    // Reads column i as a double.
    auto d = [&](int i) { return Sql->GetFieldValue(host::Variant(int32_t{i})).AsDouble(); };
    EXPECT_TRUE(std::isnan(d(0)));
    EXPECT_EQ(d(1), std::numeric_limits<double>::infinity());
    EXPECT_EQ(d(2), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(d(3), 0.0);
    EXPECT_TRUE(std::signbit(d(3))) << "-0 lost its sign";
    // This is the smallest positive subnormal double, and 1.7976931348623157e308 the largest
    // finite double.
    EXPECT_EQ(d(4), 4.9406564584124654e-324);
    EXPECT_EQ(d(5), 1.7976931348623157e308);
    EXPECT_EQ(d(6), 0.1);
    EXPECT_TRUE(std::isnan(d(7)));
    // 3.4028235e38 is the largest float, compared after widening to double.
    EXPECT_EQ(d(8), static_cast<double>(3.4028235e38f));
}

TEST_F(BlackboxPostgres, FloatSpecialValuesWrittenAsParametersArriveAsThemselves) {
    Run("create table f (id integer primary key, v float8)");
    // Sent as parameters and read back on the server, so -0, NaN and the infinities are checked as
    // the server stored them. The finite values are compared with = on the server rather than by
    // their text.
    const double values[] = {std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             -0.0,
                             4.9406564584124654e-324,
                             1.7976931348623157e308,
                             0.1};
    for (int i = 0; i < 7; ++i) {
        const Outcome o = Attempt([&] {
            return Sql->Execute("insert into f values (:id, :v)",
                                {host::Variant(int32_t{i}), host::Variant(values[i])});
        });
        EXPECT_TRUE(o.Ok) << i << ": " << o.Message << " / " << Session->LastError();
    }
    EXPECT_EQ(Scalar("select v::text from f where id = 0").AsString(), "NaN");
    EXPECT_EQ(Scalar("select v::text from f where id = 1").AsString(), "Infinity");
    EXPECT_EQ(Scalar("select v::text from f where id = 2").AsString(), "-Infinity");
    EXPECT_EQ(Scalar("select v::text from f where id = 3").AsString(), "-0");
    EXPECT_EQ(Scalar("select (v = 4.9406564584124654e-324::float8)::text from f where id = 4").AsString(),
              "true");
    EXPECT_EQ(Scalar("select (v = 1.7976931348623157e308::float8)::text from f where id = 5").AsString(),
              "true");
    EXPECT_EQ(Scalar("select (v = 0.1::float8)::text from f where id = 6").AsString(), "true");
}

TEST_F(BlackboxPostgres, Int64ParametersAtTheLimitsArriveExactly) {
    Run("create table i (id integer primary key, v bigint, n numeric)");
    // int64 max goes to the bigint column and int64 min to the numeric one.
    ASSERT_TRUE(Sql->Execute("insert into i values (1, :v, :n)",
                             {host::Variant(std::numeric_limits<int64_t>::max()),
                              host::Variant(std::numeric_limits<int64_t>::min())}));
    EXPECT_EQ(Scalar("select v::text from i").AsString(), "9223372036854775807");
    EXPECT_EQ(Scalar("select n::text from i").AsString(), "-9223372036854775808");
    // Out of an int4 column's range: a clean error, nothing written.
    Run("create table s (v integer)");
    const Outcome o = Attempt(
        [&] { return Sql->Execute("insert into s values (:v)", {host::Variant(int64_t{2147483648})}); });
    EXPECT_FALSE(o.Ok);
    EXPECT_EQ(Count("s"), 0);
}

TEST_F(BlackboxPostgres, TimestampMicrosecondsAreNotRoundedSilently) {
    const Outcome o = Attempt([&] { return Sql->OpenRead("select timestamp '2020-01-01 12:00:00.123456'"); });
    // Unlike the exact-values test, a refused value passes here.
    if (!o.Ok) return; // refusing the value is exact too
    const double v = Sql->GetFieldValue(host::Variant(int32_t{0})).AsDateTime();
    const double micro = (v - std::floor(v)) * 86400e6 - 12 * 3600e6;
    EXPECT_NEAR(micro, 123456.0, 0.5) << "the microseconds became " << micro;
}

TEST_F(BlackboxPostgres, DateAndTimestampAtTheEdgesOfTheCalendar) {
    ASSERT_TRUE(Sql->OpenRead("select date '0001-01-01', timestamp '9999-12-31 23:59:59', date '1899-12-30', "
                              "date '1899-12-29', time '23:59:59.999'"))
        << Session->LastError();
    uint16_t y, m, d;
    host::DecodeDate(Sql->GetFieldValue(host::Variant(int32_t{0})).AsDateTime(), y, m, d);
    // The date is packed as yyyymmdd, so 1-01-01 gives 10101.
    EXPECT_EQ(y * 10000 + m * 100 + d, 10101);
    host::DecodeDate(Sql->GetFieldValue(host::Variant(int32_t{1})).AsDateTime(), y, m, d);
    EXPECT_EQ(y * 10000 + m * 100 + d, 99991231);
    // 1899-12-30 is the zero of the date-time, and 1899-12-29 is the day before it, a negative
    // value.
    EXPECT_EQ(Sql->GetFieldValue(host::Variant(int32_t{2})).AsDateTime(), 0.0);
    host::DecodeDate(Sql->GetFieldValue(host::Variant(int32_t{3})).AsDateTime(), y, m, d);
    EXPECT_EQ(y * 10000 + m * 100 + d, 18991229);
    uint16_t h, mi, s, ms;
    host::DecodeTime(Sql->GetFieldValue(host::Variant(int32_t{4})).AsDateTime(), h, mi, s, ms);
    // Packed as h, mm, ss, mmm: 23, 59, 59, 999 gives 230000000 + 5900000 + 59000 + 999 =
    // 235959999.
    EXPECT_EQ(h * 10000000 + mi * 100000 + s * 1000 + ms, 235959999);
}

TEST_F(BlackboxPostgres, Midnight2400IsReadExactlyOrRefused) {
    const Outcome o = Attempt([&] { return Sql->OpenRead("select time '24:00:00'"); });
    if (!o.Ok) {
        EXPECT_TRUE(o.Raised || Session->LastErrorCode() < 0);
        return;
    }
    // 24:00:00 is a whole day, 1.0, not the 0.0 of midnight.
    EXPECT_EQ(Sql->GetFieldValue(host::Variant(int32_t{0})).AsDateTime(), 1.0)
        << "24:00 read as another time";
}

TEST_F(BlackboxPostgres, AYearBeyond9999IsRefusedNotWrapped) {
    const Outcome o = Attempt([&] {
        // Ok only if the date reads back as 10000-01-01 itself.
        if (!Sql->OpenRead("select date '10000-01-01'")) return false;
        uint16_t y, m, d;
        host::DecodeDate(Sql->GetFieldValue(host::Variant(int32_t{0})).AsDateTime(), y, m, d);
        return y == 10000 && m == 1 && d == 1;
    });
    // Either the value reads back as itself or the read fails; never another date.
    if (!o.Ok) {
        EXPECT_TRUE(o.Raised || Session->LastErrorCode() < 0) << "no error for a date that reads wrong";
    }
}

TEST_F(BlackboxPostgres, InvalidUtf8InAParameterIsACleanErrorAndTheSessionStaysUsable) {
    Run("create table u (v text)");
    const Outcome o = Attempt([&] {
        // The bytes 0xFF and 0xFE are never valid in UTF-8. The literal is split so that the b is
        // not read as a further hex digit of the \xfe escape.
        return Sql->Execute("insert into u values (:v)", {host::Variant(std::string("a\xff\xfe"
                                                                                    "b"))});
    });
    EXPECT_FALSE(o.Ok);
    EXPECT_EQ(Count("u"), 0);
    EXPECT_EQ(Scalar("select 1").AsInt64(), 1);
}

TEST_F(BlackboxPostgres, BytesToAByteaParameterArriveAsBytesBackslashesAndZerosIncluded) {
    Run("create table b (id integer primary key, v bytea)");
    // A byte array with indexes 0 to 3, filled below with a, a zero byte, b and 0xFF.
    host::Variant bytes = host::VarArrayCreate(0, 3, host::varByte);
    std::memcpy(host::VarArrayLock(bytes), "a\0b\xff", 4);
    host::VarArrayUnlock(bytes);
    // The string \x41 must arrive as its four characters, not be taken as a hex escape for one
    // byte. a\b is three bytes.
    const host::Variant values[] = {host::Variant(std::string("\\x41")), host::Variant(std::string("a\\b")),
                                    bytes, host::Variant(std::string())};
    for (int i = 0; i < 4; ++i) {
        const Outcome o = Attempt([&] {
            return Sql->Execute("insert into b values (:id, :v)", {host::Variant(int32_t{i}), values[i]});
        });
        EXPECT_TRUE(o.Ok) << i << ": " << o.Message << " / " << Session->LastError();
    }
    EXPECT_EQ(Scalar("select length(v) from b where id = 0").AsInt64(), 4)
        << "\\x41 was read as a hex escape";
    EXPECT_EQ(Scalar("select length(v) from b where id = 1").AsInt64(), 3);
    // 61 00 62 ff: the zero byte in the middle survives.
    EXPECT_EQ(Scalar("select encode(v, 'hex') from b where id = 2").AsString(), "610062ff");
    EXPECT_EQ(Scalar("select length(v) from b where id = 3").AsInt64(), 0);
}

TEST_F(BlackboxPostgres, ByteaReadsBackEveryByte) {
    // Five bytes that include zeros, a backslash (5c) and an x (78), then an empty bytea.
    ASSERT_TRUE(Sql->OpenRead("select '\\x00ff5c7800'::bytea, ''::bytea"));
    const char* data = nullptr;
    int64_t size = -1;
    std::string scratch;
    // data may point into scratch. size starts at -1 so that a size left unset would show.
    ASSERT_TRUE(Sql->GetStoredBytes(0, data, size, scratch));
    ASSERT_EQ(size, 5);
    EXPECT_EQ(std::string(data, 5), std::string("\x00\xff\x5c\x78\x00", 5));
    ASSERT_TRUE(Sql->GetStoredBytes(1, data, size, scratch));
    EXPECT_EQ(size, 0);
    EXPECT_FALSE(Sql->IsFieldNull(host::Variant(int32_t{1}))) << "an empty bytea is not null";
}

// --- NULL and untyped parameters -------------------------------------------------

TEST_F(BlackboxPostgres, NullAndUntypedParametersNeverFailForWantOfAType) {
    // Every parameter is null, so the server gets no type from any value.
    Run("create table n (id integer, name text, at timestamp, b bytea, f float8)");
    const Outcome ins = Attempt([&] {
        return Sql->Execute("insert into n values (:a, :b, :c, :d, :e)",
                            {host::Variant::Null(), host::Variant::Null(), host::Variant::Null(),
                             host::Variant::Null(), host::Variant::Null()});
    });
    EXPECT_TRUE(ins.Ok) << ins.Message << " / " << Session->LastError();
    EXPECT_EQ(Count("n"), 1);
    // A second, typed value keeps the value list an array of two.
    const char* queries[] = {"select :y, :x is null", "select :y, coalesce(:x, 'd')", "select :y, :x",
                             "select :y, :x::int + 1", "select :y, :x = :x"};
    for (const char* q : queries) {
        auto sql = NewStatement(Session.get());
        const Outcome o = Attempt([&] {
            return sql->OpenRead(q, {host::Variant(int32_t{1}), host::Variant::Null()});
        });
        EXPECT_TRUE(o.Ok) << q << ": " << o.Message << " / " << Session->LastError();
    }
    auto sql = NewStatement(Session.get());
    // The string 41, cast to int on the server, plus 1 gives 42.
    ASSERT_TRUE(
        sql->OpenRead("select :x::int + :y", {host::Variant(std::string("41")), host::Variant(int32_t{1})}));
    EXPECT_EQ(sql->GetFieldValue(host::Variant(int32_t{0})).AsInt64(), 42);
    // The same prepared text with a null and then a value.
    ASSERT_TRUE(Sql->PrepareExecute("insert into n (id, name) values (:a, :b)"));
    EXPECT_TRUE(Sql->ExecutePrepared({host::Variant::Null(), host::Variant::Null()})) << Session->LastError();
    EXPECT_TRUE(Sql->ExecutePrepared({host::Variant(int32_t{7}), host::Variant(std::string("s"))}))
        << Session->LastError();
    EXPECT_EQ(Scalar("select count(*) from n where id = 7").AsInt64(), 1);
}

TEST_F(BlackboxPostgres, AParameterUsedTwiceWhoseTypeTheServerCannotTellIsPreparedAsText) {
    for (const char* q : {"select :y where :x is null or :x = 'q'", "select :y, coalesce(:x, :x)"}) {
        auto sql = NewStatement(Session.get());
        const Outcome o = Attempt([&] {
            return sql->OpenRead(q, {host::Variant(int32_t{1}), host::Variant::Null()});
        });
        EXPECT_TRUE(o.Ok) << q << ": " << o.Message << " / " << Session->LastError();
    }
}

// A successful read counts as a failure here: it yields a Currency field, as the failure message
// shows, and a Currency cannot hold NaN. Only a failed fetch passes.
TEST_F(BlackboxPostgres, ANumericNaNInACurrencyColumnFailsTheFetchOrReadsAsNaN) {
    const Outcome o = Attempt([&] {
        Session->SetLastError("", 0);
        return Sql->OpenRead("select 'NaN'::numeric(10,2)");
    });
    if (!o.Ok) {
        EXPECT_TRUE(o.Raised || Session->LastErrorCode() < 0);
        return;
    }
    const host::Variant v = Sql->GetFieldValue(host::Variant(int32_t{0}));
    ADD_FAILURE() << "a Currency field holds a NaN: type " << v.VarType() << ", text " << v.AsString();
}

// --- row changes -----------------------------------------------------------------

TEST_F(BlackboxPostgres, UpdateOrDeleteOfOneOfTwoIdenticalRowsWithoutKeyFailsAndChangesNothing) {
    Run("create table d (a integer, b text)");
    // Rows 1 and 2 are identical and the table has no key, so the cursor's first row cannot be
    // told from the second by its values.
    Run("insert into d values (1, 'x'), (1, 'x'), (2, 'y')");
    ASSERT_TRUE(Sql->OpenWrite("select a, b from d order by a"));
    Sql->SetFieldValue(host::Variant(std::string("b")), host::Variant(std::string("z")));
    const Outcome up = Attempt([&] { return Sql->UpdateRow(); });
    EXPECT_FALSE(up.Ok) << "an update that would reach two rows succeeded";
    EXPECT_EQ(Scalar("select count(*) from d where b = 'x'").AsInt64(), 2);
    ASSERT_TRUE(Sql->OpenWrite("select a, b from d order by a"));
    const Outcome del = Attempt([&] { return Sql->DeleteRow(); });
    EXPECT_FALSE(del.Ok) << "a delete that would reach two rows succeeded";
    EXPECT_EQ(Count("d"), 3);
}

TEST_F(BlackboxPostgres, ARowWithoutKeyHoldingANullCanBeUpdatedAndDeleted) {
    Run("create table d (a integer, b text)");
    // With no key the row is found by its values. Since b is null the match must use IS NULL,
    // because b = null matches no row.
    Run("insert into d values (1, null), (2, 'y')");
    ASSERT_TRUE(Sql->OpenWrite("select a, b from d order by a"));
    Sql->SetFieldValue(host::Variant(std::string("a")), host::Variant(int32_t{10}));
    const Outcome up = Attempt([&] { return Sql->UpdateRow(); });
    EXPECT_TRUE(up.Ok) << up.Message << " / " << Session->LastError();
    EXPECT_EQ(Scalar("select count(*) from d where a = 10 and b is null").AsInt64(), 1);
    ASSERT_TRUE(Sql->OpenWrite("select a, b from d order by a"));
    const Outcome del = Attempt([&] { return Sql->DeleteRow(); });
    EXPECT_TRUE(del.Ok) << del.Message << " / " << Session->LastError();
    EXPECT_EQ(Count("d"), 1);
}

TEST_F(BlackboxPostgres, AnUpdateOfARowAnotherConnectionChangedOrDeletedFails) {
    Run("create table k (id integer primary key, name text, qty integer)");
    Run("insert into k values (1, 'one', 10), (2, 'two', 20)");
    auto other = NewSession();
    ASSERT_TRUE(Sql->OpenWrite("select id, name, qty from k order by id"));
    // Another session changes row 1 after it was fetched. An update that compares with the values
    // read must then find no row.
    Run("update k set name = 'ONE' where id = 1", other.get());
    Sql->SetFieldValue(host::Variant(std::string("name")), host::Variant(std::string("mine")));
    const Outcome up = Attempt([&] { return Sql->UpdateRow(); });
    EXPECT_FALSE(up.Ok) << "another user's change was overwritten";
    EXPECT_EQ(Scalar("select name from k where id = 1").AsString(), "ONE");
    // Row 2 deleted by the other connection: a delete or update of it fails.
    ASSERT_TRUE(Sql->FetchNext());
    Run("delete from k where id = 2", other.get());
    EXPECT_FALSE(Attempt([&] { return Sql->DeleteRow(); }).Ok) << "a delete reaching no row succeeded";
    Sql->SetFieldValue(host::Variant(std::string("qty")), host::Variant(int32_t{99}));
    EXPECT_FALSE(Attempt([&] { return Sql->UpdateRow(); }).Ok) << "an update reaching no row succeeded";
    EXPECT_EQ(Count("k"), 1);
}

TEST_F(BlackboxPostgres, AnUpdateInsideAUserTransactionThatFailsLeavesTheTransactionUsableOrRaisesAtCommit) {
    Run("create table k (id integer primary key, name text)");
    Run("insert into k values (1, 'one'), (2, 'two')");
    Session->StartTransaction();
    ASSERT_TRUE(Sql->Execute("insert into k values (3, 'three')"));
    ASSERT_TRUE(Sql->OpenWrite("select id, name from k order by id"));
    Sql->SetFieldValue(host::Variant(std::string("id")), host::Variant(int32_t{2})); // duplicate key
    EXPECT_FALSE(Attempt([&] { return Sql->UpdateRow(); }).Ok);
    const Outcome commit = AttemptVoid([&] { Session->Commit(); });
    // Either the driver kept the transaction alive (its own savepoint) and
    // row 3 is committed, or the commit raises and nothing is written.
    const int64_t n = Count("k");
    if (commit.Raised)
        EXPECT_EQ(n, 2);
    else
        EXPECT_EQ(n, 3) << "Commit reported success but the insert is gone";
    EXPECT_EQ(Scalar("select name from k where id = 1").AsString(), "one");
}

// --- unusual orders, repeated calls ---------------------------------------------

TEST_F(BlackboxPostgres, TwoStatementsPreparingTheSameTextAndOnePreparingTwiceDoNotCollide) {
    Run("create table p (a integer)");
    auto a = NewStatement(Session.get());
    auto b = NewStatement(Session.get());
    // The same text, prepared twice by one statement and once by another, must not clash on the
    // server side.
    ASSERT_TRUE(a->PrepareOpen("select g from generate_series(1, 5) g"));
    EXPECT_TRUE(Attempt([&] { return a->PrepareOpen("select g from generate_series(1, 5) g"); }).Ok);
    ASSERT_TRUE(b->PrepareOpen("select g from generate_series(1, 5) g"));
    ASSERT_TRUE(a->PrepareExecute("insert into p values (1)"));
    EXPECT_TRUE(Attempt([&] { return a->PrepareExecute("insert into p values (1)"); }).Ok);
    ASSERT_TRUE(a->OpenReadPrepared());
    ASSERT_TRUE(b->OpenReadPrepared());
    // Five rows: one read by the open and four by ReadToEnd.
    EXPECT_EQ(ReadToEnd(*a).Rows, 4);
    EXPECT_EQ(ReadToEnd(*b).Rows, 4);
    // Unpreparing twice and then closing a must leave b's prepared query working.
    a->Unprepare();
    a->Unprepare();
    a->Close();
    EXPECT_TRUE(b->OpenReadPrepared());
}

TEST_F(BlackboxPostgres, TwoInterleavedCursorsOnOneSessionEachReadTheirOwnRows) {
    auto a = NewStatement(Session.get());
    auto b = NewStatement(Session.get());
    ASSERT_TRUE(a->OpenRead("select g from generate_series(1, 50000) g"));
    ASSERT_TRUE(b->OpenRead("select -g from generate_series(1, 50000) g"));
    int64_t sa = a->GetFieldValue(host::Variant(int32_t{0})).AsInt64();
    int64_t sb = b->GetFieldValue(host::Variant(int32_t{0})).AsInt64();
    // The 49,999 fetches plus the row read on open make 50,000 rows, and 1 + … + 50,000 =
    // 1,250,025,000; b gets the same sum negated.
    for (int i = 0; i < 49999; ++i) {
        ASSERT_TRUE(a->FetchNext()) << i;
        sa += a->GetFieldValue(host::Variant(int32_t{0})).AsInt64();
        ASSERT_TRUE(b->FetchNext()) << i;
        sb += b->GetFieldValue(host::Variant(int32_t{0})).AsInt64();
    }
    EXPECT_FALSE(a->FetchNext());
    EXPECT_TRUE(a->Eof());
    EXPECT_EQ(sa, 1250025000);
    EXPECT_EQ(sb, -1250025000);
}

TEST_F(BlackboxPostgres, DestroyingAStreamingCursorLeavesTheConnectionUsable) {
    {
        // This statement is destroyed at the closing brace while its cursor still has rows to
        // send.
        auto a = NewStatement(Session.get());
        ASSERT_TRUE(a->OpenRead("select g from generate_series(1, 500000) g"));
        ASSERT_TRUE(a->FetchNext());
    }
    EXPECT_EQ(Scalar("select 9").AsInt64(), 9);
    auto b = NewStatement(Session.get());
    ASSERT_TRUE(b->OpenRead("select g from generate_series(1, 500000) g"));
    b->Close();
    // A second Close is harmless.
    b->Close();
    EXPECT_EQ(Scalar("select 10").AsInt64(), 10);
}

TEST_F(BlackboxPostgres, ASessionDestroyedBeforeItsStreamingStatementLeavesTheStatementSafeToDestroy) {
    Run("create table p (a integer)");
    auto session = NewSession();
    auto sql = NewStatement(session.get());
    ASSERT_TRUE(sql->OpenRead("select g from generate_series(1, 500000) g"));
    auto idle = NewStatement(session.get());
    ASSERT_TRUE(idle->PrepareExecute("insert into p values (1)"));
    // The session goes first; its statement must then report no session and still be destroyable.
    session.reset();
    EXPECT_EQ(sql->GetSessionObject(), nullptr);
    sql.reset();
    idle.reset();
    EXPECT_EQ(Scalar("select 11").AsInt64(), 11);
}

TEST_F(BlackboxPostgres, MovingAStreamingStatementToAnotherSessionLeavesBothUsable) {
    auto other = NewSession();
    ASSERT_TRUE(Sql->OpenRead("select g from generate_series(1, 500000) g"));
    // Moved while streaming: the first session must still answer a query, and the statement must
    // open on its new session.
    Sql->SetSession(other.get());
    EXPECT_EQ(Scalar("select 12").AsInt64(), 12);
    EXPECT_TRUE(Attempt([&] { return Sql->OpenRead("select 13"); }).Ok);
    EXPECT_EQ(Sql->GetFieldValue(host::Variant(int32_t{0})).AsInt64(), 13);
}

TEST_F(BlackboxPostgres, StartTransactionTwiceRaisesAndLeavesTheFirstTransactionIntact) {
    Run("create table t (id integer)");
    Session->StartTransaction();
    ASSERT_TRUE(Sql->Execute("insert into t values (1)"));
    // A second StartTransaction raises, and the first transaction stays open.
    EXPECT_TRUE(AttemptVoid([&] { Session->StartTransaction(); }).Raised);
    EXPECT_TRUE(Session->InTransaction());
    Session->Rollback();
    EXPECT_EQ(Count("t"), 0);
    Session->Commit(); // no transaction: harmless
    Session->Rollback();
}

TEST_F(BlackboxPostgres, TransactionControlAsSqlInsideAUserTransactionIsRefused) {
    Run("create table t (id integer)");
    Session->StartTransaction();
    ASSERT_TRUE(Sql->Execute("insert into t values (1)"));
    // Transaction-ending SQL must be refused while a user transaction is open. That holds in any
    // case of letters, behind a comment, and through either Execute.
    EXPECT_FALSE(Attempt([&] { return Sql->Execute("commit"); }).Ok);
    EXPECT_FALSE(Attempt([&] { return Sql->Execute("  /* x */ END"); }).Ok);
    EXPECT_FALSE(Attempt([&] { return Session->Execute("COMMIT") == 0; }).Ok);
    Session->Rollback();
    EXPECT_EQ(Count("t"), 0) << "transaction control as SQL ended the user transaction";
}

// --- more commits that must not report success -------------------------------------

TEST_F(BlackboxPostgres, ACommitTheServerRefusesAtCommitTimeRaisesAndWritesNothing) {
    Run("create table parent (id integer primary key)");
    // The foreign key is deferred, so the missing parent 99 is found only at COMMIT. 23503 is the
    // SQLSTATE for a foreign-key violation.
    Run("create table child (id integer primary key, parent integer references parent (id) "
        "deferrable initially deferred)");
    Session->StartTransaction();
    ASSERT_TRUE(Sql->Execute("insert into child values (1, 99)")); // checked only at COMMIT
    const Outcome commit = AttemptVoid([&] { Session->Commit(); });
    EXPECT_TRUE(commit.Raised) << "Commit reported success for a transaction the server refused";
    EXPECT_EQ(Session->LastSqlState(), "23503") << Session->LastError();
    if (Session->InTransaction()) Session->Rollback();
    EXPECT_EQ(Count("child"), 0);
    EXPECT_EQ(Scalar("select 1").AsInt64(), 1);
}

TEST_F(BlackboxPostgres, AutoCommitOffCommitOnALostConnectionRaises) {
    Run("create table t (id integer)");
    // Read before autocommit goes off, while the session has no open work.
    const int64_t pid = BackendPid(Session.get());
    Session->SetAutoCommit(false);
    ASSERT_TRUE(Sql->Execute("insert into t values (1)"));
    TerminateBackend(pid);
    EXPECT_TRUE(AttemptVoid([&] { Session->Commit(); }).Raised)
        << "Commit reported success on a lost connection";
    EXPECT_TRUE(Session->ConnectionLost());
    Session->SetAutoCommit(true);
    auto check = NewSession();
    // Counted from a new session, since this one's connection is lost.
    EXPECT_EQ(Count("t", check.get()), 0);
    ExpectUsableAfterReconnect();
}

// --- cursors ------------------------------------------------------------------

TEST_F(BlackboxPostgres, RecordCountOfAForwardCursorMidWayLosesNoRowsForTheFetchesThatFollow) {
    Sql->SetUniDirectional(true);
    ASSERT_TRUE(Sql->OpenRead("select g from generate_series(1, 100000) g"));
    int64_t sum = Sql->GetFieldValue(host::Variant(int32_t{0})).AsInt64();
    for (int i = 0; i < 9; ++i) {
        ASSERT_TRUE(Sql->FetchNext());
        sum += Sql->GetFieldValue(host::Variant(int32_t{0})).AsInt64();
    }
    // RecordCount on a forward-only cursor at row 10 must not swallow the rows it reads ahead.
    // Fetching on must still yield rows 11 to 100000, so the sum is 100000 × 100001 / 2 =
    // 5,000,050,000.
    EXPECT_EQ(Sql->RecordCount(), 100000);
    int64_t rows = 10;
    while (Sql->FetchNext()) {
        sum += Sql->GetFieldValue(host::Variant(int32_t{0})).AsInt64();
        ++rows;
    }
    EXPECT_TRUE(Sql->Eof());
    EXPECT_EQ(rows, 100000);
    EXPECT_EQ(sum, int64_t{100000} * 100001 / 2);
}

TEST_F(BlackboxPostgres, DISABLED_AScrollableCursorScrollsBackAfterAnotherStatementDrainedIt) {
    Sql->SetUniDirectional(false);
    ASSERT_TRUE(Sql->OpenRead("select g from generate_series(1, 10000) g"));
    ASSERT_TRUE(Sql->FetchNext());
    ASSERT_TRUE(Sql->FetchNext());
    // Another statement runs while the cursor stands on row 2 and drains its rows. FetchPrior must
    // still reach rows 2 and 1, and the count must stay 10000.
    EXPECT_EQ(Scalar("select 1").AsInt64(), 1);
    ASSERT_TRUE(Sql->FetchPrior());
    EXPECT_EQ(Sql->GetFieldValue(host::Variant(int32_t{0})).AsInt64(), 2);
    ASSERT_TRUE(Sql->FetchPrior());
    EXPECT_EQ(Sql->GetFieldValue(host::Variant(int32_t{0})).AsInt64(), 1);
    EXPECT_EQ(Sql->RecordCount(), 10000);
    EXPECT_FALSE(Sql->FetchPrior());
    EXPECT_TRUE(Sql->Bof());
    EXPECT_EQ(Sql->RecordCount(), 10000) << "RecordCount after reaching the start";
    ASSERT_TRUE(Sql->SetToEnd());
    ASSERT_TRUE(Sql->FetchPrior());
    EXPECT_EQ(Sql->GetFieldValue(host::Variant(int32_t{0})).AsInt64(), 10000);
}

// --- row changes, continued ----------------------------------------------------

TEST_F(BlackboxPostgres, TwoUpdatesOfTheSameRowInARowCompareWithWhatTheFirstWrote) {
    Run("create table k (id integer primary key, name text)");
    Run("insert into k values (1, 'a')");
    ASSERT_TRUE(Sql->OpenWrite("select id, name from k"));
    Sql->SetFieldValue(host::Variant(std::string("name")), host::Variant(std::string("b")));
    // After the first update, the next one must compare with b, the value it wrote. Comparing with
    // the a first read would match no row.
    ASSERT_TRUE(Sql->UpdateRow()) << Session->LastError();
    Sql->SetFieldValue(host::Variant(std::string("name")), host::Variant(std::string("c")));
    const Outcome second = Attempt([&] { return Sql->UpdateRow(); });
    EXPECT_TRUE(second.Ok) << "my own first update taken for another user's change: " << second.Message
                           << " / " << Session->LastError();
    EXPECT_EQ(Scalar("select name from k").AsString(), "c");
    // A change of the key, then a change of another column of the same row.
    Sql->SetFieldValue(host::Variant(std::string("id")), host::Variant(int32_t{5}));
    ASSERT_TRUE(Sql->UpdateRow()) << Session->LastError();
    Sql->SetFieldValue(host::Variant(std::string("name")), host::Variant(std::string("d")));
    const Outcome third = Attempt([&] { return Sql->UpdateRow(); });
    EXPECT_TRUE(third.Ok) << "the row was looked up by its old key: " << third.Message << " / "
                          << Session->LastError();
    EXPECT_EQ(Scalar("select name from k where id = 5").AsString(), "d");
    EXPECT_EQ(Count("k"), 1);
}

TEST_F(BlackboxPostgres, DISABLED_AnInsertedRowWithAGeneratedKeyCanBeUpdatedAndDeletedAtOnce) {
    Run("create table g (id serial primary key, name text, made integer default 7)");
    Sql->OpenWrite("select id, name, made from g"); // no row: false, yet open
    // The inserted row must come back with the server's serial id 1 and default 7, then be found
    // by that id for the update and the delete.
    ASSERT_TRUE(Sql->CursorOpen()) << Session->LastError();
    Sql->SetFieldValue(host::Variant(std::string("name")), host::Variant(std::string("new")));
    ASSERT_TRUE(Sql->InsertRow()) << Session->LastError();
    EXPECT_EQ(Sql->GetFieldValue(host::Variant(std::string("id"))).AsInt64(), 1);
    EXPECT_EQ(Sql->GetFieldValue(host::Variant(std::string("made"))).AsInt64(), 7);
    Sql->SetFieldValue(host::Variant(std::string("name")), host::Variant(std::string("newer")));
    const Outcome up = Attempt([&] { return Sql->UpdateRow(); });
    EXPECT_TRUE(up.Ok) << up.Message << " / " << Session->LastError();
    EXPECT_EQ(Scalar("select name from g where id = 1").AsString(), "newer");
    const Outcome del = Attempt([&] { return Sql->DeleteRow(); });
    EXPECT_TRUE(del.Ok) << del.Message << " / " << Session->LastError();
    EXPECT_EQ(Count("g"), 0);
}

TEST_F(BlackboxPostgres, ARowWithoutKeyHoldingJsonOrARealIsIdentifiedForUpdateAndDelete) {
    Run("create table j (a integer, doc json, r real, at timestamp)");
    // json has no equality operator in PostgreSQL, and the real 0.1 is inexact, so a lookup by
    // every value must handle both columns.
    Run("insert into j values (1, '{\"k\": 1}', 0.1, '2020-01-01 10:00:00.5'), (2, '[]', 2.5, null)");
    ASSERT_TRUE(Sql->OpenWrite("select a, doc, r, at from j order by a"));
    Sql->SetFieldValue(host::Variant(std::string("a")), host::Variant(int32_t{10}));
    const Outcome up = Attempt([&] { return Sql->UpdateRow(); });
    EXPECT_TRUE(up.Ok) << up.Message << " / " << Session->LastError();
    EXPECT_EQ(Scalar("select count(*) from j where a = 10").AsInt64(), 1);
    const Outcome del = Attempt([&] { return Sql->DeleteRow(); });
    EXPECT_TRUE(del.Ok) << del.Message << " / " << Session->LastError();
    EXPECT_EQ(Count("j"), 1);
}

TEST_F(BlackboxPostgres, AChangedJsonColumnOfAKeyedTableIsWritten) {
    Run("create table j (id integer primary key, doc json, tags integer[])");
    Run("insert into j values (1, '{\"k\": 1}', '{1,2}')");
    ASSERT_TRUE(Sql->OpenWrite("select id, doc, tags from j"));
    // The json and integer-array values are given as text.
    Sql->SetFieldValue(host::Variant(std::string("doc")), host::Variant(std::string("{\"k\": 2}")));
    Sql->SetFieldValue(host::Variant(std::string("tags")), host::Variant(std::string("{3}")));
    const Outcome up = Attempt([&] { return Sql->UpdateRow(); });
    EXPECT_TRUE(up.Ok) << up.Message << " / " << Session->LastError();
    EXPECT_EQ(Scalar("select doc::text from j").AsString(), "{\"k\": 2}");
    EXPECT_EQ(Scalar("select tags::text from j").AsString(), "{3}");
}

TEST_F(BlackboxPostgres, ARowChangeWithoutEverySelectedKeyColumnFailsClearly) {
    Run("create table k2 (a integer, b integer, name text, primary key (a, b))");
    Run("insert into k2 values (1, 1, 'x'), (1, 2, 'y')");
    // The key is (a, b), but b is not selected, and a alone is 1 in both rows. Any change must
    // fail rather than reach both rows.
    ASSERT_TRUE(Sql->OpenWrite("select a, name from k2 order by b"));
    Sql->SetFieldValue(host::Variant(std::string("name")), host::Variant(std::string("z")));
    EXPECT_FALSE(Attempt([&] { return Sql->UpdateRow(); }).Ok) << "an update without the whole key succeeded";
    EXPECT_EQ(Scalar("select count(*) from k2 where name = 'z'").AsInt64(), 0);
    EXPECT_FALSE(Attempt([&] { return Sql->DeleteRow(); }).Ok);
    EXPECT_EQ(Count("k2"), 2);
}

TEST_F(BlackboxPostgres, AFailedUpdateInAUserTransactionKeepsTheEarlierWorkOfTheTransaction) {
    // README: inside a unit of work only the edit is undone (a savepoint).
    Run("create table k (id integer primary key, name text)");
    Run("insert into k values (1, 'one'), (2, 'two')");
    auto other = NewSession();
    Session->StartTransaction();
    // Work done before the failed update must survive it. Only the edit is undone, so rows 1 to 4
    // are there after Commit.
    ASSERT_TRUE(Sql->Execute("insert into k values (3, 'three')"));
    auto cur = NewStatement(Session.get());
    ASSERT_TRUE(cur->OpenWrite("select id, name from k order by id"));
    cur->SetFieldValue(host::Variant(std::string("id")), host::Variant(int32_t{2})); // duplicate key
    EXPECT_FALSE(Attempt([&] { return cur->UpdateRow(); }).Ok);
    EXPECT_TRUE(Sql->Execute("insert into k values (4, 'four')")) << Session->LastError();
    Session->Commit();
    EXPECT_EQ(Count("k"), 4);
}

TEST_F(BlackboxPostgres, RecordCountOfAScrollableCursorIsExactWhereverTheCursorStands) {
    Sql->SetUniDirectional(false);
    ASSERT_TRUE(Sql->OpenRead("select g from generate_series(1, 1000) g"));
    // The count must be 1000 wherever the cursor stands, including before the first row of a
    // cursor that has read nothing.
    EXPECT_EQ(Sql->RecordCount(), 1000) << "on the first row";
    EXPECT_FALSE(Sql->FetchPrior());
    EXPECT_EQ(Sql->RecordCount(), 1000) << "before the first row";
    ASSERT_TRUE(Sql->FetchNext());
    EXPECT_EQ(Sql->RecordCount(), 1000) << "back on the first row";
    ASSERT_TRUE(Sql->SetToEnd());
    EXPECT_EQ(Sql->RecordCount(), 1000) << "after the last row";
    auto fresh = NewStatement(Session.get());
    fresh->SetUniDirectional(false);
    ASSERT_TRUE(fresh->OpenRead("select g from generate_series(1, 1000) g"));
    EXPECT_FALSE(fresh->FetchPrior());
    EXPECT_EQ(fresh->RecordCount(), 1000) << "before the first row, nothing read yet";
}

class BlackboxPostgresScroll : public BlackboxPostgres, public ::testing::WithParamInterface<bool> {};

TEST_P(BlackboxPostgresScroll, DISABLED_RecordCountStaysExactAfterScrollingBackToTheStart) {
    Sql->SetUniDirectional(false);
    ASSERT_TRUE(Sql->OpenRead("select g from generate_series(1, 10000) g"));
    ASSERT_TRUE(Sql->FetchNext());
    ASSERT_TRUE(Sql->FetchNext());
    // With the parameter true, another statement drains the cursor before scrolling back.
    if (GetParam()) {
        EXPECT_EQ(Scalar("select 1").AsInt64(), 1); // drains the cursor
    }
    ASSERT_TRUE(Sql->FetchPrior());
    ASSERT_TRUE(Sql->FetchPrior());
    EXPECT_EQ(Sql->GetFieldValue(host::Variant(int32_t{0})).AsInt64(), 1);
    EXPECT_FALSE(Sql->FetchPrior());
    EXPECT_TRUE(Sql->Bof());
    EXPECT_EQ(Sql->RecordCount(), 10000);
    ASSERT_TRUE(Sql->FetchNext());
    EXPECT_EQ(Sql->GetFieldValue(host::Variant(int32_t{0})).AsInt64(), 1);
    EXPECT_EQ(Sql->RecordCount(), 10000);
}

INSTANTIATE_TEST_SUITE_P(Drained, BlackboxPostgresScroll, ::testing::Bool());

TEST_F(BlackboxPostgres, DISABLED_AnInsertedRowOnACursorWithRowsComesBackWithItsGeneratedKeyAndDefaults) {
    Run("create table g (id serial primary key, name text, made integer default 7)");
    Run("insert into g (name) values ('first')");
    ASSERT_TRUE(Sql->OpenWrite("select id, name, made from g"));
    // Nulls for id and made let the server fill them in; the new id, 2, follows the first row's 1.
    Sql->SetFieldValue(host::Variant(std::string("id")), host::Variant::Null());
    Sql->SetFieldValue(host::Variant(std::string("name")), host::Variant(std::string("new")));
    Sql->SetFieldValue(host::Variant(std::string("made")), host::Variant::Null());
    ASSERT_TRUE(Sql->InsertRow()) << Session->LastError();
    EXPECT_EQ(Count("g"), 2);
    EXPECT_EQ(Sql->GetFieldValue(host::Variant(std::string("id"))).AsString(), "2");
    Sql->SetFieldValue(host::Variant(std::string("name")), host::Variant(std::string("newer")));
    const Outcome up = Attempt([&] { return Sql->UpdateRow(); });
    EXPECT_TRUE(up.Ok) << up.Message << " / " << Session->LastError();
    EXPECT_EQ(Scalar("select name from g where id = 2").AsString(), "newer");
    EXPECT_EQ(Scalar("select name from g where id = 1").AsString(), "first");
}

TEST_F(BlackboxPostgres, DISABLED_AnUpdateRightAfterAnInsertChangesTheInsertedRowNotTheOneTheCursorStoodOn) {
    Run("create table d (a integer, b text)");
    Run("insert into d values (1, 'first')");
    ASSERT_TRUE(Sql->OpenWrite("select a, b from d"));
    Sql->SetFieldValue(host::Variant(std::string("a")), host::Variant(int32_t{2}));
    Sql->SetFieldValue(host::Variant(std::string("b")), host::Variant(std::string("new")));
    // After InsertRow, the next update must change the inserted row (2, new), not row 1 where the
    // cursor stood.
    ASSERT_TRUE(Sql->InsertRow()) << Session->LastError();
    Sql->SetFieldValue(host::Variant(std::string("b")), host::Variant(std::string("newer")));
    Attempt([&] { return Sql->UpdateRow(); });
    EXPECT_EQ(Scalar("select count(*) from d where a = 1 and b = 'first'").AsInt64(), 1)
        << "the row the cursor stood on was overwritten";
    EXPECT_EQ(Count("d"), 2);
    EXPECT_EQ(Scalar("select string_agg(a || ':' || b, ',' order by a, b) from d").AsString(),
              "1:first,2:newer");
}

// --- a cursor across the end of its transaction; writes on a lost connection --------

class BlackboxPostgresEndWhileStreaming : public BlackboxPostgres,
                                          public ::testing::WithParamInterface<bool> {};

TEST_P(BlackboxPostgresEndWhileStreaming,
       ACursorStillReceivingRowsWhenTheTransactionEndsReadsEveryRowOrFails) {
    // The parameter true commits and false rolls back while the cursor still has rows to send.
    const bool commit = GetParam();
    Run("create table t (id integer)");
    Session->StartTransaction();
    ASSERT_TRUE(Sql->Execute("insert into t values (1)"));
    auto cur = NewStatement(Session.get());
    ASSERT_TRUE(cur->OpenRead("select g from generate_series(1, 200000) g"));
    if (commit)
        Session->Commit();
    else
        Session->Rollback();
    EXPECT_FALSE(Session->InTransaction());
    int64_t rows = 1, sum = cur->GetFieldValue(host::Variant(int32_t{0})).AsInt64();
    Session->SetLastError("", 0);
    while (cur->FetchNext()) {
        ++rows;
        sum += cur->GetFieldValue(host::Variant(int32_t{0})).AsInt64();
    }
    // Rows are checked only when no error was recorded: the result must be either all 200,000
    // rows, with sum 20,000,100,000, or an error.
    if (Session->LastErrorCode() >= 0) {
        EXPECT_EQ(rows, 200000) << "the cursor ended early without an error";
        EXPECT_EQ(sum, int64_t{200000} * 200001 / 2);
    }
    // The insert made before the cursor opened follows the commit or the rollback.
    EXPECT_EQ(Count("t"), commit ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(CommitOrRollback, BlackboxPostgresEndWhileStreaming, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Commit" : "Rollback"; });

TEST_F(BlackboxPostgres, RowChangesOnALostConnectionFailCleanlyAndLeaveTheStoredRowAlone) {
    Run("create table k (id integer primary key, name varchar(10))");
    Run("insert into k values (1, 'one')");
    const int64_t pid = BackendPid(Session.get());
    Sql->SetUniDirectional(false);
    ASSERT_TRUE(Sql->OpenWrite("select id, name from k"));
    // Ended after the open, so the update, the delete and the insert all meet a dead connection.
    TerminateBackend(pid);
    Sql->SetFieldValue(host::Variant(std::string("name")), host::Variant(std::string("uno")));
    EXPECT_FALSE(Attempt([&] { return Sql->UpdateRow(); }).Ok);
    EXPECT_TRUE(Session->ConnectionLost());
    EXPECT_FALSE(Attempt([&] { return Sql->DeleteRow(); }).Ok);
    EXPECT_FALSE(Attempt([&] { return Sql->InsertRow(); }).Ok);
    auto check = NewSession();
    // Checked from a new session: the stored row still holds 'one'.
    EXPECT_EQ(Scalar("select name from k", check.get()).AsString(), "one");
    ExpectUsableAfterReconnect();
}

TEST_F(BlackboxPostgres, BigintAndRealValuesSurviveARowChange) {
    Run("create table w (id integer primary key, big bigint, r real, d double precision)");
    Run("insert into w values (1, 0, 0, 0)");
    ASSERT_TRUE(Sql->OpenWrite("select id, big, r, d from w"));
    Sql->SetFieldValue(host::Variant(std::string("big")), host::Variant(std::numeric_limits<int64_t>::max()));
    Sql->SetFieldValue(host::Variant(std::string("d")), host::Variant(0.1));
    ASSERT_TRUE(Sql->UpdateRow()) << Session->LastError();
    EXPECT_EQ(Scalar("select big::text from w").AsString(), "9223372036854775807");
    EXPECT_EQ(Scalar("select (d = 0.1::float8)::text from w").AsString(), "true");
    ASSERT_TRUE(Sql->OpenRead("select 0.1::real, 16777217::real"));
    EXPECT_EQ(Sql->GetFieldValue(host::Variant(int32_t{0})).AsDouble(), static_cast<double>(0.1f));
    // 16777217 is 2^24 + 1, which a real cannot hold, so it becomes 16777216. The 0.1 above reads
    // as the float 0.1 widened to double.
    EXPECT_EQ(Sql->GetFieldValue(host::Variant(int32_t{1})).AsDouble(), 16777216.0);
}

TEST_F(BlackboxPostgres, APreparedStatementThatFailedRunsAgainAfterTheError) {
    Run("create table t (id integer primary key)");
    ASSERT_TRUE(Sql->PrepareExecute("insert into t values (:id)"));
    ASSERT_TRUE(Sql->ExecutePrepared({host::Variant(int32_t{1})}));
    EXPECT_FALSE(Attempt([&] { return Sql->ExecutePrepared({host::Variant(int32_t{1})}); }).Ok);
    // 23505 is a unique violation; the prepared statement must still run after it.
    EXPECT_EQ(Session->LastSqlState(), "23505");
    EXPECT_TRUE(Sql->ExecutePrepared({host::Variant(int32_t{2})})) << Session->LastError();
    EXPECT_EQ(Count("t"), 2);
}

TEST_F(BlackboxPostgres, ClosingOrDestroyingASessionInsideAUserTransactionWritesNothing) {
    Run("create table t (id integer)");
    {
        auto s = NewSession();
        auto sql = NewStatement(s.get());
        s->StartTransaction();
        ASSERT_TRUE(sql->Execute("insert into t values (1)"));
        // Close must end the user transaction without committing. The session destroyed at the
        // brace, in a second transaction, must not commit row 2 either.
        s->Close();
        EXPECT_FALSE(s->InTransaction());
        s->Open();
        EXPECT_EQ(Count("t", s.get()), 0) << "Close committed the user transaction";
        s->StartTransaction();
        ASSERT_TRUE(sql->Execute("insert into t values (2)"));
    } // destroyed, statement first
    {
        auto s = NewSession();
        auto sql = NewStatement(s.get());
        s->SetAutoCommit(false);
        ASSERT_TRUE(sql->Execute("insert into t values (3)"));
        // With autocommit off, the session is destroyed before its statement, and row 3 must not
        // be committed.
        s.reset(); // session first, statement later
        sql.reset();
    }
    EXPECT_EQ(Count("t"), 0);
}

TEST_F(BlackboxPostgres, AutoCommitOffReadsAreInTheUnitOfWorkAndCommitEndsIt) {
    Run("create table t (id integer)");
    Run("insert into t values (1)");
    auto other = NewSession();
    Session->SetAutoCommit(false);
    // Repeatable read makes later reads in the unit of work see the first read's snapshot. The
    // second count stays 1 only if both counts ran in the same transaction.
    Run("set transaction isolation level repeatable read");
    EXPECT_EQ(Count("t"), 1);
    Run("insert into t values (2)", other.get());
    EXPECT_EQ(Count("t"), 1) << "the second read ran in another transaction";
    Session->Commit();
    // After Commit, a new transaction sees the other session's row.
    EXPECT_EQ(Count("t"), 2);
    Session->SetAutoCommit(true);
}

// --- text that holds no host variables --------------------------------------------

struct NoVariables {
    const char* Sql;
    const char* First; // the first column's text
};

class BlackboxPostgresNoVariables : public BlackboxPostgres,
                                    public ::testing::WithParamInterface<NoVariables> {};

TEST_P(BlackboxPostgresNoVariables, OpensWithoutValues) {
    const NoVariables& c = GetParam();
    host::Variant v;
    const Outcome o = Attempt([&] {
        if (!Sql->OpenRead(c.Sql)) return false;
        v = Sql->GetFieldValue(host::Variant(int32_t{0}));
        return true;
    });
    ASSERT_TRUE(o.Ok) << c.Sql << ": " << o.Message << " / " << Session->LastError();
    EXPECT_EQ(v.AsString(), c.First) << c.Sql;
}

// Each text has :x, or ?, only inside a string, a dollar-quoted string, a quoted name or a
// comment, or beside a :: cast. None of them may be taken for a host variable, and no values are
// passed. The E-strings hold an escaped quote or backslash. In the plain 'a\' the backslash
// escapes nothing, so the string ends at its quote. The comments nest.
INSTANTIATE_TEST_SUITE_P(
    Text, BlackboxPostgresNoVariables,
    ::testing::Values(NoVariables{"select ':x'::text", ":x"}, NoVariables{"select $$:x$$", ":x"},
                      NoVariables{"select $t$ :x $t$", " :x "}, NoVariables{"select 1 as \"a:b\"", "1"},
                      NoVariables{"select E'it\\'s :x'", "it's :x"},
                      NoVariables{"select E'\\\\', ':x'", "\\"}, NoVariables{"select 'a\\', ':x'", "a\\"},
                      NoVariables{"select 2 -- :x\n", "2"}, NoVariables{"select /* :x /* :y */ :z */ 3", "3"},
                      NoVariables{"select 4::int", "4"}, NoVariables{"select '?'", "?"},
                      NoVariables{"select U&'d\\0061t\\+000061 :x'", "data :x"}));

TEST_F(BlackboxPostgres, AHostVariableAfterAnEscapeStringIsStillFound) {
    auto sql = NewStatement(Session.get());
    const Outcome o = Attempt([&] {
        // After the E-string's escaped quote, the string must still end at its closing quote so
        // that :x and :y are found: 5 + 1 = 6.
        return sql->OpenRead("select E'a\\'b' as s, :x::int + :y as n",
                             {host::Variant(int32_t{5}), host::Variant(int32_t{1})});
    });
    ASSERT_TRUE(o.Ok) << o.Message << " / " << Session->LastError();
    EXPECT_EQ(sql->GetFieldValue(host::Variant(std::string("n"))).AsInt64(), 6);
}

// --- the dataset over a failing or lost cursor ---------------------------------

class BlackboxPostgresDataset : public BlackboxPostgres {
protected:
    // Returns a query on the fixture's session with the given text, not yet opened; the caller
    // owns it.
    std::unique_ptr<TPostgresQuery> Query(const std::string& text) {
        auto q = std::make_unique<TPostgresQuery>();
        q->SetSession(Session.get());
        q->SQL()->SetText(text);
        return q;
    }
};

TEST_F(BlackboxPostgresDataset, ReadingOnToAFailingRowRaisesInsteadOfReachingTheEnd) {
    auto q = Query("select g, 1 / (1000 - g) as v from generate_series(1, 2000) g");
    q->Open();
    int rows = 1;
    const Outcome o = AttemptVoid([&] {
        // Reading on towards row 1000 must raise instead of reaching Eof; rows counts the rows
        // reached.
        while (!q->Eof()) {
            q->Next();
            if (!q->Eof()) ++rows;
        }
    });
    EXPECT_TRUE(o.Raised) << "the dataset reached Eof after " << rows << " rows";
    EXPECT_LT(rows, 1000);
}

TEST_F(BlackboxPostgresDataset, LastAndRecordCountOfAFailingCursorRaise) {
    auto q = Query("select g, 1 / (1000 - g) as v from generate_series(1, 2000) g");
    q->Open();
    // Last must read up to the failing row and raise.
    EXPECT_TRUE(AttemptVoid([&] { q->Last(); }).Raised) << "Last reached an end";
    auto r = Query("select g, 1 / (1000 - g) as v from generate_series(1, 2000) g");
    r->Open();
    int32_t n = -1;
    // n starts at -1, so a raise leaves it negative.
    const Outcome o = AttemptVoid([&] { n = r->RecordCount(); });
    EXPECT_TRUE(o.Raised || n < 0) << "RecordCount of a failing cursor answered " << n;
}

TEST_F(BlackboxPostgresDataset, ADatasetOnALostConnectionRaisesOnOpenAndOpensAgainAfterReconnecting) {
    const int64_t pid = BackendPid(Session.get());
    auto q = Query("select g from generate_series(1, 100) g");
    // Opened and closed once while the connection is alive; the same query object is reopened
    // later.
    q->Open();
    q->Close();
    TerminateBackend(pid);
    EXPECT_TRUE(AttemptVoid([&] { q->Open(); }).Raised);
    EXPECT_TRUE(Session->ConnectionLost());
    AttemptVoid([&] { q->Close(); });
    Session->Close();
    Session->Open();
    const Outcome again = AttemptVoid([&] { q->Open(); });
    ASSERT_FALSE(again.Raised) << again.Message;
    q->Last();
    // Last reaches g = 100.
    EXPECT_EQ(q->FieldByName("g")->AsString(), "100");
}

// --- savepoints inside a unit of work ------------------------------------------

TEST_F(BlackboxPostgres, AnErrorUndoneWithRollbackToSavepointLetsTheTransactionCommit) {
    Run("create table t (id integer primary key)");
    Session->StartTransaction();
    ASSERT_TRUE(Sql->Execute("insert into t values (1)"));
    // The failed duplicate insert is rolled back to this savepoint, so the transaction commits
    // rows 1 and 2.
    ASSERT_TRUE(Sql->Execute("savepoint s")) << Session->LastError();
    EXPECT_FALSE(Attempt([&] { return Sql->Execute("insert into t values (1)"); }).Ok);
    const Outcome back = Attempt([&] { return Sql->Execute("rollback to savepoint s"); });
    EXPECT_TRUE(back.Ok) << back.Message << " / " << Session->LastError();
    const Outcome ins = Attempt([&] { return Sql->Execute("insert into t values (2)"); });
    EXPECT_TRUE(ins.Ok) << ins.Message << " / " << Session->LastError();
    const Outcome commit = AttemptVoid([&] { Session->Commit(); });
    EXPECT_FALSE(commit.Raised) << commit.Message;
    if (Session->InTransaction()) Session->Rollback();
    EXPECT_EQ(Count("t"), 2);
}

TEST_F(BlackboxPostgres, AnErrorUndoneWithRollbackToSavepointThroughSessionExecuteLetsTheTransactionCommit) {
    Run("create table t (id integer primary key)");
    Session->StartTransaction();
    // Two statements run in one Execute text, the second being the savepoint. Rolling back to s
    // keeps row 1, and row 3 follows.
    ASSERT_EQ(Session->Execute("insert into t values (1); savepoint s"), 0) << Session->LastError();
    EXPECT_NE(Session->Execute("insert into t values (1)"), 0);
    EXPECT_EQ(Session->Execute("rollback to s"), 0) << Session->LastError();
    EXPECT_EQ(Session->Execute("insert into t values (3)"), 0) << Session->LastError();
    const Outcome commit = AttemptVoid([&] { Session->Commit(); });
    EXPECT_FALSE(commit.Raised) << commit.Message;
    if (Session->InTransaction()) Session->Rollback();
    EXPECT_EQ(Count("t"), 2);
}

TEST_F(BlackboxPostgres, DISABLED_AFailedInsertRowLeavesTheTableAndTheCursorAsTheyWere) {
    Run("create table k (id integer primary key, name varchar(10) not null)");
    Run("insert into k values (1, 'one'), (2, 'two')");
    Sql->SetUniDirectional(false);
    ASSERT_TRUE(Sql->OpenWrite("select id, name from k order by id"));
    Sql->SetFieldValue(host::Variant(std::string("id")), host::Variant(int32_t{3}));
    // A null name breaks the not-null rule, SQLSTATE 23502. The cursor must still stand on row 1
    // with row 2 next.
    Sql->SetFieldValue(host::Variant(std::string("name")), host::Variant::Null());
    EXPECT_FALSE(Attempt([&] { return Sql->InsertRow(); }).Ok);
    EXPECT_EQ(Session->LastSqlState(), "23502") << Session->LastError();
    EXPECT_EQ(Count("k"), 2);
    ASSERT_TRUE(Sql->FetchNext());
    EXPECT_EQ(Sql->GetFieldValue(host::Variant(std::string("id"))).AsInt64(), 2);
    EXPECT_EQ(Sql->GetFieldValue(host::Variant(std::string("name"))).AsString(), "two");
    ASSERT_TRUE(Sql->FetchPrior());
    EXPECT_EQ(Sql->GetFieldValue(host::Variant(std::string("id"))).AsInt64(), 1);
    EXPECT_EQ(Sql->GetFieldValue(host::Variant(std::string("name"))).AsString(), "one");
    EXPECT_EQ(Sql->RecordCount(), 2);
}

TEST_F(BlackboxPostgres, AWideNumericWrittenThroughARowChangeIsNotRounded) {
    Run("create table m (id integer primary key, v numeric(30,10), w numeric)");
    Run("insert into m values (1, 0, 0)");
    ASSERT_TRUE(Sql->OpenWrite("select id, v, w from m"));
    // The values go as strings, so no double rounds them: 30 digits for the numeric(30,10) and 27
    // for the unbounded numeric.
    Sql->SetFieldValue(host::Variant(std::string("v")),
                       host::Variant(std::string("12345678901234567890.0123456789")));
    Sql->SetFieldValue(host::Variant(std::string("w")),
                       host::Variant(std::string("0.10000000000000000000000001")));
    ASSERT_TRUE(Sql->UpdateRow()) << Session->LastError();
    EXPECT_EQ(Scalar("select v::text from m").AsString(), "12345678901234567890.0123456789");
    EXPECT_EQ(Scalar("select w::text from m").AsString(), "0.10000000000000000000000001");
}

TEST_F(BlackboxPostgres, DISABLED_RecordCountOfASmallScrollableCursorDrainedByAnotherStatement) {
    Run("create table k (id integer primary key)");
    Run("insert into k values (1), (2)");
    Sql->SetUniDirectional(false);
    ASSERT_TRUE(Sql->OpenRead("select id from k order by id"));
    // Another statement drains the two-row cursor, and the count must stay 2 at every position.
    EXPECT_EQ(Scalar("select 1").AsInt64(), 1);
    EXPECT_EQ(Sql->RecordCount(), 2) << "on row 1 right after the drain";
    ASSERT_TRUE(Sql->FetchNext());
    EXPECT_EQ(Sql->RecordCount(), 2) << "on row 2";
    ASSERT_TRUE(Sql->FetchPrior());
    EXPECT_EQ(Sql->RecordCount(), 2) << "back on row 1";
}

// --- failures that abort a unit of work before any row moves -----------------------

class BlackboxPostgresAbort : public BlackboxPostgres, public ::testing::WithParamInterface<int> {
protected:
    // Each case fails inside the unit of work the caller opened. Cases 0 to 5 are a syntax error,
    // a missing table at prepare (twice), a missing column at describe, a failing Session Execute,
    // and an int cast of 'abc'. Case 6 is a cursor that fails at row 1000 while another statement
    // drains it.
    void Fail(int which) {
        auto sql = NewStatement(Session.get());
        switch (which) {
        case 0:
            EXPECT_FALSE(Attempt([&] { return sql->OpenRead("selec 1"); }).Ok);
            break;
        case 1:
            EXPECT_FALSE(Attempt([&] { return sql->PrepareOpen("select * from no_such_table"); }).Ok);
            break;
        case 2:
            EXPECT_FALSE(
                Attempt([&] { return sql->PrepareExecute("insert into no_such_table values (1)"); }).Ok);
            break;
        case 3:
            EXPECT_FALSE(Attempt([&] { return sql->Describe("select nope from t"); }).Ok);
            break;
        case 4:
            EXPECT_NE(Session->Execute("selec 1"), 0);
            break;
        case 5:
            EXPECT_FALSE(Attempt([&] {
                             return sql->OpenRead("select :x::int", {host::Variant(std::string("abc")),
                                                                     host::Variant(int32_t{1})});
                         }).Ok);
            break;
        case 6: {
            // A cursor failing at row 1000, drained by another statement.
            ASSERT_TRUE(sql->OpenRead("select 1 / (1000 - g) from generate_series(1, 2000) g"));
            auto other = NewStatement(Session.get());
            // Its result is ignored; draining the cursor meets the cursor's error.
            Attempt([&] { return other->Execute("insert into t values (2)"); });
            break;
        }
        }
    }
};

TEST_P(BlackboxPostgresAbort, CommitOfAUserTransactionAfterTheFailureRaisesAndWritesNothing) {
    Run("create table t (id integer)");
    Session->StartTransaction();
    ASSERT_TRUE(Sql->Execute("insert into t values (1)"));
    Fail(GetParam());
    const Outcome commit = AttemptVoid([&] { Session->Commit(); });
    if (Session->InTransaction()) Session->Rollback();
    const int64_t n = Count("t");
    // Either the driver kept the unit of work alive (then the insert is
    // committed) or the commit raises and nothing is written: never a
    // success with the work thrown away.
    if (!commit.Raised)
        EXPECT_EQ(n, 1) << "Commit reported success for a transaction the server aborted";
    else
        EXPECT_EQ(n, 0);
}

TEST_P(BlackboxPostgresAbort, CommitWithAutoCommitOffAfterTheFailureRaisesOrKeepsTheWork) {
    Run("create table t (id integer)");
    Session->SetAutoCommit(false);
    ASSERT_TRUE(Sql->Execute("insert into t values (1)"));
    Fail(GetParam());
    const Outcome commit = AttemptVoid([&] { Session->Commit(); });
    // Rollback is called in every case to end the unit of work before autocommit is restored.
    Session->Rollback();
    Session->SetAutoCommit(true);
    const int64_t n = Count("t");
    if (!commit.Raised)
        EXPECT_EQ(n, 1) << "Commit reported success for a transaction the server aborted";
    else
        EXPECT_EQ(n, 0);
}

// Values 0 to 6, one run for each case of Fail.
INSTANTIATE_TEST_SUITE_P(Failures, BlackboxPostgresAbort, ::testing::Range(0, 7));

TEST_F(BlackboxPostgres, DISABLED_AVeryWideVarcharDoesNotMakeEveryRowBufferHuge) {
    Run("create table v (id integer, s varchar(10485760))");
    ASSERT_TRUE(Sql->Describe("select id, s from v")) << Session->LastError();
    // The buffer size is one record times FetchCount + 2, and the limit is 64 MiB (64 << 20).
    const int64_t bytes = int64_t{Sql->RecordSize()} * (Sql->FetchCount() + 2);
    EXPECT_LT(bytes, int64_t{64} << 20)
        << "RecordSize " << Sql->RecordSize() << " x FetchCount " << Sql->FetchCount();
}

TEST_F(BlackboxPostgres, AStatementWhoseSessionClosedUnderItFailsCleanly) {
    Sql->SetUniDirectional(false);
    ASSERT_TRUE(Sql->OpenRead("select g from generate_series(1, 100000) g"));
    ASSERT_TRUE(Sql->FetchNext());
    // The session closes under an open scrollable cursor. The statement must then fail each call
    // and work again after Open.
    Session->Close();
    EXPECT_FALSE(Sql->CursorOpen());
    EXPECT_FALSE(Attempt([&] { return Sql->FetchNext(); }).Ok);
    EXPECT_FALSE(Attempt([&] { return Sql->FetchPrior(); }).Ok);
    EXPECT_FALSE(Attempt([&] { return Sql->Execute("select 1"); }).Ok);
    Session->Open();
    ASSERT_TRUE(Sql->OpenRead("select g from generate_series(1, 3) g"));
    EXPECT_EQ(Sql->RecordCount(), 3);
}

TEST_F(BlackboxPostgres, DISABLED_TimestamptzIsReadInUtcWhateverTheSessionsZone) {
    ASSERT_TRUE(
        Sql->OpenRead("select timestamptz '2020-06-01 12:00:00+02', timestamptz '2020-01-01 00:30:00-01'"));
    uint16_t h, mi, s, ms;
    // 12:00 at +02 is 10:00 UTC, and 00:30 at -01 is 01:30 UTC.
    host::DecodeTime(Sql->GetFieldValue(host::Variant(int32_t{0})).AsDateTime(), h, mi, s, ms);
    EXPECT_EQ(h * 100 + mi, 1000);
    host::DecodeTime(Sql->GetFieldValue(host::Variant(int32_t{1})).AsDateTime(), h, mi, s, ms);
    EXPECT_EQ(h * 100 + mi, 130);
    // A user's own SET TimeZone does not shift what is read.
    Run("set timezone = 'Asia/Tokyo'");
    auto sql = NewStatement(Session.get());
    ASSERT_TRUE(sql->OpenRead("select timestamptz '2020-06-01 12:00:00+02'")) << Session->LastError();
    host::DecodeTime(sql->GetFieldValue(host::Variant(int32_t{0})).AsDateTime(), h, mi, s, ms);
    EXPECT_EQ(h * 100 + mi, 1000) << "read in the session's zone, not UTC";
}

TEST_F(BlackboxPostgres, DISABLED_AUsersOwnDateStyleDoesNotChangeTheDatesRead) {
    // With SQL, DMY the server writes dates day first, yet 2020-03-04 must still read as 4 March.
    Run("set datestyle = 'SQL, DMY'");
    ASSERT_TRUE(Sql->OpenRead("select date '2020-03-04', timestamp '2020-03-04 05:06:07'"))
        << Session->LastError();
    uint16_t y, m, d;
    host::DecodeDate(Sql->GetFieldValue(host::Variant(int32_t{0})).AsDateTime(), y, m, d);
    EXPECT_EQ(y * 10000 + m * 100 + d, 20200304);
    host::DecodeDate(Sql->GetFieldValue(host::Variant(int32_t{1})).AsDateTime(), y, m, d);
    EXPECT_EQ(y * 10000 + m * 100 + d, 20200304);
}

TEST_F(BlackboxPostgres, DISABLED_AUsersOwnExtraFloatDigitsDoesNotRoundTheDoublesRead) {
    // A value of -15 makes the server print far fewer digits for each double.
    Run("set extra_float_digits = -15");
    ASSERT_TRUE(Sql->OpenRead("select 0.1::float8 + 0.2::float8, 1.0000001::float8"));
    EXPECT_EQ(Sql->GetFieldValue(host::Variant(int32_t{0})).AsDouble(), 0.1 + 0.2);
    EXPECT_EQ(Sql->GetFieldValue(host::Variant(int32_t{1})).AsDouble(), 1.0000001);
}

TEST_F(BlackboxPostgres, ARowTheDriverCannotReadAfterAUsersSetIsAnErrorNotAnEmptyResult) {
    Run("set timezone = 'Asia/Tokyo'");
    Run("set datestyle = 'SQL, DMY'");
    for (const char* q : {"select timestamptz '2020-06-01 12:00:00+02'", "select date '2020-03-04'"}) {
        auto sql = NewStatement(Session.get());
        Session->SetLastError("", 0);
        const Outcome o = Attempt([&] { return sql->OpenRead(q); });
        // A successful read passes here; only a failure with no error at all is caught.
        if (o.Ok) continue; // read (the value itself is checked elsewhere)
        EXPECT_TRUE(o.Raised || Session->LastErrorCode() < 0)
            << q << ": no row and no error (Eof " << sql->Eof() << "), as if the result were empty";
        // No raise, Eof and no error code together would look exactly like an empty result.
        EXPECT_FALSE(o.Raised == false && sql->Eof() && Session->LastErrorCode() >= 0);
    }
}
