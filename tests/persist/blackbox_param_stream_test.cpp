// Black-box tests of the parameter collection's stored form: the bytes the
// writer produces, what the reader makes of them, and damaged or foreign
// input of every kind, which must end in a read error and never reach outside
// the reader's buffers.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "LmrBasDS/LmrParams.h"
#include "host/DateTime.h"
#include "host/Exceptions.h"
#include "host/Filer.h"
#include "host/Streams.h"
#include "host/Strings.h"

namespace {

// Little-endian stream text built field by field.
struct Bytes {
    // Accumulates the encoded bytes; every builder appends to it and returns *this, so a whole
    // stream can be written as one chained expression.
    std::string s;
    // Writes four bytes, lowest first; a negative value goes through uint32_t, so -1 becomes FF FF
    // FF FF and 5 becomes 05 00 00 00.
    Bytes& I32(int32_t v) {
        for (int i = 0; i < 4; ++i)
            s.push_back(static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF));
        return *this;
    }
    // Two bytes, lowest first, so 1 gives 01 00 and 256 gives 00 01; the Boolean tests rely on
    // this second case.
    Bytes& I16(int16_t v) {
        s.push_back(static_cast<char>(v & 0xFF));
        s.push_back(static_cast<char>((static_cast<uint16_t>(v) >> 8) & 0xFF));
        return *this;
    }
    // Only the low eight bits survive the char cast, which is what type and flag bytes need; 0xFF
    // gives one FF byte.
    Bytes& U8(int v) {
        s.push_back(static_cast<char>(v));
        return *this;
    }
    // Copies the double's eight bytes as the host holds them, with no conversion, so the expected
    // bytes match whatever the writer copies from the same value.
    Bytes& Dbl(double d) {
        char b[8];
        std::memcpy(b, &d, 8);
        s.append(b, 8);
        return *this;
    }
    Bytes& Raw(const std::string& t) {
        s += t;
        return *this;
    }
    // A length-prefixed block: four length bytes, then the bytes themselves, so "id" becomes 02 00
    // 00 00 69 64.
    Bytes& Str(const std::string& t) {
        I32(static_cast<int32_t>(t.size()));
        return Raw(t);
    }
    // The current format opens with the marker and then the record count; the older format starts
    // straight with the count, which is how the reader can tell them apart in these tests.
    Bytes& Header(int32_t count) { return I32(0x7FFFFF01).I32(count); }
    // A current-format record: name, alias = name, type, value block, flags.
    Bytes& Rec(const std::string& name, int type, const std::string& value, int isNull = 0, int bound = 1,
               int paramType = 1) {
        // A type byte of 0 has no value block at all. Rec("id", 2, I32Bytes(5)) comes to 6 + 6 + 1
        // + 8 + 3 = 24 bytes.
        Str(name).Str(name).U8(type);
        if (type != 0) Str(value);
        return U8(isNull).U8(bound).U8(paramType);
    }
};

// Upper-case hex pairs separated by single spaces, so "\x01\xFF" gives "01 FF"; comparing these
// strings makes a failing byte easy to spot in the test output.
std::string Hex(const std::string& s) {
    static const char* d = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (!out.empty()) out += ' ';
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// Each call uses a fresh memory stream and copies exactly Size() bytes from its memory, so
// trailing capacity never reaches the comparison.
std::string Write(const TLumraParams& params) {
    host::TMemoryStream stream;
    params.WriteBinaryData(stream);
    return std::string(stream.Memory(), static_cast<size_t>(stream.Size()));
}

// The string stream starts at position 0, so the reader sees the bytes from the first one.
void Read(TLumraParams& params, const std::string& bytes) {
    host::TStringStream stream(bytes);
    params.ReadBinaryData(stream);
}

// The raw four-byte form of v, used as the contents of an integer, date or time value block.
std::string I32Bytes(int32_t v) {
    return Bytes().I32(v).s;
}

// The raw eight-byte form of v, used as the contents of a float, currency or date-time value
// block.
std::string DblBytes(double v) {
    return Bytes().Dbl(v).s;
}

// Both collections have no owner; tests fill params and read into other, so each round trip
// compares two separate collections.
class BlackboxParamStream : public ::testing::Test {
protected:
    TLumraParams params{nullptr};
    TLumraParams other{nullptr};

    // The parameter is created with params as its collection and shows up there through Count and
    // RawItem. The alias equals the name and the direction is nptInput, written as byte 1, so
    // Rec's defaults describe what Add makes.
    TLumraParam* Add(const std::string& name) {
        auto* p = new TLumraParam(&params, name);
        p->SetAlias(name);
        p->SetParamType(nptInput);
        return p;
    }

    // Writes params, reads the bytes into other and returns other's only parameter.
    TLumraParam* RoundTrip() {
        // EXPECT_EQ rather than ASSERT_EQ, so the helper still returns; the null result for an
        // empty collection lets callers stop with ASSERT_NE.
        Read(other, Write(params));
        EXPECT_EQ(other.Count(), params.Count());
        return other.Count() > 0 ? other.RawItem(0) : nullptr;
    }
};

// --- The worked example and the two formats -----------------------------------

TEST_F(BlackboxParamStream, TheWorkedExampleIsWrittenByteForByte) {
    TLumraParam* p = Add("id");
    p->SetAsInteger(5);
    // Header of 8 bytes plus a 24-byte record gives the 32 checked here.
    const std::string expected = Bytes().Header(1).Rec("id", 2, I32Bytes(5), 0, 1, 1).s;
    ASSERT_EQ(expected.size(), 32u);
    // In order: marker, count 1, name "id", alias "id", type 02, value length 4, value 5, then the
    // flags not-null 0, bound 1 and direction 1.
    EXPECT_EQ(Hex(Write(params)),
              "01 FF FF 7F 01 00 00 00 02 00 00 00 69 64 02 00 00 00 69 64 02 04 00 00 00 05 "
              "00 00 00 00 01 01");
    EXPECT_EQ(Hex(Write(params)), Hex(expected));
}

TEST_F(BlackboxParamStream, TheWorkedExampleReadsBackAsOneBoundIntegerParameter) {
    // The same 32 bytes are fed to the reader, which must yield a bound, non-null integer input
    // parameter with the alias taken from the stream.
    Read(params, Bytes().Header(1).Rec("id", 2, I32Bytes(5), 0, 1, 1).s);
    ASSERT_EQ(params.Count(), 1);
    TLumraParam* p = params.RawItem(0);
    EXPECT_EQ(p->Name(), "id");
    EXPECT_EQ(p->Alias(), "id");
    EXPECT_EQ(p->DataType(), ntInteger);
    EXPECT_EQ(p->GetAsInteger(), 5);
    EXPECT_FALSE(p->IsNull());
    EXPECT_TRUE(p->Bound());
    EXPECT_EQ(p->ParamType(), nptInput);
}

TEST_F(BlackboxParamStream, GetVersionIsTheMarkerOfTheCurrentFormat) {
    // 0x7FFFFF01 is 2147483393 in decimal, the same value the header writes as its first four
    // bytes.
    EXPECT_EQ(params.GetVersion(), 0x7FFFFF01);
    EXPECT_EQ(params.GetVersion(), 2147483393);
}

TEST_F(BlackboxParamStream, AnEmptyCollectionWritesJustTheHeader) {
    // With no records the stream is just the marker and a zero count, eight bytes.
    EXPECT_EQ(Write(params), Bytes().Header(0).s);
}

TEST_F(BlackboxParamStream, AnOlderFormatStringRecordReadsBackBoundNotNullWithoutDirection) {
    // No marker, so the leading 1 is read as the count; older records carry no flag bytes, and the
    // text block's trailing zero is not part of the value.
    Read(params, Bytes().I32(1).Str("name").Str("alias").U8(1).Str(std::string("abc") + '\0').s);
    ASSERT_EQ(params.Count(), 1);
    TLumraParam* p = params.RawItem(0);
    EXPECT_EQ(p->Name(), "name");
    EXPECT_EQ(p->Alias(), "alias");
    EXPECT_EQ(p->DataType(), ntString);
    EXPECT_EQ(p->GetAsString(), "abc");
    EXPECT_TRUE(p->Bound());
    EXPECT_FALSE(p->IsNull());
    EXPECT_EQ(p->ParamType(), nptUnknown);
}

TEST_F(BlackboxParamStream, AnOlderFormatRecordWithoutTypeReadsBackUnbound) {
    // The first record has type 0 and no value block, so the second record's name follows its type
    // byte at once; missing flags give bound only to the typed record.
    Read(params, Bytes().I32(2).Str("a").Str("a").U8(0).Str("b").Str("b").U8(2).Str(I32Bytes(-7)).s);
    ASSERT_EQ(params.Count(), 2);
    EXPECT_EQ(params.RawItem(0)->DataType(), ntUnknown);
    EXPECT_FALSE(params.RawItem(0)->Bound());
    EXPECT_FALSE(params.RawItem(0)->IsNull());
    EXPECT_EQ(params.RawItem(1)->GetAsInteger(), -7);
    EXPECT_TRUE(params.RawItem(1)->Bound());
    EXPECT_EQ(params.RawItem(1)->ParamType(), nptUnknown);
}

TEST_F(BlackboxParamStream, AnOlderFormatCountOfZeroOrBelowGivesAnEmptyCollection) {
    // A stale parameter is added before each read, so an empty result shows the read cleared it,
    // for 0, -1 and the int32 minimum alike.
    for (int32_t count : {0, -1, std::numeric_limits<int32_t>::min()}) {
        Add("stale")->SetAsInteger(1);
        Read(params, Bytes().I32(count).s);
        EXPECT_EQ(params.Count(), 0) << count;
    }
    Add("stale");
    // A current-format header with a negative count empties the collection as well.
    Read(params, Bytes().Header(-5).s);
    EXPECT_EQ(params.Count(), 0);
}

TEST_F(BlackboxParamStream, ARecordWithoutTypeHasNeitherLengthNorValueBlock) {
    TLumraParam* p = Add("u");
    p->SetParamType(nptOutput);
    // The flag bytes are 0, 0 and 3: not null, unbound because no value was ever set, and
    // nptOutput written as 3.
    EXPECT_EQ(Hex(Write(params)), Hex(Bytes().Header(1).Str("u").Str("u").U8(0).U8(0).U8(0).U8(3).s));
}

// --- Every data type, with its limits, both ways ----------------------------

TEST_F(BlackboxParamStream, IntegerLimitsRoundTripExactly) {
    // The int32 extremes, -1 and 0 must survive both the byte layout and the read.
    for (int32_t v : {std::numeric_limits<int32_t>::min(), -1, 0, std::numeric_limits<int32_t>::max()}) {
        params.Clear();
        Add("i")->SetAsInteger(v);
        // Type byte 2 with a four-byte block; the default flags 0, 1, 1 show that setting a value
        // also leaves the parameter bound.
        EXPECT_EQ(Write(params), Bytes().Header(1).Rec("i", 2, I32Bytes(v)).s);
        TLumraParam* q = RoundTrip();
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(q->DataType(), ntInteger);
        EXPECT_EQ(q->GetAsInteger(), v);
        EXPECT_TRUE(params.IsEqual(&other)) << v;
    }
}

TEST_F(BlackboxParamStream, FloatAndCurrencyLimitsRoundTripBitForBit) {
    // Extremes, a denormal, values with no exact binary form and both infinities.
    const double values[] = {DBL_MAX,
                             -DBL_MAX,
                             DBL_MIN,
                             std::numeric_limits<double>::denorm_min(),
                             0.1,
                             -1e-300,
                             1.0 / 3.0,
                             922337203685477.5807,
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()};
    for (double v : values) {
        for (bool currency : {false, true}) {
            params.Clear();
            TLumraParam* p = Add("f");
            if (currency)
                p->SetAsCurrency(v);
            else
                p->SetAsFloat(v);
            // Float is type 3 and currency type 4; both store the same eight bytes of the double.
            EXPECT_EQ(Write(params), Bytes().Header(1).Rec("f", currency ? 4 : 3, DblBytes(v)).s) << v;
            TLumraParam* q = RoundTrip();
            ASSERT_NE(q, nullptr);
            EXPECT_EQ(q->DataType(), currency ? ntCurrency : ntFloat);
            const double got = q->GetAsFloat();
            // memcmp compares the bits themselves, which is stricter than == on doubles.
            EXPECT_EQ(std::memcmp(&got, &v, 8), 0) << v << " came back as " << got;
        }
    }
}

TEST_F(BlackboxParamStream, DateLimitsRoundTripAsDayNumbers) {
    struct Case {
        int y, m, d;
        int32_t day;
    };
    // Day 1 is 0001-01-01, and 1899-12-30 is day 693594, the day a time on its own is given by
    // DateTimeToTimeStamp below; the day before is 693593.
    const Case cases[] = {
        {1, 1, 1, 1}, {1899, 12, 30, 693594}, {1899, 12, 29, 693593}, {9999, 12, 31, 3652059}};
    for (const Case& c : cases) {
        params.Clear();
        const host::TDateTime when = host::EncodeDate(c.y, c.m, c.d);
        Add("d")->SetAsDate(when);
        // Type 5 with the day number as a four-byte integer.
        EXPECT_EQ(Write(params), Bytes().Header(1).Rec("d", 5, I32Bytes(c.day)).s) << c.y;
        TLumraParam* q = RoundTrip();
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(q->DataType(), ntDate);
        EXPECT_EQ(q->GetAsDateTime(), when) << c.y;
    }
}

TEST_F(BlackboxParamStream, TimeLimitsRoundTripAsMilliseconds) {
    struct Case {
        int h, n, s, ms;
        int32_t total;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0}, {0, 0, 0, 1, 1}, {12, 0, 0, 0, 43200000}, {23, 59, 59, 999, 86399999}};
    for (const Case& c : cases) {
        params.Clear();
        const host::TDateTime when = host::EncodeTime(c.h, c.n, c.s, c.ms);
        Add("t")->SetAsTime(when);
        // Type 6 with the milliseconds since midnight as a four-byte integer.
        EXPECT_EQ(Write(params), Bytes().Header(1).Rec("t", 6, I32Bytes(c.total)).s) << c.total;
        TLumraParam* q = RoundTrip();
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(q->DataType(), ntTime);
        const host::TTimeStamp ts = host::DateTimeToTimeStamp(q->GetAsDateTime());
        EXPECT_EQ(ts.Time, c.total);
        // A time alone has no date part, which the timestamp shows as day 693594.
        EXPECT_EQ(ts.Date, 693594);
    }
}

TEST_F(BlackboxParamStream, DateTimeLimitsRoundTripToTheMillisecond) {
    struct Case {
        int y, mo, d, h, n, s, ms;
    };
    const Case cases[] = {{1, 1, 1, 0, 0, 0, 0},          {1, 1, 1, 0, 0, 0, 1},
                          {1800, 6, 15, 6, 0, 0, 0},      {1899, 12, 29, 23, 59, 59, 999},
                          {1899, 12, 30, 0, 0, 0, 1},     {2001, 2, 3, 10, 30, 0, 5},
                          {9999, 12, 31, 23, 59, 59, 999}};
    for (const Case& c : cases) {
        params.Clear();
        const host::TDateTime date = host::EncodeDate(c.y, c.mo, c.d);
        const host::TDateTime time = host::EncodeTime(c.h, c.n, c.s, c.ms);
        // For dates before the zero day the date value is negative, so the time is subtracted to
        // move further from zero rather than back towards it.
        const host::TDateTime when = date >= 0 ? date + time : date - time;
        Add("dt")->SetAsDateTime(when);
        const host::TTimeStamp ts = host::DateTimeToTimeStamp(when);
        // The stored double is days × 86400000 + milliseconds; 1899-12-30 00:00:00.001 gives
        // 693594 × 86400000 + 1 = 59926521600001.
        const double stored = static_cast<double>(ts.Date) * 86400000.0 + ts.Time;
        EXPECT_EQ(Write(params), Bytes().Header(1).Rec("dt", 7, DblBytes(stored)).s) << c.y;
        TLumraParam* q = RoundTrip();
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(q->DataType(), ntDateTime);
        const host::TTimeStamp back = host::DateTimeToTimeStamp(q->GetAsDateTime());
        // The comparison goes through timestamps, so it holds to the millisecond rather than to
        // the last bit of the double.
        EXPECT_EQ(back.Date, ts.Date) << c.y;
        EXPECT_EQ(back.Time, ts.Time) << c.y;
    }
}

TEST_F(BlackboxParamStream, BooleansAreSixteenBitsAndAnyNonZeroValueReadsTrue) {
    Add("b")->SetAsBoolean(true);
    // Type 8 with a two-byte block, 01 00 for true and 00 00 for false.
    EXPECT_EQ(Write(params), Bytes().Header(1).Rec("b", 8, Bytes().I16(1).s).s);
    params.RawItem(0)->SetAsBoolean(false);
    EXPECT_EQ(Write(params), Bytes().Header(1).Rec("b", 8, Bytes().I16(0).s).s);
    // 256 has a zero low byte, so reading it as true shows both bytes are looked at; -1 has every
    // bit set.
    for (int16_t raw : {int16_t{2}, int16_t{256}, int16_t{-1}}) {
        Read(other, Bytes().Header(1).Rec("b", 8, Bytes().I16(raw).s).s);
        ASSERT_EQ(other.Count(), 1);
        EXPECT_EQ(other.RawItem(0)->DataType(), ntBoolean);
        EXPECT_TRUE(other.RawItem(0)->GetAsBoolean()) << raw;
    }
}

TEST_F(BlackboxParamStream, TextKeepsEveryByteValueButTheZero) {
    // Every byte value but zero, since zero ends a text block.
    std::string text;
    for (int c = 1; c < 256; ++c)
        text.push_back(static_cast<char>(c));
    for (bool memo : {false, true}) {
        params.Clear();
        TLumraParam* p = Add("s");
        if (memo)
            p->SetAsMemo(text);
        else
            p->SetAsString(text);
        // String is type 1 and memo type 10; the block is the text followed by one zero byte.
        EXPECT_EQ(Write(params), Bytes().Header(1).Rec("s", memo ? 10 : 1, text + '\0').s);
        TLumraParam* q = RoundTrip();
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(q->DataType(), memo ? ntMemo : ntString);
        EXPECT_EQ(q->GetAsString(), text);
    }
}

TEST_F(BlackboxParamStream, AnEmptyTextIsOneZeroByte) {
    Add("s")->SetAsString("");
    // The block is only the terminating zero, and it must read back as an empty, non-null string.
    EXPECT_EQ(Write(params), Bytes().Header(1).Rec("s", 1, std::string(1, '\0')).s);
    TLumraParam* q = RoundTrip();
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->GetAsString(), "");
    EXPECT_FALSE(q->IsNull());
}

TEST_F(BlackboxParamStream, BinaryDataKeepsEveryByteAndComesBackAsBlob) {
    // All 256 byte values, zero included, plus three trailing zeros, so a reader that stopped at a
    // zero or dropped trailing zeros would lose bytes.
    std::string bytes;
    for (int c = 0; c < 256; ++c)
        bytes.push_back(static_cast<char>(c));
    bytes += std::string(3, '\0');
    for (bool blob : {false, true}) {
        params.Clear();
        TLumraParam* p = Add("x");
        if (blob)
            p->SetAsBlob(bytes);
        else
            p->SetAsBinary(bytes);
        // Binary is type 9 and blob type 11; the block is exactly the bytes, with no terminator
        // added.
        EXPECT_EQ(Write(params), Bytes().Header(1).Rec("x", blob ? 11 : 9, bytes).s);
        TLumraParam* q = RoundTrip();
        ASSERT_NE(q, nullptr);
        // Whether written as binary or blob, the value reads back as ntBlob.
        EXPECT_EQ(q->DataType(), ntBlob);
        EXPECT_EQ(q->GetAsString(), bytes);
        EXPECT_TRUE(q->Bound());
    }
}

TEST_F(BlackboxParamStream, ThreeBinaryBytesWriteLengthThreeAndReadBackAsBlob) {
    // A zero in the middle must not shorten the three-byte block.
    Add("x")->SetAsBinary(std::string("\x01\x00\x02", 3));
    EXPECT_EQ(Write(params), Bytes().Header(1).Rec("x", 9, std::string("\x01\x00\x02", 3)).s);
    TLumraParam* q = RoundTrip();
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->DataType(), ntBlob);
    EXPECT_EQ(q->GetAsString(), std::string("\x01\x00\x02", 3));
}

TEST_F(BlackboxParamStream, AnEmptyBlobHasAnEmptyValueBlock) {
    Add("x")->SetAsBlob("");
    // An empty blob has length 0 and no bytes at all; read back, its variant is null.
    EXPECT_EQ(Write(params), Bytes().Header(1).Rec("x", 11, "").s);
    TLumraParam* q = RoundTrip();
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->DataType(), ntBlob);
    EXPECT_EQ(q->GetAsString(), "");
    EXPECT_TRUE(q->GetAsVariant().IsNull());
}

// --- The 2048-byte limit ------------------------------------------------------

TEST_F(BlackboxParamStream, TextsAroundTheLimitAreCutAsTheFormatSays) {
    struct Case {
        size_t length;
        size_t stored; // bytes of text kept
        bool zero;     // the block ends with a zero byte
    };
    // 2046 gives a 2047-byte block and 2047 a 2048-byte one, each ending in zero; at 2048 there is
    // no room left for the zero, and 3000 is cut to 2048 with no zero either.
    const Case cases[] = {{2046, 2046, true}, {2047, 2047, true}, {2048, 2048, false}, {3000, 2048, false}};
    for (const Case& c : cases) {
        for (bool memo : {false, true}) {
            params.Clear();
            std::string text;
            for (size_t i = 0; i < c.length; ++i)
                text.push_back(static_cast<char>('a' + i % 26));
            TLumraParam* p = Add("s");
            if (memo)
                p->SetAsMemo(text);
            else
                p->SetAsString(text);
            // The expected block is built from the same table, so the written bytes and the
            // read-back text are checked against one cut.
            std::string block = text.substr(0, c.stored);
            if (c.zero) block += '\0';
            EXPECT_EQ(Write(params), Bytes().Header(1).Rec("s", memo ? 10 : 1, block).s) << c.length;
            TLumraParam* q = RoundTrip();
            ASSERT_NE(q, nullptr);
            EXPECT_EQ(q->GetAsString(), text.substr(0, c.stored)) << c.length;
            EXPECT_EQ(q->DataType(), memo ? ntMemo : ntString);
        }
    }
}

TEST_F(BlackboxParamStream, BinaryDataBeyondTheLimitIsCutAtByte2048) {
    // Bytes i × 7 vary along the whole buffer, so a cut at the wrong offset would not match the
    // expected 2048 bytes.
    std::string bytes(3000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    Add("x")->SetAsBlob(bytes);
    // The following integer record checks that the cut blob leaves the stream aligned on the next
    // record.
    Add("y")->SetAsInteger(9);
    EXPECT_EQ(Write(params),
              Bytes().Header(2).Rec("x", 11, bytes.substr(0, 2048)).Rec("y", 2, I32Bytes(9)).s);
    Read(other, Write(params));
    ASSERT_EQ(other.Count(), 2);
    EXPECT_EQ(other.RawItem(0)->GetAsString(), bytes.substr(0, 2048));
    EXPECT_EQ(other.RawItem(1)->GetAsInteger(), 9);
}

TEST_F(BlackboxParamStream, AFullTextBlockWithoutZeroIsReadWithinItsBounds) {
    // The last byte of the block is not zero and the next record follows at
    // once: the text must end at the block, not run into the next record.
    const std::string text(2048, 'q');
    // The first block holds 2048 'q' bytes and no terminator, right against the second record's
    // name length.
    Read(params, Bytes().Header(2).Rec("s", 1, text).Rec("t", 1, std::string("zz") + '\0').s);
    ASSERT_EQ(params.Count(), 2);
    EXPECT_EQ(params.RawItem(0)->GetAsString(), text);
    EXPECT_EQ(params.RawItem(1)->GetAsString(), "zz");
}

TEST_F(BlackboxParamStream, AShortTextBlockWithoutZeroIsReadWithinItsBounds) {
    // A memo block of "abc" without a zero, directly followed by an integer record; looking for
    // the zero past the block would take in the next record's bytes.
    Read(params, Bytes().Header(2).Rec("s", 10, "abc").Rec("t", 2, I32Bytes(3)).s);
    ASSERT_EQ(params.Count(), 2);
    EXPECT_EQ(params.RawItem(0)->GetAsString(), "abc");
    EXPECT_EQ(params.RawItem(1)->GetAsInteger(), 3);
}

TEST_F(BlackboxParamStream, AnEmptyTextBlockIsReadWithinItsBounds) {
    // No byte at all, not even the zero: whatever the reader makes of it, it
    // must not look past the block.
    try {
        // A read error is accepted too, but when the read succeeds both records must come through
        // unchanged.
        Read(params, Bytes().Header(2).Rec("s", 1, "").Rec("t", 2, I32Bytes(3)).s);
        ASSERT_EQ(params.Count(), 2);
        EXPECT_EQ(params.RawItem(0)->GetAsString(), "");
        EXPECT_EQ(params.RawItem(1)->GetAsInteger(), 3);
    } catch (const host::EReadError&) {
    }
}

// --- Null values ------------------------------------------------------------

TEST_F(BlackboxParamStream, NullValuesKeepAValueBlockOfTheirType) {
    struct Case {
        TLumraFieldTypes type;
        std::string block;
    };
    // A null value still writes a block of its type's default: "0" plus zero for text, 0 for
    // numbers, day 693594 for a date, and 693594 × 86400000 ms for a date-time.
    const Case cases[] = {
        {ntString, std::string("0") + '\0'},
        {ntInteger, I32Bytes(0)},
        {ntFloat, DblBytes(0.0)},
        {ntCurrency, DblBytes(0.0)},
        {ntDate, I32Bytes(693594)},
        {ntTime, I32Bytes(0)},
        {ntDateTime, DblBytes(693594.0 * 86400000.0)},
        {ntBoolean, Bytes().I16(0).s},
        {ntMemo, std::string("0") + '\0'},
    };
    for (const Case& c : cases) {
        params.Clear();
        TLumraParam* p = Add("n");
        // SetDataType fixes the type first, and Clear then makes the value null while keeping that
        // type.
        p->SetDataType(c.type);
        p->Clear();
        // The flags are null 1, bound 0 and direction 1.
        EXPECT_EQ(Hex(Write(params)), Hex(Bytes().Header(1).Rec("n", c.type, c.block, 1, 0, 1).s))
            << int(c.type);
        TLumraParam* q = RoundTrip();
        ASSERT_NE(q, nullptr);
        EXPECT_TRUE(q->IsNull()) << int(c.type);
        EXPECT_FALSE(q->Bound());
        EXPECT_EQ(q->DataType(), c.type);
        // A null value reads as an empty string, whatever its type.
        EXPECT_EQ(q->GetAsString(), "");
    }
}

TEST_F(BlackboxParamStream, FlagsAndDirectionsRoundTripInEveryCombination) {
    // 2 × 2 × 5 = 20 parameters, p0 to p19, covering every pair of flags with directions 0 to 4.
    int n = 0;
    for (int isNull = 0; isNull < 2; ++isNull)
        for (int bound = 0; bound < 2; ++bound)
            for (int dir = 0; dir <= 4; ++dir) {
                TLumraParam* p = Add("p" + std::to_string(n++));
                // n has already been incremented, so the values run from 1 to 20.
                p->SetAsInteger(n);
                p->SetIsNull(isNull != 0);
                p->SetBound(bound != 0);
                p->SetParamType(static_cast<TLumraParamType>(dir));
            }
    Read(other, Write(params));
    ASSERT_EQ(other.Count(), params.Count());
    // The flags and direction are also compared one by one below, so each is checked directly and
    // not only through IsEqual.
    EXPECT_TRUE(other.IsEqual(&params));
    for (int i = 0; i < params.Count(); ++i) {
        EXPECT_EQ(other.RawItem(i)->IsNull(), params.RawItem(i)->IsNull());
        EXPECT_EQ(other.RawItem(i)->Bound(), params.RawItem(i)->Bound());
        EXPECT_EQ(other.RawItem(i)->ParamType(), params.RawItem(i)->ParamType());
    }
}

// --- Names, namesakes, repeated use -------------------------------------------

TEST_F(BlackboxParamStream, NamesAndAliasesKeepTheirBytesAndLength) {
    // 300 bytes of 0xE9 give the length prefix 2C 01 00 00; the alias has a zero inside it, which
    // only the length keeps.
    const std::string name(300, '\xE9');
    const std::string alias = std::string("a\0b", 3);
    TLumraParam* p = Add(name);
    p->SetAlias(alias);
    p->SetAsInteger(1);
    // Written out by hand to give the alias separately; the flags 0, 1, 1 are Rec's defaults.
    const std::string expected =
        Bytes().Header(1).Str(name).Str(alias).U8(2).Str(I32Bytes(1)).U8(0).U8(1).U8(1).s;
    EXPECT_EQ(Write(params), expected);
    TLumraParam* q = RoundTrip();
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->Name(), name);
    EXPECT_EQ(q->Alias(), alias);
}

TEST_F(BlackboxParamStream, NamesakesAreWrittenAsTheFirstOfThemAtEachPosition) {
    Add("id")->SetAsInteger(1);
    Add("ID")->SetAsInteger(2);
    // The expected bytes show the second record carrying the first parameter's name "id" and value
    // 1, not its own "ID" and 2.
    EXPECT_EQ(Write(params), Bytes().Header(2).Rec("id", 2, I32Bytes(1)).Rec("id", 2, I32Bytes(1)).s);
    // Writing changed nothing.
    EXPECT_EQ(params.RawItem(1)->Name(), "ID");
    EXPECT_EQ(params.RawItem(1)->GetAsInteger(), 2);
}

TEST_F(BlackboxParamStream, WritingTwiceGivesTheSameBytesAndChangesNothing) {
    Add("a")->SetAsString("x");
    Add("b")->SetAsFloat(2.5);
    // c gets a blob and is then cleared, so the stream also holds a null record.
    TLumraParam* c = Add("c");
    c->SetAsBlob("zz");
    c->Clear();
    const std::string first = Write(params);
    EXPECT_EQ(Write(params), first);
    EXPECT_EQ(params.Count(), 3);
    EXPECT_TRUE(params.RawItem(2)->IsNull());
    // Reading the bytes and writing them again must give the very same bytes.
    Read(other, first);
    EXPECT_EQ(Write(other), first);
}

TEST_F(BlackboxParamStream, ReadingTheSameStreamTwiceGivesTheSameCollection) {
    Add("a")->SetAsString("x");
    Add("b")->SetAsDate(host::EncodeDate(2020, 2, 29));
    const std::string bytes = Write(params);
    // The first read leaves the stream exactly at its end; after rewinding, the second read yields
    // 2 parameters, not 4, because reading replaces the collection's contents.
    host::TStringStream stream(bytes);
    other.ReadBinaryData(stream);
    EXPECT_EQ(stream.Position(), static_cast<int64_t>(bytes.size()));
    stream.SetPosition(0);
    other.ReadBinaryData(stream);
    ASSERT_EQ(other.Count(), 2);
    EXPECT_TRUE(other.IsEqual(&params));
}

TEST_F(BlackboxParamStream, ReadingReplacesParametersAlreadyInTheCollection) {
    // Five parameters created straight in other, none of them named "new".
    for (int i = 0; i < 5; ++i)
        new TLumraParam(&other, "old" + std::to_string(i));
    Add("new")->SetAsInteger(3);
    Read(other, Write(params));
    ASSERT_EQ(other.Count(), 1);
    EXPECT_EQ(other.RawItem(0)->Name(), "new");
    EXPECT_EQ(other.ParamByName("new")->GetAsInteger(), 3);
    // ParamByName throws for a name that is not present, so this shows the old parameters are
    // gone.
    EXPECT_THROW(other.ParamByName("old0"), host::Exception);
}

TEST_F(BlackboxParamStream, ReadingStartsAtTheStreamsPositionAndWritingAppendsThere) {
    Add("a")->SetAsInteger(1);
    host::TMemoryStream stream;
    // Three bytes go first, so writing must append at position 3, and reading must start from
    // there when the position is set back to 3.
    stream.WriteBuffer("XYZ", 3);
    params.WriteBinaryData(stream);
    const std::string all(stream.Memory(), static_cast<size_t>(stream.Size()));
    EXPECT_EQ(all, "XYZ" + Write(params));
    stream.SetPosition(3);
    other.ReadBinaryData(stream);
    EXPECT_TRUE(other.IsEqual(&params));
}

TEST_F(BlackboxParamStream, AValueThatDoesNotConvertToItsTypeFailsTheWrite) {
    TLumraParam* p = Add("a");
    p->SetAsString("abc");
    // SetDataTypeRaw changes the type without converting "abc"; the writer converts the value to
    // an integer and throws.
    p->SetDataTypeRaw(ntInteger);
    host::TMemoryStream stream;
    EXPECT_THROW(params.WriteBinaryData(stream), host::EConvertError);
    // The failed write leaves both the type and the stored text as they were.
    EXPECT_EQ(p->DataType(), ntInteger);
    EXPECT_EQ(p->Data().AsString(), "abc");
}

TEST_F(BlackboxParamStream, ReadingLeavesTheStreamAfterTheLastRecord) {
    Add("a")->SetAsInteger(1);
    // "TRAILER" is 7 bytes, so the reader must stop exactly where the record ends.
    const std::string bytes = Write(params) + "TRAILER";
    host::TStringStream stream(bytes);
    other.ReadBinaryData(stream);
    EXPECT_EQ(stream.Position(), static_cast<int64_t>(bytes.size() - 7));
}

// --- Damaged input ------------------------------------------------------------

// A stream holding one record of every type, two of them null.
std::string RichStream() {
    // Thirteen parameters, each with alias name + "_a" and direction nptInputOutput.
    TLumraParams params(nullptr);
    auto add = [&](const std::string& name) {
        auto* p = new TLumraParam(&params, name);
        p->SetAlias(name + "_a");
        p->SetParamType(nptInputOutput);
        return p;
    };
    // "u" never gets a value, so it is written as a type-0 record with no value block.
    add("u");
    add("s")->SetAsString("hello");
    add("i")->SetAsInteger(-2);
    add("f")->SetAsFloat(1.25);
    add("c")->SetAsCurrency(3.5);
    add("d")->SetAsDate(host::EncodeDate(2001, 2, 3));
    add("t")->SetAsTime(host::EncodeTime(10, 30, 0, 0));
    add("dt")->SetAsDateTime(host::EncodeDate(2001, 2, 3) + host::EncodeTime(10, 30, 0, 0));
    add("b")->SetAsBoolean(true);
    add("bin")->SetAsBinary("\x01\x02");
    add("m")->SetAsMemo("line\r\n");
    add("blob")->SetAsBlob(std::string("\0\xFF", 2));
    add("ns")->SetDataType(ntString);
    // Index 12 is "ns", typed as a string and then cleared, giving a null text record.
    params.RawItem(12)->Clear();
    host::TMemoryStream stream;
    params.WriteBinaryData(stream);
    return std::string(stream.Memory(), static_cast<size_t>(stream.Size()));
}

TEST_F(BlackboxParamStream, AStreamCutAtAnyByteRaisesAReadError) {
    const std::string whole = RichStream();
    // A full read gives the reference collection against which every cut is compared.
    Read(params, whole);
    ASSERT_EQ(params.Count(), 13);
    // Every prefix from empty up to one byte short of the whole stream.
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        TLumraParams target(nullptr);
        // A leftover "before" would fail the name check below, so each cut, the empty one
        // included, must leave the old parameter gone.
        new TLumraParam(&target, "before");
        try {
            Read(target, whole.substr(0, cut));
            ADD_FAILURE() << "no error for a stream cut after " << cut << " of " << whole.size() << " bytes";
        } catch (const host::EReadError&) {
        } catch (const std::exception& e) {
            ADD_FAILURE() << "cut after " << cut << ": " << typeid(e).name() << " " << e.what();
        }
        // The records read so far stay, the one in progress included, and
        // each of them is a complete parameter the collection can work with.
        EXPECT_LE(target.Count(), 13);
        for (int i = 0; i < target.Count(); ++i) {
            // Compared as a prefix, because the record in progress may hold only part of its name.
            EXPECT_EQ(target.RawItem(i)->Name(),
                      params.RawItem(i)->Name().substr(0, target.RawItem(i)->Name().size()));
            (void)target.RawItem(i)->GetAsVariant();
        }
        (void)Write(target);
    }
}

TEST_F(BlackboxParamStream, AStreamCutInTheSecondRecordKeepsTheFirstAndTheOneInProgress) {
    // Header 8 plus two records of 24 gives 56 bytes; dropping 5 removes the three flag bytes and
    // 2 of the 4 value bytes of "b".
    const std::string whole = Bytes().Header(2).Rec("a", 2, I32Bytes(1)).Rec("b", 2, I32Bytes(2)).s;
    try {
        Read(params, whole.substr(0, whole.size() - 5));
        FAIL() << "no error";
    } catch (const host::EReadError& e) {
        // The message text of the read error is checked as well as its type.
        EXPECT_STREQ(e.what(), "Stream read error");
    }
    // The first record and the one in progress both stay: "b" is present with its name.
    ASSERT_EQ(params.Count(), 2);
    EXPECT_EQ(params.RawItem(0)->GetAsInteger(), 1);
    EXPECT_EQ(params.RawItem(1)->Name(), "b");
}

// A labelled damaged stream; the label becomes the test's name.
struct Damaged {
    const char* what;
    std::string bytes;
};

// gtest takes the label as the name of the test case, so each label must be unique and use only
// letters, digits and underscores.
std::string PrintDamaged(const ::testing::TestParamInfo<Damaged>& info) {
    return info.param.what;
}

class BlackboxDamagedParamStream : public ::testing::TestWithParam<Damaged> {};

TEST_P(BlackboxDamagedParamStream, RaisesAReadErrorAndNeverReadsOutsideItsBuffers) {
    TLumraParams params(nullptr);
    new TLumraParam(&params, "before");
    // A parameter already in the collection means the reader must cope with existing contents
    // while failing.
    host::TStringStream stream(GetParam().bytes);
    EXPECT_THROW(params.ReadBinaryData(stream), host::EReadError);
    // The position may never pass the end of the data, so no read goes beyond it.
    EXPECT_LE(stream.Position(), static_cast<int64_t>(GetParam().bytes.size()));
    // What stayed is usable.
    for (int i = 0; i < params.Count(); ++i)
        (void)params.RawItem(i)->GetAsVariant();
    host::TMemoryStream out;
    // Writing what remains must not throw, or the test fails.
    params.WriteBinaryData(out);
}

// Filler bytes placed after a bad length or type, so a reader that accepted it would have bytes to
// go on consuming.
std::string Pad(size_t n) {
    return std::string(n, 'p');
}

// Streams too short for a header; name, alias and value lengths that are negative, at the int32
// minimum or near the maximum; blocks over 2048 bytes (a 2048-byte text plus its zero is 2049);
// type bytes 12, 255 and 99; counts far above the records present; and blocks too short for their
// type.
INSTANTIATE_TEST_SUITE_P(
    Input, BlackboxDamagedParamStream,
    ::testing::Values(
        Damaged{"EmptyStream", ""}, Damaged{"ThreeBytes", "\x01\xFF\xFF"},
        Damaged{"MarkerWithoutCount", Bytes().I32(0x7FFFFF01).s},
        Damaged{"NegativeNameLength", Bytes().Header(1).I32(-1).Raw(Pad(64)).s},
        Damaged{"MinimumNameLength",
                Bytes().Header(1).I32(std::numeric_limits<int32_t>::min()).Raw(Pad(64)).s},
        Damaged{"HugeNameLength", Bytes().Header(1).I32(0x7FFFFFFF).Raw(Pad(64)).s},
        Damaged{"NegativeAliasLength", Bytes().Header(1).Str("a").I32(-2).Raw(Pad(64)).s},
        Damaged{"HugeAliasLength", Bytes().Header(1).Str("a").I32(0x7FFFFF00).Raw(Pad(64)).s},
        Damaged{"NegativeValueLength", Bytes().Header(1).Str("a").Str("a").U8(1).I32(-1).Raw(Pad(64)).s},
        Damaged{"MinimumValueLength", Bytes()
                                          .Header(1)
                                          .Str("a")
                                          .Str("a")
                                          .U8(11)
                                          .I32(std::numeric_limits<int32_t>::min())
                                          .Raw(Pad(64))
                                          .s},
        Damaged{"ValueBlockOf2049Bytes", Bytes().Header(1).Rec("a", 11, Pad(2049)).s},
        Damaged{"TextBlockOf2049Bytes", Bytes().Header(1).Rec("a", 1, Pad(2048) + '\0').s},
        Damaged{"ValueBlockOf100000Bytes", Bytes().Header(1).Rec("a", 9, Pad(100000)).s},
        Damaged{"HugeValueLength", Bytes().Header(1).Str("a").Str("a").U8(10).I32(0x7FFFFFFF).Raw(Pad(64)).s},
        Damaged{"TypeByte12", Bytes().Header(1).Str("a").Str("a").U8(12).Str(Pad(4)).U8(0).U8(1).U8(1).s},
        Damaged{"TypeByte255", Bytes().Header(1).Str("a").Str("a").U8(255).Str(Pad(4)).U8(0).U8(1).U8(1).s},
        Damaged{"TypeByte12InOlderFormat", Bytes().I32(1).Str("a").Str("a").U8(12).Str(Pad(4)).s},
        Damaged{"HugeCountWithOneRecord", Bytes().Header(0x7FFFFFFE).Rec("a", 2, I32Bytes(1)).s},
        Damaged{"HugeOlderCountWithNothing", Bytes().I32(0x7FFFFF00).s},
        Damaged{"IntegerBlockOfTwoBytes", Bytes().Header(1).Rec("a", 2, "\x01\x02").s},
        Damaged{"FloatBlockOfFourBytes", Bytes().Header(1).Rec("a", 3, I32Bytes(1)).s},
        Damaged{"DateTimeBlockOfOneByte", Bytes().Header(1).Rec("a", 7, "\x01").s},
        Damaged{"BooleanBlockOfOneByte", Bytes().Header(1).Rec("a", 8, "\x01").s},
        Damaged{"DateBlockEmpty", Bytes().Header(1).Rec("a", 5, "").s},
        Damaged{"SecondRecordDamaged",
                Bytes().Header(2).Rec("a", 2, I32Bytes(1)).Str("b").Str("b").U8(99).s}),
    PrintDamaged);

// Values that decode to something no parameter can hold must not be taken
// silently as some other value either.
TEST_F(BlackboxParamStream, DayNumbersAndMillisecondsOutsideTheCalendarAreRefusedOrKept) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Day 0 comes before day 1, which is 0001-01-01; 86400000 ms is one more than the last
    // millisecond of a day.
    const Case cases[] = {
        {"day 0", Bytes().Header(1).Rec("d", 5, I32Bytes(0)).s},
        {"day -1", Bytes().Header(1).Rec("d", 5, I32Bytes(-1)).s},
        {"day max", Bytes().Header(1).Rec("d", 5, I32Bytes(std::numeric_limits<int32_t>::max())).s},
        {"ms -1", Bytes().Header(1).Rec("t", 6, I32Bytes(-1)).s},
        {"ms 86400000", Bytes().Header(1).Rec("t", 6, I32Bytes(86400000)).s},
        {"ms max", Bytes().Header(1).Rec("t", 6, I32Bytes(std::numeric_limits<int32_t>::max())).s},
        {"datetime NaN", Bytes().Header(1).Rec("dt", 7, DblBytes(std::nan(""))).s},
        {"datetime inf", Bytes().Header(1).Rec("dt", 7, DblBytes(std::numeric_limits<double>::infinity())).s},
        {"datetime -1e300", Bytes().Header(1).Rec("dt", 7, DblBytes(-1e300)).s},
        {"datetime 1e300", Bytes().Header(1).Rec("dt", 7, DblBytes(1e300)).s},
    };
    for (const Case& c : cases) {
        TLumraParams target(nullptr);
        try {
            // A refusal through any host exception is accepted and the case is skipped.
            Read(target, c.bytes);
        } catch (const host::Exception&) {
            continue; // refused with a clear error: fine
        }
        ASSERT_EQ(target.Count(), 1) << c.what;
        // Taken: then it must be written back exactly as it was read.
        std::string back;
        try {
            // A value that was accepted must also be writable; a throw here is reported and the
            // case is skipped.
            back = Write(target);
        } catch (const host::Exception& e) {
            ADD_FAILURE() << c.what << ": read without error but cannot be written back: " << e.what();
            continue;
        }
        // An accepted value must be written back byte for byte, so it cannot have been changed
        // into some other value.
        EXPECT_EQ(Hex(back), Hex(c.bytes)) << c.what << ": read without error but changed";
    }
}

TEST_F(BlackboxParamStream, FlagBytesOtherThanZeroAndOneAreRefusedOrReadAsTrue) {
    // Flag bytes other than 0 and 1, including one with only the top bit set.
    for (int flag : {2, 0x80, 0xFF}) {
        TLumraParams target(nullptr);
        try {
            Read(target, Bytes().Header(1).Rec("a", 2, I32Bytes(1), flag, flag, 1).s);
        } catch (const host::EReadError&) {
            continue;
        }
        ASSERT_EQ(target.Count(), 1);
        const bool isNull = target.RawItem(0)->IsNull();
        const bool bound = target.RawItem(0)->Bound();
        unsigned char rawNull, rawBound;
        // Copying the bool's storage checks that it holds exactly 1 and not the raw flag byte.
        std::memcpy(&rawNull, &isNull, 1);
        std::memcpy(&rawBound, &bound, 1);
        EXPECT_EQ(rawNull, 1) << flag;
        EXPECT_EQ(rawBound, 1) << flag;
        // Written back, both flags become 1 whatever byte was read.
        EXPECT_EQ(Write(target), Bytes().Header(1).Rec("a", 2, I32Bytes(1), 1, 1, 1).s) << flag;
    }
}

TEST_F(BlackboxParamStream, ADirectionByteAboveResultIsRefusedOrKeptInRange) {
    // Direction bytes above 4, the highest written in the round-trip tests.
    for (int dir : {5, 0xFF}) {
        TLumraParams target(nullptr);
        try {
            Read(target, Bytes().Header(1).Rec("a", 2, I32Bytes(1), 0, 1, dir).s);
        } catch (const host::EReadError&) {
            continue;
        }
        ASSERT_EQ(target.Count(), 1);
        // If the reader accepts the byte, the stored direction must still be in 0 to 4.
        EXPECT_LE(static_cast<int>(target.RawItem(0)->ParamType()), 4) << dir;
    }
}

// --- The stream through the filer: DefineProperties -----------------------------

// Records what DefineProperties declares.
class BlackboxRecordingFiler : public host::TFiler {
public:
    // The stream goes to the base class; this filer only records the declarations.
    explicit BlackboxRecordingFiler(host::TStream& stream) : host::TFiler(stream) {}
    // Only the name and the has-data answer are kept; the procedures passed here are dropped.
    void DefineProperty(const std::string& name, host::TReaderProc, host::TWriterProc,
                        bool hasData) override {
        plain.push_back({name, hasData});
    }
    // The name and has-data answer are recorded and the procedures kept; a later binary
    // declaration replaces the procedures of an earlier one.
    void DefineBinaryProperty(const std::string& name, host::TStreamProc read, host::TStreamProc write,
                              bool hasData) override {
        binary.push_back({name, hasData});
        reader = std::move(read);
        writer = std::move(write);
    }
    struct Decl {
        std::string name;
        bool hasData;
    };
    // Declarations in the order they were made, and the procedures of the last binary one.
    std::vector<Decl> plain, binary;
    host::TStreamProc reader, writer;
};

class BlackboxDefineData : public BlackboxParamStream {
protected:
    host::TMemoryStream stream;
    // A filer kept for the whole test, so the procedures it records can be called afterwards.
    BlackboxRecordingFiler filer{stream};

    bool HasData(TLumraParams& collection, host::TPersistent* ancestor) {
        // A new filer for each call, so declarations from earlier calls do not pile up.
        BlackboxRecordingFiler f(stream);
        f.SetAncestor(ancestor);
        collection.DefineProperties(&f);
        EXPECT_TRUE(f.plain.empty());
        EXPECT_EQ(f.binary.size(), 1u);
        // Returns before indexing an empty list once the expectation above has failed.
        if (f.binary.empty()) return false;
        EXPECT_EQ(f.binary[0].name, "Data");
        return f.binary[0].hasData;
    }
};

TEST_F(BlackboxDefineData, WithoutAncestorOnlyACollectionWithParametersHasData) {
    // Without an ancestor, an empty collection has nothing to store, and one parameter is enough
    // for it to have data.
    EXPECT_FALSE(HasData(params, nullptr));
    Add("a");
    EXPECT_TRUE(HasData(params, nullptr));
}

TEST_F(BlackboxDefineData, WithAnAncestorTheCollectionHasDataOnlyWhenItDiffers) {
    Add("a")->SetAsInteger(1);
    // Assign makes other equal to params, so as ancestor it leaves nothing to store.
    other.Assign(&params);
    EXPECT_FALSE(HasData(params, &other));
    other.RawItem(0)->SetAsInteger(2);
    EXPECT_TRUE(HasData(params, &other));
    other.Assign(&params);
    other.RawItem(0)->SetParamType(nptOutput);
    EXPECT_TRUE(HasData(params, &other));
    other.Assign(&params);
    // A name differing only in case still counts as a difference.
    other.RawItem(0)->SetName("A");
    EXPECT_TRUE(HasData(params, &other));
    // An emptied collection differs from an ancestor that has parameters.
    params.Clear();
    // An empty collection over an ancestor with parameters still has data; once both are empty, it
    // has none.
    EXPECT_TRUE(HasData(params, &other));
    other.Clear();
    EXPECT_FALSE(HasData(params, &other));
}

TEST_F(BlackboxDefineData, AnAncestorOfAnotherClassIsNeverTakenForACollection) {
    // An ancestor of another class; the empty collection may answer either way, but the call must
    // not treat the list as a collection.
    host::TStringList foreign;
    foreign.Add("line");
    (void)HasData(params, &foreign); // either answer, but no cast of the list to a collection
    Add("a")->SetAsInteger(1);
    EXPECT_TRUE(HasData(params, &foreign));
}

TEST_F(BlackboxDefineData, TheDeclaredProceduresReadAndWriteTheStream) {
    Add("id")->SetAsInteger(5);
    // The fixture's filer keeps the reader and writer procedures for the calls below.
    params.DefineProperties(&filer);
    ASSERT_TRUE(filer.writer && filer.reader);
    host::TMemoryStream out;
    // The writer procedure produces the same bytes as the stored form built by hand.
    filer.writer(out);
    const std::string bytes(out.Memory(), static_cast<size_t>(out.Size()));
    EXPECT_EQ(bytes, Bytes().Header(1).Rec("id", 2, I32Bytes(5)).s);

    // A second filer gives other its own reader procedure, which must rebuild an equal collection
    // from those bytes.
    BlackboxRecordingFiler f2(stream);
    other.DefineProperties(&f2);
    host::TStringStream in(bytes);
    f2.reader(in);
    EXPECT_TRUE(other.IsEqual(&params));
}

} // namespace
