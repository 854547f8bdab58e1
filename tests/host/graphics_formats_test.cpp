// The enhanced metafile and the icon in their file forms: what they write,
// that what they write loads back and saves again byte for byte, that they
// read only their own bytes from a longer stream, and that damaged input is
// refused with EInvalidGraphic and leaves the graphic as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "host/Exceptions.h"
#include "host/Graphics.h"
#include "host/Streams.h"

using namespace host;

namespace {

// Serializes any graphic through its SaveToStream and returns the bytes, so byte-for-byte
// comparisons work on strings.
template <class G> std::string Save(const G& graphic) {
    TStringStream stream;
    graphic.SaveToStream(stream);
    return stream.DataString();
}

// Reads a little-endian 32-bit value, taking byte 3 first; for example the bytes 58 00 00 00 give
// 88. The caller must keep at + 4 within the string.
uint32_t U32At(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(s[at + i]);
    return v;
}

// Overwrites four bytes in place, least significant first. The string must already reach at + 4.
void PutU32At(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s[at + i] = static_cast<char>(v >> (8 * i));
}

// Reads a little-endian 16-bit value.
uint16_t U16At(const std::string& s, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | (static_cast<uint8_t>(s[at + 1]) << 8));
}

// A small metafile: a header, two drawing records (a MoveToEx and a LineTo
// with their POINTL parameters) and the closing record.
void BuildMetafile(TMetafile& m) {
    // SetSize has to come first, because AddRecord on a metafile with no header is refused.
    m.SetSize(40, 30);
    // Eight bytes hold two 32-bit coordinates; the first record gets (5, 7), then the buffer is
    // reused for (35, 25).
    std::string point(8, '\0');
    PutU32At(point, 0, 5);
    PutU32At(point, 4, 7);
    // Each drawing record is 8 bytes of type and size plus these 8 parameter bytes, so 16 in all.
    m.AddRecord(27, point); // EMR_MOVETOEX
    PutU32At(point, 0, 35);
    PutU32At(point, 4, 25);
    m.AddRecord(54, point); // EMR_LINETO
}

std::string SampleMetafile() {
    TMetafile m;
    BuildMetafile(m);
    return Save(m);
}

// A 2x2 32-bit device-independent bitmap image as an icon stores it:
// BITMAPINFOHEADER (height doubled for the mask), pixels, AND mask rows.
std::string DibImage() {
    // 40 header bytes, 16 pixel bytes (2 x 2 pixels x 4 bytes), and 8 mask bytes (two 1-bit rows,
    // each padded to 4 bytes).
    std::string d(40 + 16 + 8, '\0');
    PutU32At(d, 0, 40);
    PutU32At(d, 4, 2);
    // A height of 4 is the 2 real rows doubled for the mask.
    PutU32At(d, 8, 4);
    d[12] = 1;  // planes
    d[14] = 32; // bits per pixel
    for (size_t i = 40; i < 56; ++i)
        d[i] = static_cast<char>(i * 7);
    return d;
}

std::string PngImage() {
    // The length constructors keep the embedded NUL bytes; the image is the 8-byte PNG signature
    // followed by 20 bytes of filler.
    std::string d = std::string("\x89PNG\r\n\x1a\n", 8);
    d += std::string("\0\0\0\rIHDR-and-the-rest", 20);
    return d;
}

void BuildIcon(TIcon& icon) {
    TIconImage dib;
    dib.Width = 2;
    dib.Height = 2;
    dib.BitCount = 32;
    dib.Data = DibImage();
    icon.AddImage(dib);
    TIconImage png;
    png.Width = 0; // 256
    png.Height = 0;
    png.BitCount = 32;
    png.Data = PngImage();
    icon.AddImage(png);
}

std::string SampleIcon() {
    TIcon icon;
    BuildIcon(icon);
    return Save(icon);
}

} // namespace

TEST(Metafile, WritesAHeaderCountingItsRecordsAndBytesAndAClosingRecord) {
    const std::string bytes = SampleMetafile();
    // 88 header bytes, two 16-byte drawing records and a 20-byte closing record, 140 bytes in all.
    ASSERT_EQ(bytes.size(), 88u + 16 + 16 + 20);
    EXPECT_EQ(U32At(bytes, 0), 1u) << "EMR_HEADER";
    EXPECT_EQ(U32At(bytes, 4), 88u);
    EXPECT_EQ(U32At(bytes, 40), 0x464D4520u) << "the \" EMF\" signature";
    EXPECT_EQ(U32At(bytes, 48), bytes.size()) << "nBytes";
    // Four records: the header, the two drawing records and the closing record.
    EXPECT_EQ(U32At(bytes, 52), 4u) << "nRecords";
    EXPECT_EQ(U32At(bytes, 88), 27u);
    EXPECT_EQ(U32At(bytes, 92), 16u);
    EXPECT_EQ(U32At(bytes, bytes.size() - 20), 14u) << "EMR_EOF last";
    // The last DWORD of the closing record repeats that record's own size, 20.
    EXPECT_EQ(U32At(bytes, bytes.size() - 4), 20u) << "nSizeLast";
}

TEST(Metafile, LoadsBackAndSavesTheSameBytesAndKeepsItsRecords) {
    const std::string bytes = SampleMetafile();
    TMetafile loaded;
    // The trailing text checks that loading stops at the size the header declares.
    TStringStream in(bytes + "trailing bytes");
    loaded.LoadFromStream(in);
    EXPECT_EQ(in.Position(), static_cast<int64_t>(bytes.size())) << "reads only its own bytes";
    EXPECT_EQ(Save(loaded), bytes);
    EXPECT_EQ(loaded.Width(), 40);
    EXPECT_EQ(loaded.Height(), 30);
    // Indexes count the header as 0, so index 2 is the LineTo record with x = 35.
    ASSERT_EQ(loaded.RecordCount(), 4);
    EXPECT_EQ(loaded.RecordType(2), 54u);
    EXPECT_EQ(U32At(loaded.RecordParameters(2), 0), 35u);
}

// Every refused call must leave the metafile as it was, which the before/after comparison of the
// saved bytes checks.
TEST(Metafile, RefusesRecordsItCannotCarry) {
    TMetafile empty;
    EXPECT_THROW(empty.AddRecord(27, std::string(8, '\0')), EInvalidGraphicOperation) << "no header yet";
    TMetafile m;
    BuildMetafile(m);
    const std::string before = Save(m);
    // "abc" is 3 bytes, not a multiple of 4.
    EXPECT_THROW(m.AddRecord(27, "abc"), EInvalidGraphicOperation) << "not whole DWORDs";
    EXPECT_THROW(m.AddRecord(14, ""), EInvalidGraphicOperation) << "a second closing record";
    EXPECT_THROW(m.AddRecord(1, ""), EInvalidGraphicOperation) << "a second header";
    EXPECT_THROW(m.SetSize(0, 5), EInvalidGraphicOperation);
    EXPECT_EQ(Save(m), before);
}

// A 6-byte directory header (reserved 0, type 1, count 2) is followed by two 16-byte entries. Each
// entry holds its image size at +8 and its offset at +12, so the first image starts at 6 + 32 = 38
// and the second at 38 + 64 = 102. The image data follows unchanged.
TEST(Icon, WritesADirectoryWithTheImagesBackToBack) {
    const std::string bytes = SampleIcon();
    EXPECT_EQ(U16At(bytes, 0), 0);
    EXPECT_EQ(U16At(bytes, 2), 1) << "an icon, not a cursor";
    EXPECT_EQ(U16At(bytes, 4), 2);
    EXPECT_EQ(static_cast<uint8_t>(bytes[6]), 2);
    EXPECT_EQ(U32At(bytes, 6 + 8), DibImage().size());
    EXPECT_EQ(U32At(bytes, 6 + 12), 6u + 32);
    EXPECT_EQ(U32At(bytes, 22 + 12), 6u + 32 + DibImage().size());
    EXPECT_EQ(bytes.substr(38), DibImage() + PngImage());
}

TEST(Icon, LoadsBackAndSavesTheSameBytes) {
    const std::string bytes = SampleIcon();
    TIcon loaded;
    // The extra bytes after the icon must be left unread.
    TStringStream in(bytes + "more");
    loaded.LoadFromStream(in);
    EXPECT_EQ(in.Position(), static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(Save(loaded), bytes);
    ASSERT_EQ(loaded.ImageCount(), 2);
    EXPECT_EQ(loaded.Width(), 2);
    EXPECT_EQ(loaded.Image(1).Data, PngImage());
    TIcon other;
    // The copy must save to the same bytes as the icon it was assigned from.
    other.Assign(&loaded);
    EXPECT_EQ(Save(other), bytes);
}

TEST(Icon, RefusesAnImageThatIsNeitherPngNorBitmap) {
    TIcon icon;
    TIconImage image;
    // The data starts with neither the PNG signature nor a bitmap header, so the image is refused
    // and the icon stays empty.
    image.Data = "GIF89a and so on";
    EXPECT_THROW(icon.AddImage(image), EInvalidGraphicOperation);
    EXPECT_TRUE(icon.Empty());
}

// ---- damaged input ----

struct TDamage {
    const char* Name;
    bool Icon; // else a metafile
    // Changes the sample bytes in place before the load is attempted.
    std::function<void(std::string&)> Damage;
};

class DamagedGraphic : public ::testing::TestWithParam<TDamage> {};

// The target graphic starts with content of its own (an icon with one PNG image, a 3 x 3
// metafile), so "unchanged" is a real check and not just "still empty".
TEST_P(DamagedGraphic, IsRefusedAndLeavesTheGraphicUnchanged) {
    const TDamage& d = GetParam();
    std::string bytes = d.Icon ? SampleIcon() : SampleMetafile();
    d.Damage(bytes);
    if (d.Icon) {
        TIcon icon;
        TIconImage keep;
        keep.Data = PngImage();
        icon.AddImage(keep);
        const std::string before = Save(icon);
        TStringStream in(bytes);
        EXPECT_THROW(icon.LoadFromStream(in), EInvalidGraphic);
        EXPECT_EQ(Save(icon), before);
    } else {
        TMetafile m;
        m.SetSize(3, 3);
        const std::string before = Save(m);
        TStringStream in(bytes);
        EXPECT_THROW(m.LoadFromStream(in), EInvalidGraphic);
        EXPECT_EQ(Save(m), before);
    }
}

// Offsets in the cases: metafile 4 is the header record's size, 40 the signature, 48 the total
// byte count, 52 the record count, and 92 the first drawing record's size. Icon bytes 0, 2 and 4
// are the directory's reserved, type and count words; 6 + 8 and 6 + 12 are the first entry's size
// and offset, and 22 + 12 is the second entry's offset. 38 is the first image's first byte (its
// header size, 40, becomes 41). Cutting to 20 bytes ends inside the first entry.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedGraphic,
    ::testing::Values(
        TDamage{"MetafileEmpty", false, [](std::string& b) { b.clear(); }},
        TDamage{"MetafileCutInTheHeader", false, [](std::string& b) { b.resize(60); }},
        TDamage{"MetafileCutAfterTheHeader", false, [](std::string& b) { b.resize(b.size() - 4); }},
        TDamage{"MetafileWithoutSignature", false, [](std::string& b) { b[40] = 'X'; }},
        TDamage{"MetafileNotStartingWithAHeader", false, [](std::string& b) { PutU32At(b, 0, 2); }},
        TDamage{"MetafileTotalSizeHuge", false, [](std::string& b) { PutU32At(b, 48, 0xFFFFFFF0u); }},
        TDamage{"MetafileTotalSizeTooSmall", false, [](std::string& b) { PutU32At(b, 48, 40); }},
        TDamage{"MetafileRecordSizeNotAligned", false, [](std::string& b) { PutU32At(b, 92, 15); }},
        TDamage{"MetafileRecordSizeZero", false, [](std::string& b) { PutU32At(b, 92, 0); }},
        TDamage{"MetafileRecordRunsPastTheEnd", false, [](std::string& b) { PutU32At(b, 92, 4000); }},
        TDamage{"MetafileHeaderRecordTooShort", false, [](std::string& b) { PutU32At(b, 4, 40); }},
        TDamage{"MetafileCountsMoreRecords", false, [](std::string& b) { PutU32At(b, 52, 5); }},
        TDamage{"MetafileCountsFewerRecords", false, [](std::string& b) { PutU32At(b, 52, 3); }},
        TDamage{"MetafileWithoutClosingRecord", false,
                [](std::string& b) { PutU32At(b, b.size() - 20, 27); }},
        TDamage{"IconEmpty", true, [](std::string& b) { b.clear(); }},
        TDamage{"IconReservedWordSet", true, [](std::string& b) { b[0] = 1; }},
        TDamage{"IconThatIsACursor", true, [](std::string& b) { b[2] = 2; }},
        TDamage{"IconWithoutImages", true, [](std::string& b) { b[4] = 0; }},
        TDamage{"IconDirectoryCut", true, [](std::string& b) { b.resize(20); }},
        TDamage{"IconImageCut", true, [](std::string& b) { b.resize(b.size() - 1); }},
        TDamage{"IconImageSizeZero", true, [](std::string& b) { PutU32At(b, 6 + 8, 0); }},
        TDamage{"IconImageSizeHuge", true, [](std::string& b) { PutU32At(b, 6 + 8, 0xFFFFFF00u); }},
        TDamage{"IconImageInsideTheDirectory", true, [](std::string& b) { PutU32At(b, 6 + 12, 10); }},
        TDamage{"IconImagePastTheEnd", true, [](std::string& b) { PutU32At(b, 22 + 12, 100000); }},
        TDamage{"IconImageHeaderDamaged", true, [](std::string& b) { b[38] = 41; }},
        TDamage{"IconDibHeaderClaimsMorePixelsThanItsBytes", true,
                [](std::string& b) {
                    // A 1000 x 2000 bitmap claims far more pixels than the 16 pixel bytes present.
                    PutU32At(b, 38 + 4, 1000);
                    PutU32At(b, 38 + 8, 2000);
                }},
        TDamage{"IconDibWithZeroBitsPerPixel", true,
                [](std::string& b) {
                    // Bytes 14 and 15 of the header are the bits-per-pixel word.
                    b[38 + 14] = 0;
                    b[38 + 15] = 0;
                }},
        TDamage{"IconPngSignatureDamaged", true,
                [](std::string& b) { b[38 + DibImage().size() + 1] = 'Q'; }}),
    [](const ::testing::TestParamInfo<TDamage>& info) { return std::string(info.param.Name); });

// Asking an empty picture for a metafile creates one and makes it the graphic, and asking again
// returns the same object. Assign copies both the kind and the content. Asking for an icon then
// replaces the metafile with an empty icon.
TEST(Picture, GivesEachKindOfGraphicOnRequestAndCopiesWhatItHolds) {
    TPicture picture;
    TMetafile* metafile = picture.Metafile();
    EXPECT_EQ(picture.Graphic(), metafile);
    metafile->SetSize(4, 5);
    EXPECT_EQ(picture.Metafile(), metafile) << "a held metafile is kept";
    TPicture copy;
    copy.Assign(&picture);
    ASSERT_NE(dynamic_cast<TMetafile*>(copy.Graphic()), nullptr);
    EXPECT_EQ(Save(*copy.Metafile()), Save(*metafile));

    TIcon* icon = picture.Icon();
    EXPECT_EQ(picture.Graphic(), icon) << "another kind is replaced by an empty icon";
    EXPECT_TRUE(icon->Empty());
}
