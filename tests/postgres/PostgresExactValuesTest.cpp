// Values that must come back exactly as the server holds them: times and
// timestamps to the microsecond (or a fetch that fails naming the column),
// and parameters whose type the server cannot tell from the text, however
// often they occur.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "LmrBase/LmrErrors.h"
#include "host/DateTime.h"
#include "postgres/postgres_fixture.h"

namespace {

// What an operation did: returned true, returned false, or raised (with the
// message). A driver may report a failure either way.
struct Outcome {
    bool Ok = false;
    bool Raised = false;
    std::string Message;
};

// Catches host::Exception and std::exception alike and records the message. Ok stays false
// whenever the call raised; exceptions of any other type pass through to the test.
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

// The microseconds since midnight of a date-time on or after 1899-12-30.
int64_t MicrosecondOfDay(double v) {
    // Takes the fraction of the day and multiplies it by 86,400,000,000 µs, rounding to nearest so
    // the binary error of the fraction cannot drop a microsecond. For example, 43831.5 gives 0.5 ×
    // 86.4e9 = 43,200,000,000.
    return std::llround((v - std::floor(v)) * 86400e6);
}

} // namespace

class PostgresExactValues : public PostgresTest {};

TEST_F(PostgresExactValues, TimestampMicrosecondsAreNotRoundedSilently) {
    const Outcome o = Attempt([&] { return Sql->OpenRead("select timestamp '2020-01-01 12:00:00.123456'"); });
    ASSERT_TRUE(o.Ok) << o.Message << " / " << Session->LastError();
    const double v = Sql->GetFieldValue(host::Variant(int32_t{0})).AsDateTime();
    // Subtracts the 12 hours (43,200,000,000 µs) to leave the microseconds past noon. The 0.5
    // tolerance absorbs the double's rounding.
    const double micro = (v - std::floor(v)) * 86400e6 - 12 * 3600e6;
    EXPECT_NEAR(micro, 123456.0, 0.5) << "the microseconds became " << micro;
}

struct MicrosecondCase {
    const char* Sql;
    int64_t Micro; // since midnight
    // 43831 is the day count of 2020-01-01 counted from 1899-12-30.
    double Day;    // the date part, 0 for a time
};

class PostgresMicroseconds : public PostgresTest, public ::testing::WithParamInterface<MicrosecondCase> {};

TEST_P(PostgresMicroseconds, ATimeOrTimestampKeepsItsMicroseconds) {
    const MicrosecondCase& c = GetParam();
    ASSERT_TRUE(Sql->OpenRead(c.Sql)) << Session->LastError();
    const double v = Sql->GetFieldValue(host::Variant(int32_t{0})).AsDateTime();
    EXPECT_EQ(std::floor(v), c.Day) << c.Sql;
    EXPECT_EQ(MicrosecondOfDay(v), c.Micro) << c.Sql;
}

// The cases cover the smallest and largest time fractions. The +02 instant at 14:00 must read as
// 12:00, so a timestamptz is read in UTC. Five digits or one digit of fraction scale up to
// microseconds: .12345 becomes 123450 and .5 becomes 500000.
INSTANTIATE_TEST_SUITE_P(
    Values, PostgresMicroseconds,
    ::testing::Values(
        MicrosecondCase{"select time '12:00:00.123456'", 43200123456, 0},
        MicrosecondCase{"select time '00:00:00.000001'", 1, 0},
        MicrosecondCase{"select time '23:59:59.999999'", 86399999999, 0},
        MicrosecondCase{"select timestamp '2020-01-01 12:00:00.000456'", 43200000456, 43831},
        MicrosecondCase{"select timestamptz '2020-01-01 12:00:00.12345+00'", 43200123450, 43831},
        MicrosecondCase{"select timestamptz '2020-01-01 14:00:00.999999+02'", 43200999999, 43831},
        MicrosecondCase{"select timestamp '2020-01-01 12:00:00.5'", 43200500000, 43831}));

// Near 9999-12-31, day 2,958,465, a double's step is 2^-31 day, about 40 µs, so .999999 cannot be
// held. The fetch must fail rather than round.
TEST_F(PostgresExactValues, ATimestampWhoseMicrosecondsTheDateTimeCannotHoldFailsTheFetchNamingTheColumn) {
    // Cleared so that a message left by an earlier call is not taken as this fetch's error.
    Session->SetLastError("", 0);
    const Outcome o =
        Attempt([&] { return Sql->OpenRead("select timestamp '9999-12-31 23:59:59.999999' as late"); });
    EXPECT_FALSE(o.Ok);
    const std::string message = o.Raised ? o.Message : Session->LastError();
    // The message must name the column by its alias, in double quotes.
    EXPECT_NE(message.find("\"late\""), std::string::npos) << message;
    // The same instant to the millisecond reads back as that millisecond.
    auto sql = NewStatement(Session.get());
    ASSERT_TRUE(sql->OpenRead("select timestamp '9999-12-31 23:59:59.999'")) << Session->LastError();
    // 86399999 ms since midnight is 23:59:59.999, which a double can hold at that day count.
    EXPECT_EQ(host::DateTimeToTimeStamp(sql->GetFieldValue(host::Variant(int32_t{0})).AsDateTime()).Time,
              86399999);
}

TEST_F(PostgresExactValues, ARowWithMicrosecondsIsFoundAndKeepsThemWhenAnotherColumnIsUpdated) {
    Run("create table t (at timestamp, note text)"); // no key: the row is told by every value
    Run("insert into t values ('2020-01-01 12:00:00.123456', 'a')");
    Sql->SetUniDirectional(false);
    ASSERT_TRUE(Sql->OpenWrite("select at, note from t")) << Session->LastError();
    Sql->SetFieldValue(host::Variant("NOTE"), host::Variant("b"));
    ASSERT_TRUE(Sql->UpdateRow()) << Session->LastError();
    // The count finds the row only if it holds b and the full microseconds. That shows the update
    // located the key-less row by a value with microseconds and wrote it back unrounded.
    EXPECT_EQ(
        Scalar("select count(*) from t where note = 'b' and at = '2020-01-01 12:00:00.123456'").AsInt64(), 1);
    const double v = Sql->GetFieldValue(host::Variant(int32_t{0})).AsDateTime();
    EXPECT_EQ(MicrosecondOfDay(v), 43200123456);
}

TEST_F(PostgresExactValues, ADateTimeWithMicrosecondsIsSentWithThem) {
    ASSERT_TRUE(Sql->OpenRead("select timestamp '2020-01-01 12:00:00.123456', time '23:59:59.000001'"))
        << Session->LastError();
    const host::Variant stamp = Sql->GetFieldValue(host::Variant(int32_t{0}));
    const host::Variant clock = Sql->GetFieldValue(host::Variant(int32_t{1}));
    auto sql = NewStatement(Session.get());
    // The fetched values are sent back as parameters and the server formats them as text, so any
    // microseconds lost on the round trip show up in the strings.
    ASSERT_TRUE(sql->OpenRead("select (:s)::timestamp::text, (:t)::time::text", {stamp, clock}))
        << Session->LastError();
    EXPECT_EQ(sql->GetFieldValue(host::Variant(int32_t{0})).AsString(), "2020-01-01 12:00:00.123456");
    EXPECT_EQ(sql->GetFieldValue(host::Variant(int32_t{1})).AsString(), "23:59:59.000001");
    // A value to the millisecond goes as before.
    ASSERT_TRUE(sql->OpenRead("select (:s)::timestamp::text",
                              {host::Variant::FromDate(host::EncodeDate(2020, 1, 1) + 0.5)}))
        << Session->LastError();
    EXPECT_EQ(sql->GetFieldValue(host::Variant(int32_t{0})).AsString(), "2020-01-01 12:00:00");
}

TEST_F(PostgresExactValues, AnEditedTimestampKeepsItsMicrosecondsOnTheServer) {
    Run("create table t (id int primary key, at timestamp)");
    Run("insert into t values (1, null)");
    // A date before 1899-12-30 is a negative date-time, so its microseconds lie on the other side
    // of zero.
    ASSERT_TRUE(Sql->OpenRead("select timestamp '1850-06-01 08:00:00.000250'")) << Session->LastError();
    const host::Variant early = Sql->GetFieldValue(host::Variant(int32_t{0}));
    auto sql = NewStatement(Session.get());
    sql->SetUniDirectional(false);
    ASSERT_TRUE(sql->OpenWrite("select id, at from t")) << Session->LastError();
    sql->SetFieldValue(host::Variant("AT"), early);
    ASSERT_TRUE(sql->UpdateRow()) << Session->LastError();
    // The server's text drops trailing zeros, so .000250 comes back as .00025.
    EXPECT_EQ(Scalar("select at::text from t").AsString(), "1850-06-01 08:00:00.00025");
}

TEST_F(PostgresExactValues, AParameterUsedTwiceWhoseTypeTheServerCannotTellIsPreparedAsText) {
    // The null :x occurs twice with nothing to fix its type, while the typed :y keeps the value
    // list two entries long. Every one of these texts must open.
    for (const char* q : {"select :y where :x is null or :x = 'q'", "select :y, coalesce(:x, :x)",
                          "select :x is null, :y is null, :x = :y"}) {
        auto sql = NewStatement(Session.get());
        const Outcome o = Attempt([&] {
            return sql->OpenRead(q, {host::Variant(int32_t{1}), host::Variant::Null()});
        });
        EXPECT_TRUE(o.Ok) << q << ": " << o.Message << " / " << Session->LastError();
    }
}
