// The statement's conversions that never raise, and the transfers of a blob
// column between the current row and host streams and pictures, on a real
// SQLite file: the order of their checks, what they leave behind when the
// source fails, and graphics that come back from the engine byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "LmrBase/LmrBlobs.h"
#include "LmrBase/LmrErrors.h"
#include "host/Exceptions.h"
#include "host/Graphics.h"
#include "host/Streams.h"
#include "host/SysUtils.h"
#include "sqlite_fixture.h"

using namespace host;

namespace {

// ---- the conversion table ----

struct TConversion {
    const char* Name;
    Variant Input;
    std::string Str;
    int32_t Int;
    double Float;
    bool Boolean;
    double DateTime;
};

class Conversion : public ::testing::TestWithParam<TConversion> {};

TEST_P(Conversion, NeverRaisesAndGivesTheValueOrTheFallback) {
    const TConversion& c = GetParam();
    Variant v = c.Input;
    EXPECT_EQ(TLumraSQL::SetVarToStr(v), c.Str);
    EXPECT_EQ(TLumraSQL::SetVarToInt(v), c.Int);
    EXPECT_DOUBLE_EQ(TLumraSQL::SetVarToFloat(v), c.Float);
    EXPECT_EQ(TLumraSQL::SetVarToBoolean(v), c.Boolean);
    EXPECT_DOUBLE_EQ(TLumraSQL::SetVarToDateTime(v), c.DateTime);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Conversion,
    ::testing::Values(TConversion{"Null", Variant::Null(), "", 0, 0.0, false, 0.0},
                      TConversion{"Empty", Variant(), "", 0, 0.0, false, 0.0},
                      TConversion{"TextTwelve", Variant("12"), "12", 12, 12.0, true, 12.0},
                      TConversion{"TextAbc", Variant("abc"), "abc", 0, 0.0, false, 0.0},
                      TConversion{"True", Variant(true), "True", 1, 1.0, true, 0.0},
                      TConversion{"False", Variant(false), "False", 0, 0.0, false, 0.0},
                      TConversion{"Integer", Variant(int32_t{-7}), "-7", -7, -7.0, true, -7.0},
                      TConversion{"IntegerTooWideForInt", Variant(int64_t{1} << 40), "1099511627776", 0,
                                  1099511627776.0, true, 1099511627776.0},
                      TConversion{"Double", Variant(2.5), "2.5", 2, 2.5, true, 2.5},
                      TConversion{"ByteArray", VarArrayCreate(0, 1, varByte), "", 0, 0.0, false, 0.0}),
    [](const ::testing::TestParamInfo<TConversion>& info) { return std::string(info.param.Name); });

// A length of zero or below gives Null rather than an empty array. A positive length is taken as
// given, so the embedded zero byte in "a\0c" survives and the array is bounded 0..2.
TEST(ByteArrays, AreMadeFromBuffersAndWholeMemoryStreams) {
    EXPECT_TRUE(TLumraSQL::StrToVarByte("abc", 0).IsNull());
    EXPECT_TRUE(TLumraSQL::StrToVarByte("abc", -1).IsNull());
    Variant three = TLumraSQL::StrToVarByte("a\0c", 3);
    ASSERT_EQ(three.VarType(), varArray | varByte);
    EXPECT_EQ(VarArrayLowBound(three), 0);
    EXPECT_EQ(VarArrayHighBound(three), 2);
    EXPECT_EQ(std::memcmp(VarArrayLock(three), "a\0c", 3), 0);
    VarArrayUnlock(three);

    // The stream is left at its end after the write, yet StreamToVarByte still returns all five
    // bytes, high bound 4. A null stream or an empty one gives Null (or "" from StreamToStr), not
    // an error.
    TMemoryStream stream;
    stream.WriteBuffer("xyz\0w", 5);
    ASSERT_EQ(stream.Position(), 5) << "at its end";
    Variant bytes = TLumraSQL::StreamToVarByte(&stream);
    EXPECT_EQ(VarArrayHighBound(bytes), 4) << "the position does not matter";
    EXPECT_EQ(TLumraSQL::StreamToStr(&stream), std::string("xyz\0w", 5));
    EXPECT_TRUE(TLumraSQL::StreamToVarByte(nullptr).IsNull());
    EXPECT_EQ(TLumraSQL::StreamToStr(nullptr), "");
    TMemoryStream empty;
    EXPECT_TRUE(TLumraSQL::StreamToVarByte(&empty).IsNull());
}

// ---- transfers ----

// A source that delivers some bytes, then fails.
class TFailingStream : public TStream {
public:
    // Holds no data. FSize is reported only through Seek, and Read fills with 'f' until a read
    // would carry the position past FFailAt. With size 200000 and failAt 100000, reads up to byte
    // 100000 succeed and the one that crosses it throws EReadError.
    explicit TFailingStream(int64_t size, int64_t failAt) : FSize(size), FFailAt(failAt) {}
    int32_t Read(void* buffer, int32_t count) override {
        // The check comes before the position moves, so after the throw the position still marks
        // the last byte delivered.
        if (FPosition + count > FFailAt) throw EReadError("the source broke");
        std::memset(buffer, 'f', static_cast<size_t>(count));
        FPosition += count;
        return count;
    }
    int32_t Write(const void*, int32_t) override { return 0; }
    // soFromEnd measures from FSize, so a caller that seeks to the end learns a size for a stream
    // that never holds that many bytes.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        FPosition = origin == soFromBeginning ? offset
                    : origin == soFromCurrent ? FPosition + offset
                                              : FSize + offset;
        return FPosition;
    }

private:
    int64_t FSize;
    int64_t FFailAt;
    int64_t FPosition = 0;
};

// Each test starts with one row, id 1, whose picture blob holds the two bytes 01 02 and whose note
// is not null.
class BlobTransfer : public SqliteTest {
protected:
    void SetUp() override {
        SqliteTest::SetUp();
        Run("create table pics (id integer primary key, name text, picture blob, note text)");
        Run("insert into pics values (1, 'one', x'0102', 'old note')");
    }
    // The current row of a cursor open for writing on pics.
    void OpenForWrite() { ASSERT_TRUE(Sql->OpenWrite("select id, name, picture, note from pics")); }
    // Reads the column through a second, read-only statement. It therefore shows what the file
    // holds after UpdateRow, not what the cursor has buffered. The column name is pasted into the
    // SQL text, and a missing row throws std::runtime_error carrying the session's last error.
    std::string Stored(const std::string& column, int64_t id = 1) {
        auto sql = NewStatement(Session.get());
        if (!sql->OpenRead("select " + column + " from pics where id = " + std::to_string(id)))
            throw std::runtime_error("no row " + std::to_string(id) + ": " + Session->LastError());
        TStringStream out;
        sql->BlobToStream(Variant(column), &out);
        return out.DataString();
    }
    // Passes only if f raises ELumraException with error code 0 and a message equal to the
    // session's LastError. It returns that message; otherwise it records a failure and returns "".
    template <class F> std::string MessageOf(F&& f) {
        try {
            f();
        } catch (const ELumraException& e) {
            EXPECT_EQ(e.ErrorCode(), 0);
            EXPECT_EQ(Session->LastError(), e.Message()) << "the session records it";
            return e.Message();
        }
        ADD_FAILURE() << "nothing was raised";
        return {};
    }
};

// The source is positioned at 4, yet all nine bytes are stored, so StreamToBlob reads from the
// start. The column name matches regardless of case, since "PICTURE" reaches the picture column.
TEST_F(BlobTransfer, StreamToBlobReplacesTheValueWhichUpdateRowStores) {
    OpenForWrite();
    TStringStream in(std::string("new\0bytes", 9));
    in.SetPosition(4);
    Sql->StreamToBlob(Variant("PICTURE"), &in);
    TLumraBlobStream* blob = Sql->BlobManager()->BlobByName("picture");
    EXPECT_TRUE(blob->Modified());
    EXPECT_FALSE(Sql->IsFieldNull(Variant("picture")));
    ASSERT_TRUE(Sql->UpdateRow()) << Session->LastError();
    EXPECT_EQ(Stored("picture"), std::string("new\0bytes", 9)) << "the whole source, from its start";
}

// Index 2 selects picture, the third column. The two blob bytes land at position 7, after
// "prefix-" rather than over it, and the stream is rewound to 0 afterwards.
TEST_F(BlobTransfer, BlobToStreamAppendsAtThePositionAndRewinds) {
    OpenForWrite();
    TStringStream out("prefix-");
    out.SetPosition(7);
    Sql->BlobToStream(Variant(int32_t{2}), &out);
    EXPECT_EQ(out.DataString(), std::string("prefix-\x01\x02"));
    EXPECT_EQ(out.Position(), 0);
}

// On a read-only cursor the read-only check wins even over a null stream and an unknown column.
// Reading skips that check and tests the stream or picture first, then whether the column exists
// (index 9 is past the four columns), then whether it is a blob.
TEST_F(BlobTransfer, ChecksRunInOrderAndChangeNothing) {
    ASSERT_TRUE(Sql->OpenRead("select id, name, picture, note from pics"));
    TStringStream in("x");
    TPicture picture;
    EXPECT_EQ(MessageOf([&] { Sql->StreamToBlob(Variant("nothing"), nullptr); }), "The cursor is read-only")
        << "read-only before the missing stream and column";
    EXPECT_EQ(MessageOf([&] { Sql->GraphicToBlob(Variant("picture"), nullptr, gtBitmap); }),
              "The cursor is read-only");
    EXPECT_EQ(MessageOf([&] { Sql->BlobToStream(Variant("nothing"), nullptr); }),
              "Not a valid stream parameter")
        << "reading needs no writable cursor";
    EXPECT_EQ(MessageOf([&] { Sql->BlobToGraphic(Variant("nothing"), nullptr, gtIcon); }),
              "Not a valid picture parameter");
    EXPECT_EQ(MessageOf([&] { Sql->BlobToStream(Variant("nothing"), &in); }), "Field \"nothing\" not found");
    EXPECT_EQ(MessageOf([&] { Sql->BlobToGraphic(Variant(int32_t{9}), &picture, gtBitmap); }),
              "Field \"9\" not found");
    EXPECT_EQ(MessageOf([&] { Sql->BlobToStream(Variant("id"), &in); }), "Field \"id\" is not a blob");

    // Only a writable cursor gets past the read-only check, so the remaining write checks need the
    // cursor reopened.
    Sql->Close();
    OpenForWrite();
    EXPECT_EQ(MessageOf([&] { Sql->StreamToBlob(Variant("picture"), nullptr); }),
              "Not a valid stream parameter");
    EXPECT_EQ(MessageOf([&] { Sql->GraphicToBlob(Variant("picture"), nullptr, gtBitmap); }),
              "Not a valid picture parameter");
    EXPECT_EQ(MessageOf([&] { Sql->StreamToBlob(Variant("id"), &in); }), "Field \"id\" is not a blob");
    // None of the refused calls leave the row dirty, so each check fails before any change is
    // made.
    EXPECT_FALSE(Sql->IsDirty()) << "no check changed the row";
}

// Writing an empty source to a null column clears the null flag. It leaves the blob empty and not
// Modified, so the column ends up as an empty value rather than null.
TEST_F(BlobTransfer, AnEmptySourceClearsTheBlobAndMarksTheColumnNotNull) {
    Run("update pics set picture = null");
    OpenForWrite();
    ASSERT_TRUE(Sql->IsFieldNull(Variant("picture")));
    TStringStream empty;
    Sql->StreamToBlob(Variant("picture"), &empty);
    TLumraBlobStream* blob = Sql->BlobManager()->BlobByName("picture");
    EXPECT_FALSE(blob->Modified());
    EXPECT_TRUE(blob->Empty());
    EXPECT_FALSE(Sql->IsFieldNull(Variant("picture")));
}

// The first write leaves the buffer at "written before" and Modified. Setting the field to Null
// then sets only the null flag. The broken source fails at byte 100000 of 200000, and neither the
// flag nor the buffer takes any of its bytes.
TEST_F(BlobTransfer, ASourceThatFailsLeavesTheBlobAndTheNullFlagAsTheyWere) {
    Run("update pics set picture = null");
    OpenForWrite();
    TStringStream first("written before");
    Sql->StreamToBlob(Variant("picture"), &first);
    Sql->SetFieldValue(Variant("picture"), Variant::Null());
    ASSERT_TRUE(Sql->IsFieldNull(Variant("picture")));

    TFailingStream broken(200000, 100000);
    EXPECT_THROW(Sql->StreamToBlob(Variant("picture"), &broken), EReadError);
    TLumraBlobStream* blob = Sql->BlobManager()->BlobByName("picture");
    EXPECT_TRUE(Sql->IsFieldNull(Variant("picture"))) << "still null";
    EXPECT_TRUE(blob->Modified());
    EXPECT_EQ(std::string(blob->Buffer(), static_cast<size_t>(blob->BufferedSize())), "written before")
        << "not half of the broken source";
}

// Each graphic is saved once to get reference bytes. It is then loaded into a TPicture, written to
// the blob, stored with UpdateRow and read back from the file. Finally it is loaded again from the
// blob and saved again, and both results must equal the reference bytes.
TEST_F(BlobTransfer, GraphicsRoundTripThroughTheEngineByteForByte) {
    TPicture source;
    TBitmap* bitmap = source.Bitmap();
    bitmap->SetSize(5, 3);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 5; ++x)
            bitmap->SetPixel(x, y, static_cast<TColor>(x * 40 + y * 0x1000 + 0x030000 * (x ^ y)));
    TStringStream bitmapBytes;
    bitmap->SaveToStream(bitmapBytes);

    TMetafile metafile;
    metafile.SetSize(20, 10);
    metafile.AddRecord(27, std::string("\x01\0\0\0\x02\0\0\0", 8));
    TStringStream metafileBytes;
    metafile.SaveToStream(metafileBytes);

    TIcon icon;
    TIconImage image;
    image.Width = 16;
    image.Height = 16;
    image.Data = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, '\x7f');
    icon.AddImage(image);
    TStringStream iconBytes;
    icon.SaveToStream(iconBytes);

    // Bytes holds the host's own saved form of the image, the value the blob must reproduce
    // exactly.
    struct TCase {
        TLumraGraphicType Type;
        const std::string Bytes;
    } cases[] = {{gtBitmap, bitmapBytes.DataString()},
                 {gtMetafile, metafileBytes.DataString()},
                 {gtIcon, iconBytes.DataString()}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Type));
        TPicture picture;
        TStringStream in(c.Bytes);
        if (c.Type == gtBitmap) picture.Bitmap()->LoadFromStream(in);
        if (c.Type == gtMetafile) picture.Metafile()->LoadFromStream(in);
        if (c.Type == gtIcon) picture.Icon()->LoadFromStream(in);

        // Every case overwrites the picture of row 1, and the cursor is closed so that Stored and
        // the next OpenRead see the stored row.
        OpenForWrite();
        Sql->GraphicToBlob(Variant("picture"), &picture, c.Type);
        ASSERT_TRUE(Sql->UpdateRow()) << Session->LastError();
        Sql->Close();
        EXPECT_EQ(Stored("picture"), c.Bytes) << "the blob holds exactly the saved image";

        ASSERT_TRUE(Sql->OpenRead("select picture from pics"));
        TPicture back;
        Sql->BlobToGraphic(Variant("picture"), &back, c.Type);
        TStringStream again;
        if (c.Type == gtBitmap) back.Bitmap()->SaveToStream(again);
        if (c.Type == gtMetafile) back.Metafile()->SaveToStream(again);
        if (c.Type == gtIcon) back.Icon()->SaveToStream(again);
        EXPECT_EQ(again.DataString(), c.Bytes);
        Sql->Close();
    }
}

// The same four-byte value is not a usable image for any of the three types. Each type is refused
// with EInvalidGraphic rather than producing an empty picture.
TEST_F(BlobTransfer, DamagedGraphicsInABlobAreRefused) {
    Run("update pics set picture = x'424d0000' where id = 1");
    ASSERT_TRUE(Sql->OpenRead("select picture from pics"));
    for (TLumraGraphicType type : {gtBitmap, gtMetafile, gtIcon}) {
        TPicture picture;
        EXPECT_THROW(Sql->BlobToGraphic(Variant("picture"), &picture, type), EInvalidGraphic) << int(type);
    }
}

// The source is the column's own blob stream. Raising ELumraException is accepted and ends the
// test. If the call returns instead, both the cursor and the file must still hold 00 ff 10.
TEST_F(BlobTransfer, ABlobCopiedFromItselfKeepsItsValue) {
    Run("update pics set picture = x'00ff10' where id = 1");
    OpenForWrite();
    try {
        Sql->StreamToBlob(Variant("PICTURE"), Sql->BlobManager()->BlobByName("PICTURE"));
    } catch (const ELumraException&) {
        return;
    }
    TMemoryStream out;
    Sql->BlobToStream(Variant("PICTURE"), &out);
    EXPECT_EQ(TLumraSQL::StreamToStr(&out), std::string("\x00\xff\x10", 3));
    ASSERT_TRUE(Sql->UpdateRow()) << Session->LastError();
    Sql->Close();
    EXPECT_EQ(Stored("picture"), std::string("\x00\xff\x10", 3));
}

// 2^31 bytes is one more than the largest int32_t. failAt 2^40 means no read would ever fail, so
// the EStreamError comes from the size alone, and the row is not dirtied.
TEST_F(BlobTransfer, ASourceLargerThanABlobIsRefusedWhole) {
    OpenForWrite();
    TFailingStream huge(int64_t{1} << 31, int64_t{1} << 40);
    EXPECT_THROW(Sql->StreamToBlob(Variant("picture"), &huge), EStreamError);
    EXPECT_FALSE(Sql->IsDirty());
}

} // namespace
