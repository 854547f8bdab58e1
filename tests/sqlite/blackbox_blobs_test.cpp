// The statement's value conversions and blob transfers from the outside: the
// conversions that must never raise (and must not answer something wrong
// instead), the byte-array and string helpers at lengths 0 and below, the
// transfers' checks in their order with their exact messages, the state
// after a refused or failing transfer, graphics through a blob column of a
// real file, and large values read from the table in pieces.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "LmrBase/LmrBlobs.h"
#include "LmrBase/LmrErrors.h"
#include "drivers/sqlite/SqliteSession.h"
#include "host/Exceptions.h"
#include "host/Graphics.h"
#include "host/Streams.h"
#include "sqlite_fixture.h"

using namespace host;

namespace {

// ---- Conversions ------------------------------------------------------------------

Variant Int64(int64_t v) {
    // The int64_t parameter converts every argument to 64 bits first, so the out-of-range cases
    // below build 64-bit Variants whatever the type of their literal.
    return Variant(v);
}

// Each case pairs an input with the 32-bit result it must give; any value that does not fit in 32
// bits gives 0 rather than a wrapped or clamped number, and the input must keep its type after the
// call.
TEST(BlackboxConversions, SetVarToIntNeverRaisesAndNeverWrapsAnOutOfRangeValue) {
    struct Case {
        Variant In;
        int32_t Want;
        const char* What;
    };
    // NaN and infinity are among the inputs that must give 0.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<Case> cases = {
        {Variant(), 0, "Empty"},
        {Variant::Null(), 0, "Null"},
        {Variant("12"), 12, "text 12"},
        {Variant("abc"), 0, "text abc"},
        {Variant(""), 0, "empty text"},
        {Variant(true), 1, "true"},
        {Variant(false), 0, "false"},
        {Variant(int32_t{-7}), -7, "int32"},
        {Variant(std::numeric_limits<int32_t>::min()), std::numeric_limits<int32_t>::min(), "int32 min"},
        {Int64(int64_t{1} << 31), 0, "2^31 does not fit"},
        {Int64(5000000000LL), 0, "5e9 does not fit (no wrap to 705032704)"},
        {Int64(-2147483649LL), 0, "-2^31-1 does not fit"},
        {Variant(1e300), 0, "huge double"},
        {Variant(-1e300), 0, "huge negative double"},
        {Variant(nan), 0, "NaN"},
        {Variant(inf), 0, "infinity"},
        {Variant("99999999999"), 0, "text beyond 32 bits"},
        {Variant(u"42"), 42, "wide text"},
        {Variant(uint32_t{4294967295u}), 0, "4294967295 does not fit (no wrap to -1)"},
        {Variant(Currency::FromInt64(3000000000LL)), 0, "currency beyond 32 bits"},
        {Variant(2.5), 2, "2.5 rounds to even"},
        {Variant(-2147483648.0), std::numeric_limits<int32_t>::min(), "-2^31 as a double"},
        {Variant(2147483647.6), 0, "a double that rounds past 2^31-1"},
        {Variant::Error(5), 0, "varError"},
        {VarArrayOf({Variant(int32_t{1}), Variant(int32_t{2})}), 0, "array"},
    };
    // Each case is taken by non-const reference because the conversion receives its argument by
    // reference, so the check at the end of the loop can see whether the call changed it.
    for (Case& c : cases) {
        Variant before = c.In;
        // This starting value differs from every Want. If the call raises, got keeps it and the
        // equality check fails as well.
        int32_t got = -12345;
        EXPECT_NO_THROW(got = TLumraSQL::SetVarToInt(c.In)) << c.What;
        EXPECT_EQ(got, c.Want) << c.What;
        // Only the variant type is compared, not the stored value.
        EXPECT_EQ(c.In.VarType(), before.VarType()) << c.What << ": the argument was changed";
    }
}

// Exact comparisons: -0.1 and 1e300 must come back bit for bit, so the conversion may not pass
// through text or a narrower type.
TEST(BlackboxConversions, SetVarToFloatNeverRaisesAndKeepsEveryRepresentableValue) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Variant v;
    EXPECT_EQ(TLumraSQL::SetVarToFloat(v), 0.0);
    v = Variant::Null();
    EXPECT_EQ(TLumraSQL::SetVarToFloat(v), 0.0);
    v = Variant("abc");
    EXPECT_EQ(TLumraSQL::SetVarToFloat(v), 0.0);
    v = Variant(false);
    EXPECT_EQ(TLumraSQL::SetVarToFloat(v), 0.0);
    v = Variant(true);
    EXPECT_EQ(TLumraSQL::SetVarToFloat(v), 1.0);
    v = Variant("2.5");
    EXPECT_EQ(TLumraSQL::SetVarToFloat(v), 2.5);
    v = Variant(1e300);
    EXPECT_EQ(TLumraSQL::SetVarToFloat(v), 1e300);
    v = Variant(-0.1);
    EXPECT_EQ(TLumraSQL::SetVarToFloat(v), -0.1);
    // The most negative scaled currency, with its four decimal places, must equal the literal
    // -922337203685477.5808; both sides are compared after rounding to a double.
    v = Variant(Currency::FromScaled(-9223372036854775807LL - 1));
    EXPECT_EQ(TLumraSQL::SetVarToFloat(v), -922337203685477.5808);
    v = Variant(nan);
    double got = 0;
    // For NaN the only requirement is not raising; either NaN or 0 is accepted.
    EXPECT_NO_THROW(got = TLumraSQL::SetVarToFloat(v));
    EXPECT_TRUE(std::isnan(got) || got == 0.0) << got;
    v = Variant::Error(1);
    EXPECT_EQ(TLumraSQL::SetVarToFloat(v), 0.0);
    v = VarArrayOf({Variant(1.5)});
    EXPECT_EQ(TLumraSQL::SetVarToFloat(v), 0.0);
    // 2^53 = 9007199254740992 is exact in a double, so the 64-bit integer must convert without
    // change.
    v = Variant(int64_t{1} << 53);
    EXPECT_EQ(TLumraSQL::SetVarToFloat(v), 9007199254740992.0);
}

// Null, Empty, unparsable text, varError and arrays each give false, "" and 0.0; after that, valid
// inputs are checked for their exact results.
TEST(BlackboxConversions, SetVarToBooleanStrAndDateTimeFallBackWithoutRaising) {
    Variant v = Variant::Null();
    EXPECT_FALSE(TLumraSQL::SetVarToBoolean(v));
    EXPECT_EQ(TLumraSQL::SetVarToStr(v), "");
    EXPECT_EQ(TLumraSQL::SetVarToDateTime(v), 0.0);
    v = Variant();
    EXPECT_FALSE(TLumraSQL::SetVarToBoolean(v));
    EXPECT_EQ(TLumraSQL::SetVarToStr(v), "");
    EXPECT_EQ(TLumraSQL::SetVarToDateTime(v), 0.0);
    v = Variant("abc");
    EXPECT_FALSE(TLumraSQL::SetVarToBoolean(v));
    EXPECT_EQ(TLumraSQL::SetVarToStr(v), "abc");
    EXPECT_EQ(TLumraSQL::SetVarToDateTime(v), 0.0);
    v = Variant("True");
    EXPECT_TRUE(TLumraSQL::SetVarToBoolean(v));
    v = Variant(int32_t{0});
    EXPECT_FALSE(TLumraSQL::SetVarToBoolean(v));
    v = Variant(int32_t{3});
    EXPECT_TRUE(TLumraSQL::SetVarToBoolean(v));
    v = Variant(true);
    EXPECT_EQ(TLumraSQL::SetVarToStr(v), "True");
    v = Variant(int64_t{-9223372036854775807LL - 1});
    EXPECT_EQ(TLumraSQL::SetVarToStr(v), "-9223372036854775808");
    v = Variant(0.1);
    EXPECT_EQ(TLumraSQL::SetVarToStr(v), "0.1");
    v = Variant("2024-01-01");
    // A valid ISO-formatted text converts to the day number 45292.0.
    EXPECT_EQ(TLumraSQL::SetVarToDateTime(v), 45292.0);
    v = Variant("2024-02-30");
    EXPECT_EQ(TLumraSQL::SetVarToDateTime(v), 0.0) << "an impossible date was moved to another day";
    v = Variant("2024-01-01 25:00:00");
    EXPECT_EQ(TLumraSQL::SetVarToDateTime(v), 0.0) << "an impossible time was accepted";
    // The length argument keeps the embedded zero byte; a plain char* constructor would stop at
    // it.
    v = Variant(std::string("a\0b", 3));
    EXPECT_EQ(TLumraSQL::SetVarToStr(v), std::string("a\0b", 3)) << "text with a zero byte was cut";
    v = Variant::Error(2);
    EXPECT_EQ(TLumraSQL::SetVarToStr(v), "");
    EXPECT_FALSE(TLumraSQL::SetVarToBoolean(v));
    EXPECT_EQ(TLumraSQL::SetVarToDateTime(v), 0.0);
    v = VarArrayOf({Variant("x")});
    EXPECT_EQ(TLumraSQL::SetVarToStr(v), "");
    EXPECT_FALSE(TLumraSQL::SetVarToBoolean(v));
    EXPECT_EQ(TLumraSQL::SetVarToDateTime(v), 0.0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    v = Variant(nan);
    // NaN and 1e300 only need to pass without raising; the results are not checked.
    EXPECT_NO_THROW(TLumraSQL::SetVarToDateTime(v));
    EXPECT_NO_THROW(TLumraSQL::SetVarToBoolean(v));
    EXPECT_NO_THROW(TLumraSQL::SetVarToStr(v));
    v = Variant(1e300);
    EXPECT_NO_THROW(TLumraSQL::SetVarToDateTime(v));
    EXPECT_NO_THROW(TLumraSQL::SetVarToStr(v));
}

// The lengths include the smallest int32. A null buffer is passed, so the call must return Null
// without reading it.
TEST(BlackboxConversions, StrToVarByteIsNullForZeroAndNegativeLengthsWithoutTouchingTheBuffer) {
    for (int32_t length : {0, -1, -100, std::numeric_limits<int32_t>::min()}) {
        // v starts as the integer 9, so IsNull proves the call replaced it.
        Variant v = Variant(int32_t{9});
        EXPECT_NO_THROW(v = TLumraSQL::StrToVarByte(nullptr, length)) << length;
        EXPECT_TRUE(v.IsNull()) << length;
    }
    // The zero byte checks that copying does not stop at it, and 0xff checks that bytes come back
    // as 255 rather than sign-extended to -1.
    const char bytes[] = {'a', '\0', '\xff'};
    Variant v = TLumraSQL::StrToVarByte(bytes, 3);
    ASSERT_TRUE(v.IsArray());
    EXPECT_EQ(v.VarType(), varArray | varByte);
    // The array is zero-based, so 3 bytes give bounds 0..2.
    EXPECT_EQ(VarArrayLowBound(v, 1), 0);
    EXPECT_EQ(VarArrayHighBound(v, 1), 2);
    EXPECT_EQ(v[0].AsInteger(), 'a');
    EXPECT_EQ(v[1].AsInteger(), 0);
    EXPECT_EQ(v[2].AsInteger(), 0xff);
    // bytes + 2 points at the last byte, giving a one-element array with bounds 0..0.
    Variant one = TLumraSQL::StrToVarByte(bytes + 2, 1);
    EXPECT_EQ(VarArrayHighBound(one, 1), 0);
    EXPECT_EQ(one[0].AsInteger(), 0xff);
}

// A null pointer and an empty stream both give Null and "", even after the empty stream is moved
// past its end.
TEST(BlackboxConversions, StreamToVarByteAndStreamToStrTakeTheWholeStreamWhateverItsPosition) {
    EXPECT_TRUE(TLumraSQL::StreamToVarByte(nullptr).IsNull());
    EXPECT_EQ(TLumraSQL::StreamToStr(nullptr), "");
    TMemoryStream empty;
    EXPECT_TRUE(TLumraSQL::StreamToVarByte(&empty).IsNull());
    EXPECT_EQ(TLumraSQL::StreamToStr(&empty), "");
    // A stream whose memory was given back but that was moved past its end.
    empty.Seek(10, soFromBeginning);
    EXPECT_TRUE(TLumraSQL::StreamToVarByte(&empty).IsNull());
    EXPECT_EQ(TLumraSQL::StreamToStr(&empty), "");

    TMemoryStream ms;
    const std::string data("x\0y\xfe", 4);
    ms.WriteBuffer(data.data(), 4);
    // After the write the position is at the end. The helpers must still return all 4 bytes, so
    // they read from the start, and they must leave the position at 4.
    EXPECT_EQ(ms.Position(), 4);
    EXPECT_EQ(TLumraSQL::StreamToStr(&ms), data);
    Variant v = TLumraSQL::StreamToVarByte(&ms);
    ASSERT_TRUE(v.IsArray());
    EXPECT_EQ(VarArrayHighBound(v, 1), 3);
    EXPECT_EQ(v[3].AsInteger(), 0xfe);
    EXPECT_EQ(ms.Position(), 4) << "the helpers moved the stream";
}

// ---- Transfers ----------------------------------------------------------------------

// A source stream that fails after giving `good` bytes.
class FailingStream : public TStream {
public:
    // FGood is the number of bytes readable before the failure. FSize is used only by seeks from
    // the end.
    explicit FailingStream(int64_t size, int64_t good) : FSize(size), FGood(good) {}
    int32_t Read(void* buffer, int32_t count) override {
        // Once FPos reaches FGood, every read raises. A reader asking for 100000 bytes with FGood
        // 5000 gets 5000 bytes and then the exception.
        if (FPos >= FGood) throw EReadError("disk went away");
        // The count is cut to what is left of the good part. For example, count 4096 at FPos 4096
        // with FGood 5000 gives 904.
        int64_t n = std::min<int64_t>(count, FGood - FPos);
        std::memset(buffer, 'Q', static_cast<size_t>(n));
        FPos += n;
        return static_cast<int32_t>(n);
    }
    // Writes are ignored; the stream is only ever used as a source.
    int32_t Write(const void*, int32_t) override { return 0; }
    // A seek from the end uses FSize, so a caller measuring the size sees 100000 even though only
    // FGood bytes can be read.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        if (origin == soFromBeginning)
            FPos = offset;
        else if (origin == soFromCurrent)
            FPos += offset;
        else
            FPos = FSize + offset;
        return FPos;
    }

private:
    int64_t FSize, FGood, FPos = 0;
};

// Row 1 holds the 2-byte blob 01 02 with note 'one' and n 5. Row 2 has null data and null note.
class BlackboxTransfers : public SqliteTest {
protected:
    void SetUp() override {
        SqliteTest::SetUp();
        // The column order is id, data, note, n, so index 0 is id and index 1 is data in the tests
        // that name columns by integer.
        Run("create table t (id integer primary key, data blob, note text, n integer)");
        Run("insert into t values (1, x'0102', 'one', 5), (2, null, null, 6)");
    }
    // A writable cursor on row 1 (or `id`).
    void OpenRow(int id = 1, bool writable = true) {
        // The select keeps the table's column order, which the index-based lookups depend on.
        const std::string sql = "select id, data, note, n from t where id = " + std::to_string(id);
        // Opening reads the first row.
        ASSERT_TRUE(writable ? Sql->OpenWrite(sql) : Sql->OpenRead(sql)) << Session->LastError();
    }
    // Tests call this with "DATA" and "data" alike for the same column.
    TLumraBlobStream* Blob(const char* name) { return Sql->BlobManager()->BlobByName(name); }
    // The message of the ELumraException `call` raises; fails when it raises
    // something else, nothing, or with a code other than 0, or when the
    // session does not record it as its last error.
    std::string LumraMessage(const std::function<void()>& call) {
        // The last error is cleared first, so the session check below cannot pass on a message
        // left by an earlier failure.
        Session->SetLastError("", 0);
        try {
            // ELumraException is caught first, so its handler wins whenever it matches; any other
            // std::exception is a failure.
            call();
        } catch (const ELumraException& e) {
            EXPECT_EQ(e.ErrorCode(), 0) << e.Message();
            EXPECT_EQ(Session->LastError(), e.Message()) << "the session does not describe the error";
            EXPECT_EQ(Session->LastErrorCode(), 0);
            return e.Message();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "raised another class: " << e.what();
            return "<other>";
        }
        // Reached only when the call returned normally.
        ADD_FAILURE() << "did not raise";
        return "<none>";
    }
    // The blob column of the single row of t with this id, read back through
    // a second statement.
    std::string Stored(int id, const char* column = "data") {
        // A second statement on the same session reads the row after UpdateRow, independently of
        // the cursor under test.
        auto sql = NewStatement(Session.get());
        EXPECT_TRUE(
            sql->OpenRead(std::string("select ") + column + " from t where id = " + std::to_string(id)))
            << Session->LastError();
        TMemoryStream ms;
        // Index 0 is the single column the select asks for.
        sql->BlobToStream(Variant(int32_t{0}), &ms);
        return TLumraSQL::StreamToStr(&ms);
    }
};

// The read-only check runs before the null-stream, null-picture and column checks: a missing
// column with a null pointer still gets the read-only message, and so does a valid stream with a
// real column.
TEST_F(BlackboxTransfers, TheWritersReportAReadOnlyCursorBeforeAMissingStreamOrPictureOrColumn) {
    OpenRow(1, false);
    EXPECT_EQ(LumraMessage([&] { Sql->StreamToBlob(Variant("nowhere"), nullptr); }),
              "The cursor is read-only");
    EXPECT_EQ(LumraMessage([&] { Sql->GraphicToBlob(Variant("nowhere"), nullptr, gtBitmap); }),
              "The cursor is read-only");
    TMemoryStream ms;
    EXPECT_EQ(LumraMessage([&] { Sql->StreamToBlob(Variant("DATA"), &ms); }), "The cursor is read-only");
}

// The order of the checks is: a null stream or picture first, then whether the column exists, then
// whether it is a blob. Each call below fails at exactly one step.
TEST_F(BlackboxTransfers, EachCheckRaisesItsOwnMessageInTheOrderOfTheSteps) {
    OpenRow();
    TMemoryStream ms;
    TPicture pic;
    EXPECT_EQ(LumraMessage([&] { Sql->StreamToBlob(Variant("nowhere"), nullptr); }),
              "Not a valid stream parameter");
    EXPECT_EQ(LumraMessage([&] { Sql->BlobToStream(Variant("nowhere"), nullptr); }),
              "Not a valid stream parameter");
    EXPECT_EQ(LumraMessage([&] { Sql->GraphicToBlob(Variant("nowhere"), nullptr, gtIcon); }),
              "Not a valid picture parameter");
    EXPECT_EQ(LumraMessage([&] { Sql->BlobToGraphic(Variant("nowhere"), nullptr, gtMetafile); }),
              "Not a valid picture parameter");
    EXPECT_EQ(LumraMessage([&] { Sql->StreamToBlob(Variant("nowhere"), &ms); }),
              "Field \"nowhere\" not found");
    // A 32-bit integer is a column index; 99 and -1 lie outside the four columns, and the message
    // shows the index as text.
    EXPECT_EQ(LumraMessage([&] { Sql->BlobToStream(Variant(int32_t{99}), &ms); }), "Field \"99\" not found");
    EXPECT_EQ(LumraMessage([&] { Sql->BlobToStream(Variant(int32_t{-1}), &ms); }), "Field \"-1\" not found");
    // A 16-bit integer is a name, not a number.
    EXPECT_EQ(LumraMessage([&] { Sql->BlobToStream(Variant(int16_t{1}), &ms); }), "Field \"1\" not found");
    // The message names the column as the cursor describes it, not as the caller spelled it.
    EXPECT_EQ(LumraMessage([&] { Sql->GraphicToBlob(Variant("N"), &pic, gtBitmap); }),
              "Field \"n\" is not a blob");
    // Index 0 is id, an integer column.
    EXPECT_EQ(LumraMessage([&] { Sql->BlobToGraphic(Variant(int32_t{0}), &pic, gtBitmap); }),
              "Field \"id\" is not a blob");
    EXPECT_EQ(LumraMessage([&] { Sql->StreamToBlob(Variant("ID"), &ms); }), "Field \"id\" is not a blob");
}

// Row 2 has null data. Writing straight into the blob stream leaves the null indicator set. The
// two refused calls must change neither the buffer, its Modified flag, nor the indicator.
TEST_F(BlackboxTransfers, ARefusedTransferLeavesTheBlobAndTheNullIndicatorAsTheyWere) {
    OpenRow(2);
    TLumraBlobStream* b = Blob("DATA");
    b->Write("abc", 3);
    ASSERT_TRUE(Sql->IsFieldNull(Variant("DATA")));
    TMemoryStream ms;
    // The returned message is ignored here; LumraMessage still records a failure if the call does
    // not raise.
    LumraMessage([&] { Sql->StreamToBlob(Variant("DATA"), nullptr); });
    LumraMessage([&] { Sql->GraphicToBlob(Variant("DATA"), nullptr, gtBitmap); });
    EXPECT_EQ(b->BufferedSize(), 3);
    EXPECT_TRUE(b->Modified());
    EXPECT_FALSE(b->Empty());
    EXPECT_EQ(std::string(b->Buffer(), 3), "abc");
    EXPECT_TRUE(Sql->IsFieldNull(Variant("DATA")));
}

// An empty source leaves the blob empty and not Modified, yet the column becomes not null: an
// empty blob is kept distinct from a null one.
TEST_F(BlackboxTransfers, AnEmptySourceClearsTheBlobAndStillMarksTheColumnNotNull) {
    OpenRow(2);
    TLumraBlobStream* b = Blob("data");
    b->Write("abc", 3);
    TMemoryStream ms;
    Sql->StreamToBlob(Variant("DATA"), &ms);
    EXPECT_FALSE(b->Modified());
    EXPECT_TRUE(b->Empty());
    EXPECT_EQ(b->BufferedSize(), 0);
    EXPECT_FALSE(Sql->IsFieldNull(Variant("DATA")));
}

// The source is positioned at byte 3, but all 5 bytes are copied. The 11 bytes written before are
// replaced, not overwritten in place, so the size becomes 5.
TEST_F(BlackboxTransfers, StreamToBlobCopiesTheWholeSourceFromItsStartAndReplacesWhatWasWritten) {
    OpenRow();
    TLumraBlobStream* b = Blob("DATA");
    b->Write("old-old-old", 11);
    TMemoryStream ms;
    const std::string data("\0new\xff", 5);
    ms.WriteBuffer(data.data(), 5);
    ms.Seek(3, soFromBeginning);
    // Index 1 is the data column.
    Sql->StreamToBlob(Variant(int32_t{1}), &ms);
    ASSERT_EQ(b->BufferedSize(), 5);
    EXPECT_EQ(std::string(b->Buffer(), 5), data);
    EXPECT_TRUE(b->Modified());
    ASSERT_TRUE(Sql->UpdateRow()) << Session->LastError();
    EXPECT_TRUE(Stored(1) == data);
}

// The target holds ABCD at position 1. The two blob bytes overwrite B and C, D is kept, and the
// position ends at 0, giving A 01 02 D.
TEST_F(BlackboxTransfers, BlobToStreamAppendsAtTheTargetsPositionAndRewindsIt) {
    OpenRow();
    TMemoryStream ms;
    ms.WriteBuffer("ABCD", 4);
    ms.Seek(1, soFromBeginning);
    Sql->BlobToStream(Variant("DATA"), &ms);
    EXPECT_EQ(ms.Position(), 0);
    // The literal is split so that D is not read as part of the \x02 hex escape.
    EXPECT_EQ(TLumraSQL::StreamToStr(&ms), std::string("A\x01\x02"
                                                       "D",
                                                       4));
    // A null column gives nothing.
    Sql->Close();
    // Row 2's data is null, so nothing is written and the target stays empty.
    OpenRow(2, false);
    TMemoryStream none;
    Sql->BlobToStream(Variant("DATA"), &none);
    EXPECT_EQ(none.Size(), 0);
    // No read-only test for the reader.
    Sql->BlobToStream(Variant("NOTE"), &none);
    EXPECT_EQ(none.Size(), 0);
}

// Only 5000 of the 100000 bytes can be read. The source's own EReadError must reach the caller
// unwrapped, and the column must stay null.
TEST_F(BlackboxTransfers, ASourceThatFailsPartWayLeavesTheNullIndicatorAsItWas) {
    OpenRow(2);
    FailingStream src(100000, 5000);
    try {
        Sql->StreamToBlob(Variant("DATA"), &src);
        ADD_FAILURE() << "the failing source was not reported";
    } catch (const EReadError&) {
    } catch (const std::exception& e) {
        ADD_FAILURE() << "unexpected " << e.what();
    }
    EXPECT_TRUE(Sql->IsFieldNull(Variant("DATA"))) << "a failed transfer marked the column not null";
    TLumraBlobStream* b = Blob("DATA");
    // The blob may hold up to the 5000 bytes read before the failure; only this bound is checked.
    EXPECT_LE(b->BufferedSize(), 5000);
    // The row still posts as it was: the failed value does not reach the file.
    ASSERT_TRUE(Sql->UpdateRow()) << Session->LastError();
    // Scalar asks the file directly, so this checks what UpdateRow actually stored.
    EXPECT_TRUE(Scalar("select data is null from t where id = 2").AsBoolean());
}

// Unlike the previous test, the blob already holds "keep". A partial read must leave those 4
// bytes, the Modified flag and the null indicator untouched.
TEST_F(BlackboxTransfers, ASourceThatFailsPartWayLeavesTheBlobAsItWas) {
    OpenRow(2);
    TLumraBlobStream* b = Blob("DATA");
    b->Write("keep", 4);
    FailingStream src(100000, 5000);
    EXPECT_THROW(Sql->StreamToBlob(Variant("DATA"), &src), EReadError);
    ASSERT_EQ(b->BufferedSize(), 4);
    EXPECT_EQ(std::string(b->Buffer(), 4), "keep");
    EXPECT_TRUE(b->Modified());
    EXPECT_TRUE(Sql->IsFieldNull(Variant("DATA")));
}

// The source is the data column's blob stream. NOTE receives its three stored bytes, and the text
// column stores them unchanged.
TEST_F(BlackboxTransfers, ABlobCopiedFromAnotherColumnsBlobGetsItsStoredValue) {
    Run("update t set note = 'text', data = x'00ff10' where id = 1");
    OpenRow();
    Sql->StreamToBlob(Variant("NOTE"), Blob("DATA"));
    TLumraBlobStream* note = Blob("NOTE");
    ASSERT_EQ(note->BufferedSize(), 3);
    EXPECT_EQ(std::string(note->Buffer(), 3), std::string("\x00\xff\x10", 3));
    ASSERT_TRUE(Sql->UpdateRow()) << Session->LastError();
    Sql->Close();
    // Stored reads through BlobToStream, so the raw bytes are compared.
    EXPECT_EQ(Stored(1, "note"), std::string("\x00\xff\x10", 3));
}

// A column's own stream given as the source: the value must stay as it is
// (or the call be refused), never turn into other bytes.
TEST_F(BlackboxTransfers, ABlobCopiedFromItselfKeepsItsValue) {
    // DATA's stream is passed as both the source and the target of one transfer.
    Run("update t set data = x'00ff10' where id = 1");
    OpenRow();
    // A refusal with ELumraException passes the test; otherwise the value must survive both in the
    // cursor and in the file.
    try {
        Sql->StreamToBlob(Variant("DATA"), Blob("DATA"));
    } catch (const ELumraException&) {
        return;
    }
    TMemoryStream out;
    Sql->BlobToStream(Variant("DATA"), &out);
    EXPECT_EQ(TLumraSQL::StreamToStr(&out), std::string("\x00\xff\x10", 3));
    ASSERT_TRUE(Sql->UpdateRow()) << Session->LastError();
    Sql->Close();
    EXPECT_EQ(Stored(1), std::string("\x00\xff\x10", 3));
}

// Before UpdateRow, GetFieldValue already returns the transferred text. Only NOTE is marked dirty,
// not the other blob column.
TEST_F(BlackboxTransfers, GetFieldValueOfABlobGivesWhatWasTransferredIn) {
    OpenRow();
    TMemoryStream ms;
    ms.WriteBuffer("hello", 5);
    Sql->StreamToBlob(Variant("NOTE"), &ms);
    EXPECT_EQ(Sql->GetFieldValue(Variant("NOTE")).AsString(), "hello");
    EXPECT_TRUE(Sql->IsFieldDirty(Variant("NOTE")));
    EXPECT_FALSE(Sql->IsFieldDirty(Variant("DATA")));
}

// A target that takes nothing.
class FullStream : public TStream {
public:
    // Read and Write both report 0 bytes, so a write of the blob's 2 bytes takes nothing.
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void*, int32_t) override { return 0; }
    // Only a seek from the beginning reports its offset; any other origin reports 0.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        return origin == soFromBeginning ? offset : 0;
    }
};

TEST_F(BlackboxTransfers, ATargetThatTakesNothingIsReportedNotPassedOverAsSuccess) {
    OpenRow();
    FullStream full;
    // The refused write must leave the blob readable: the next transfer still returns both bytes.
    EXPECT_THROW(Sql->BlobToStream(Variant("DATA"), &full), EStreamError);
    // The blob can still be read whole afterwards.
    TMemoryStream ms;
    Sql->BlobToStream(Variant("DATA"), &ms);
    EXPECT_EQ(TLumraSQL::StreamToStr(&ms), std::string("\x01\x02", 2));
}

// ---- Graphics through a column -------------------------------------------------------

std::string Saved(const TGraphic& g) {
    // Graphics are compared in their saved byte form.
    TMemoryStream ms;
    g.SaveToStream(ms);
    return TLumraSQL::StreamToStr(&ms);
}

// Little-endian encoding: Le32(1) gives 01 00 00 00 and Le32(0x0A0B0C0D) gives 0D 0C 0B 0A.
std::string Le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
}

TEST_F(BlackboxTransfers, ABitmapAnIconAndAMetafileRoundTripThroughTheFileByteForByte) {
    TPicture pic;
    TBitmap* bmp = pic.Bitmap();
    bmp->SetSize(3, 2); // rows of 9 bytes, padded to 12
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            bmp->SetPixel(x, y, static_cast<TColor>(0x010203 * (x + 1) + y));
    // The saved bytes are taken before storing, so the file's copy is compared against them.
    const std::string bmpBytes = Saved(*bmp);

    TPicture ipic;
    TIconImage img;
    img.Width = 1;
    img.Height = 1;
    // The image data is the 8-byte PNG signature followed by 11 more bytes.
    img.Data = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("rest-of-png", 11);
    ipic.Icon()->AddImage(img);
    const std::string icoBytes = Saved(*ipic.Icon());

    TPicture mpic;
    mpic.Metafile()->SetSize(10, 20);
    // The record's payload is two 32-bit values, 1 and 2.
    mpic.Metafile()->AddRecord(27 /* EMR_MOVETOEX */, Le32(1) + Le32(2));
    const std::string emfBytes = Saved(*mpic.Metafile());

    // Each graphic goes to a different place: the bitmap to row 1 data, the icon to row 1 note,
    // and the metafile to row 2 data. The cursor is closed and reopened after each UpdateRow.
    OpenRow();
    Sql->GraphicToBlob(Variant("DATA"), &pic, gtBitmap);
    ASSERT_TRUE(Sql->UpdateRow()) << Session->LastError();
    EXPECT_EQ(Stored(1), bmpBytes);
    Sql->Close();
    OpenRow();
    Sql->GraphicToBlob(Variant("NOTE"), &ipic, gtIcon);
    ASSERT_TRUE(Sql->UpdateRow()) << Session->LastError();
    EXPECT_EQ(Stored(1, "note"), icoBytes);
    Sql->Close();
    OpenRow(2);
    Sql->GraphicToBlob(Variant("DATA"), &mpic, gtMetafile);
    ASSERT_TRUE(Sql->UpdateRow()) << Session->LastError();
    EXPECT_EQ(Stored(2), emfBytes);
    Sql->Close();

    // A read-only cursor is enough for BlobToGraphic.
    OpenRow(1, false);
    TPicture back;
    Sql->BlobToGraphic(Variant("DATA"), &back, gtBitmap);
    EXPECT_EQ(Saved(*back.Bitmap()), bmpBytes);
    // (2,1) is the last pixel of the second row, colour 0x03060A.
    EXPECT_EQ(back.Bitmap()->Pixel(2, 1), pic.Bitmap()->Pixel(2, 1));
    // The same TPicture is reused; loading an icon into it must give back the icon's saved bytes
    // exactly.
    Sql->BlobToGraphic(Variant("NOTE"), &back, gtIcon);
    EXPECT_EQ(Saved(*back.Icon()), icoBytes);
    Sql->Close();
    OpenRow(2, false);
    Sql->BlobToGraphic(Variant("DATA"), &back, gtMetafile);
    EXPECT_EQ(Saved(*back.Metafile()), emfBytes);
}

// Row 1 data is given a 2x2 bitmap. Loading it as an icon or as a metafile must raise
// EInvalidGraphic and leave the target picture's saved bytes as they were.
TEST_F(BlackboxTransfers, LoadingTheWrongKindOrANullBlobRaisesAClearErrorAndKeepsThePicture) {
    TPicture pic;
    pic.Bitmap()->SetSize(2, 2);
    OpenRow();
    Sql->GraphicToBlob(Variant("DATA"), &pic, gtBitmap);
    ASSERT_TRUE(Sql->UpdateRow()) << Session->LastError();
    Sql->Close();
    OpenRow(1, false);
    TPicture icon;
    TIconImage img;
    img.Data = std::string("\x89PNG\r\n\x1a\n", 8);
    icon.Icon()->AddImage(img);
    const std::string before = Saved(*icon.Icon());
    EXPECT_THROW(Sql->BlobToGraphic(Variant("DATA"), &icon, gtIcon), EInvalidGraphic);
    EXPECT_EQ(Saved(*icon.Icon()), before);
    TPicture meta;
    meta.Metafile()->SetSize(5, 5);
    const std::string mbefore = Saved(*meta.Metafile());
    EXPECT_THROW(Sql->BlobToGraphic(Variant("DATA"), &meta, gtMetafile), EInvalidGraphic);
    EXPECT_EQ(Saved(*meta.Metafile()), mbefore);
    Sql->Close();
    // A null blob holds no graphic at all.
    OpenRow(2, false);
    TPicture bmp;
    bmp.Bitmap()->SetSize(1, 1);
    // Either outcome is accepted, a silent call or EInvalidGraphic, but the 1x1 bitmap must remain
    // in both.
    try {
        Sql->BlobToGraphic(Variant("DATA"), &bmp, gtBitmap);
        EXPECT_EQ(bmp.Bitmap()->Width(), 1) << "an empty blob replaced the bitmap without an error";
    } catch (const EInvalidGraphic&) {
        EXPECT_EQ(bmp.Bitmap()->Width(), 1);
    }
}

// ---- Large values -------------------------------------------------------------------

std::string Pattern(size_t n, uint32_t seed = 7) {
    // A linear congruential generator with wraparound modulo 2^32 from uint32_t arithmetic,
    // keeping the top byte of each step. Seed 7 gives 7*1103515245 + 12345 = 3429651764 and a
    // first byte of 204. The same seed always gives the same bytes.
    std::string s(n, '\0');
    uint32_t x = seed;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 24);
    }
    return s;
}

// Store opens the row writable, transfers the bytes, posts them and closes, so the caller starts
// from a closed cursor.
class BlackboxLargeBlobs : public BlackboxTransfers {
protected:
    // Writes `bytes` into row `id` through the statement (StreamToBlob, UpdateRow).
    void Store(int id, const std::string& bytes) {
        OpenRow(id);
        TMemoryStream ms;
        // The size is cast to int32; every value stored here stays well under 2^31.
        ms.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
        Sql->StreamToBlob(Variant("DATA"), &ms);
        ASSERT_TRUE(Sql->UpdateRow()) << Session->LastError();
        Sql->Close();
    }
};

// 3145745 bytes is a multiple of none of the piece sizes. It gives 768 full 4096-byte pieces plus
// 17 bytes, 3 full 1 MB pieces plus 17, and 3 full pieces of 1048577 plus 14.
TEST_F(BlackboxLargeBlobs, ALargeValueReadsBackInPiecesOfEverySizeWithSeeksToEveryBoundary) {
    const std::string data = Pattern(3 * 1024 * 1024 + 17);
    Store(1, data);
    OpenRow(1, false);
    TLumraBlobStream* b = Blob("DATA");
    // A seek to the end returns the full length.
    EXPECT_EQ(b->Seek(0, soFromEnd), static_cast<int64_t>(data.size()));
    for (int32_t piece : {1, 4096, 1024 * 1024, 1024 * 1024 + 1}) {
        std::string got;
        std::vector<char> buf(static_cast<size_t>(piece));
        // Each piece size starts a fresh walk from position 0.
        b->Seek(0, soFromBeginning);
        // 1-byte pieces over the first and last 64 KB only (the whole value would be slow).
        if (piece == 1) {
            for (int i = 0; i < 65536; ++i) {
                ASSERT_EQ(b->Read(buf.data(), 1), 1) << i;
                got += buf[0];
            }
            EXPECT_TRUE(got == data.substr(0, 65536));
            got.clear();
            // Seeking -65536 from the end lands at size - 65536, the start of the last 64 KB.
            b->Seek(-65536, soFromEnd);
            for (int i = 0; i < 65536; ++i) {
                ASSERT_EQ(b->Read(buf.data(), 1), 1) << i;
                got += buf[0];
            }
            EXPECT_TRUE(got == data.substr(data.size() - 65536));
            EXPECT_EQ(b->Read(buf.data(), 1), 0) << "read past the end";
            continue;
        }
        // Reads continue until Read returns 0; a negative count stops the test.
        for (;;) {
            int32_t n = b->Read(buf.data(), piece);
            ASSERT_GE(n, 0);
            if (n == 0) break;
            got.append(buf.data(), static_cast<size_t>(n));
        }
        EXPECT_TRUE(got == data) << "piece " << piece << " got " << got.size() << " bytes";
    }
    // Every piece boundary of the 4 KB and 1 MB walks, reached by a seek.
    for (int64_t at :
         {int64_t{4095}, int64_t{4096}, int64_t{4097}, int64_t{1024 * 1024 - 1}, int64_t{1024 * 1024},
          int64_t{2 * 1024 * 1024 + 1}, static_cast<int64_t>(data.size()) - 1}) {
        char c = 0;
        // Seek returns the new position, which must equal the requested offset.
        ASSERT_EQ(b->Seek(at, soFromBeginning), at);
        ASSERT_EQ(b->Read(&c, 1), 1) << at;
        EXPECT_EQ(c, data[static_cast<size_t>(at)]) << at;
    }
    // At and past the end.
    char c = 0;
    b->Seek(0, soFromEnd);
    EXPECT_EQ(b->Read(&c, 1), 0);
    // Seeking beyond the end is allowed, and a read there returns 0.
    b->Seek(10, soFromEnd);
    EXPECT_EQ(b->Read(&c, 1), 0);
    b->Seek(0, soFromBeginning);
    EXPECT_EQ(b->Read(&c, 0), 0);
    // A count of 0 or a negative count reads nothing and leaves the position at 0.
    EXPECT_EQ(b->Read(&c, -5), 0);
    EXPECT_EQ(b->Seek(0, soFromCurrent), 0) << "a read of 0 or fewer bytes moved the position";
}

// The first 4096 bytes are read, then another connection replaces the whole value. The rest of the
// read must either raise ELumraException or be exactly the old value's remaining bytes.
TEST_F(BlackboxLargeBlobs, AValueChangedInTheFileWhileItIsReadIsAnErrorNotAMixture) {
    const std::string first = Pattern(1024 * 1024, 1);
    const std::string second = Pattern(1024 * 1024, 2);
    // WAL lets the second connection write while this one reads.
    Run("pragma journal_mode = wal");
    Store(1, first);
    OpenRow(1, false);
    TLumraBlobStream* b = Blob("DATA");
    std::vector<char> buf(4096);
    ASSERT_EQ(b->Read(buf.data(), 4096), 4096);
    // Another connection rewrites the value.
    auto other = NewSession(false);
    // The writer uses the same select and statement path as Store, but on its own session.
    auto w = NewStatement(other.get());
    ASSERT_TRUE(w->OpenWrite("select id, data from t where id = 1")) << other->LastError();
    TMemoryStream ms;
    ms.WriteBuffer(second.data(), static_cast<int32_t>(second.size()));
    w->StreamToBlob(Variant("DATA"), &ms);
    ASSERT_TRUE(w->UpdateRow()) << other->LastError();
    // The statement is released before its session, and both before the read resumes.
    w.reset();
    other.reset();
    std::string rest;
    bool failed = false;
    try {
        for (;;) {
            int32_t n = b->Read(buf.data(), 4096);
            if (n <= 0) break;
            rest.append(buf.data(), static_cast<size_t>(n));
        }
    } catch (const ELumraException&) {
        failed = true;
    }
    if (!failed) {
        // The remainder is checked against the old value from byte 4096 on.
        EXPECT_TRUE(rest == first.substr(4096))
            << "the read mixed the old and the new value (" << rest.size() << " bytes)";
    }
}

// SQLite refuses values beyond its length limit; a value at the limit is stored whole.
TEST_F(BlackboxLargeBlobs,
       AValueAtTheEnginesLengthLimitIsStoredAndOneByteMoreIsRefusedWithTheEnginesMessage) {
    using LimitFn = int (*)(sqlite3*, int, int);
    // sqlite3_limit is looked up in the driver's loaded library, so the limit is set in the same
    // library that owns Session->Db().
    auto limit = reinterpret_cast<LimitFn>(dlsym(SqliteDriverLibraryHandle(), "sqlite3_limit"));
    ASSERT_NE(limit, nullptr);
    const int cap = 600000;
    limit(Session->Db(), SQLITE_LIMIT_LENGTH, cap);
    // A negative value queries the limit without changing it, and the result confirms that cap is
    // in force.
    ASSERT_EQ(limit(Session->Db(), SQLITE_LIMIT_LENGTH, -1), cap);
    // The limit counts the whole row: a value a few bytes short of it fits.
    const std::string atLimit = Pattern(static_cast<size_t>(cap) - 64, 3);
    Store(1, atLimit);
    EXPECT_TRUE(Stored(1) == atLimit);

    OpenRow(2);
    TLumraBlobStream* b = Blob("DATA");
    // cap + 1 bytes are buffered in full by the blob stream; the engine's limit applies only when
    // UpdateRow posts them.
    const std::string tooLong = Pattern(static_cast<size_t>(cap) + 1, 4);
    TMemoryStream src;
    src.WriteBuffer(tooLong.data(), static_cast<int32_t>(tooLong.size()));
    Sql->StreamToBlob(Variant("DATA"), &src);
    EXPECT_EQ(b->BufferedSize(), cap + 1);
    // The last error is cleared so the checks below see only this post's failure.
    Session->SetLastError("", 0);
    bool ok = true;
    // A refused post may return false or raise ELumraException; both count as refusal.
    try {
        ok = Sql->UpdateRow();
    } catch (const ELumraException&) {
        ok = false;
    }
    EXPECT_FALSE(ok) << "a value beyond the engine's limit was reported as stored";
    EXPECT_NE(Session->LastErrorCode(), 0);
    // The engine's own message for an oversized value contains "too big".
    EXPECT_NE(Session->LastError().find("too big"), std::string::npos) << Session->LastError();
    Sql->Close();
    // Row 2 must still be null, so no part of the oversized value reached the file.
    EXPECT_TRUE(Scalar("select data is null from t where id = 2").AsBoolean())
        << "part of the value was stored";
}

TEST_F(BlackboxLargeBlobs, ANonAsciiMemoRoundTripsUnchanged) {
    // The text mixes multi-byte UTF-8 sequences, including a 4-byte one.
    const std::string text = "Grüße aus Köln — ½ € 日本語 \xF0\x9F\x98\x80 end";
    OpenRow();
    TMemoryStream ms;
    ms.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
    Sql->StreamToBlob(Variant("NOTE"), &ms);
    ASSERT_TRUE(Sql->UpdateRow()) << Session->LastError();
    Sql->Close();
    EXPECT_EQ(Scalar("select note from t where id = 1").AsString(), text);
    // For text, SQLite's length() counts characters rather than bytes, so 30 holds only if the
    // value was stored as UTF-8 text.
    EXPECT_EQ(Scalar("select length(note) from t where id = 1").AsInteger(), 30)
        << "not stored as UTF-8 text";
    EXPECT_EQ(Stored(1, "note"), text);
    // A large one too, read from the table in pieces.
    std::string big;
    // The text is repeated until the value reaches at least 600000 bytes.
    while (big.size() < 600000)
        big += text;
    OpenRow();
    TMemoryStream bs;
    bs.WriteBuffer(big.data(), static_cast<int32_t>(big.size()));
    Sql->StreamToBlob(Variant("NOTE"), &bs);
    ASSERT_TRUE(Sql->UpdateRow()) << Session->LastError();
    Sql->Close();
    EXPECT_TRUE(Stored(1, "note") == big);
    // The large value must also stay of type text, not be stored as a blob.
    EXPECT_EQ(Scalar("select typeof(note) from t where id = 1").AsString(), "text");
}

} // namespace
