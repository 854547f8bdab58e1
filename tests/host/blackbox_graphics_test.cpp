// The host graphics from the outside: bitmaps, icons and metafiles saved and
// loaded again byte for byte, and damaged files of every kind (cut short at
// every length, sizes that lie, zero and huge sizes, records that never end)
// refused with EInvalidGraphic without reading outside the bytes given and
// without changing the graphic that was to be loaded.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "host/Exceptions.h"
#include "host/Graphics.h"
#include "host/Streams.h"

using namespace host;

namespace {

// Little-endian: low byte first, so 0x1234 becomes the two bytes 0x34, 0x12, the order the file
// formats below use.
std::string Le16(uint16_t v) {
    return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
}
// Four bytes, least significant first; 40 gives 0x28 0 0 0.
std::string Le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
}
// Overwrites four bytes of a well-formed file in place, so one header field is made to lie while
// the rest of the file stays valid.
void Put32(std::string& s, size_t at, uint32_t v) {
    s.replace(at, 4, Le32(v));
}
void Put16(std::string& s, size_t at, uint16_t v) {
    s.replace(at, 2, Le16(v));
}

// The saved bytes serve as a graphic's whole identity: the tests compare them to prove a load
// changed nothing or restored everything.
std::string Save(const TGraphic& g) {
    TMemoryStream ms;
    g.SaveToStream(ms);
    return std::string(ms.Memory(), static_cast<size_t>(ms.Size()));
}

// Loads bytes into g through a memory stream.
void Load(TGraphic& g, const std::string& bytes) {
    TMemoryStream ms;
    // Empty input writes nothing, so the cut-at-0 cases hand LoadFromStream a stream of zero
    // bytes.
    if (!bytes.empty()) ms.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    // Writing leaves the position at the end, and LoadFromStream reads from the current position,
    // as the prefix test shows, so the stream must be rewound.
    ms.Seek(0, soFromBeginning);
    g.LoadFromStream(ms);
}

// Loading must raise EInvalidGraphic and leave g saving what it saved before.
void ExpectRefused(TGraphic& g, const std::string& bytes, const std::string& what) {
    // Taken before the load so that a refused load which partly overwrote the graphic is caught by
    // the comparison at the end.
    const std::string before = Save(g);
    try {
        Load(g, bytes);
        // Reached only when Load returned normally, that is, the damaged bytes were taken as a
        // graphic.
        ADD_FAILURE() << what << ": damaged bytes were accepted";
    } catch (const EInvalidGraphic& e) {
        EXPECT_FALSE(std::string(e.Message()).empty()) << what;
    } catch (const std::exception& e) {
        // A std::exception of any other class counts as a failure; an exception outside
        // std::exception leaves the test entirely.
        ADD_FAILURE() << what << ": raised another class: " << e.what();
    }
    EXPECT_EQ(Save(g), before) << what << ": the refused load changed the graphic";
}

// A 24-bit BMP of width x height (bottom-up when height > 0) with the
// pixel rows as given (padded rows, `pixels` bytes).
std::string Bmp(int32_t width, int32_t height, const std::string& pixels, uint16_t bits = 24,
                uint32_t compression = 0) {
    // The 40-byte info header: its own size, width, height, one plane, bits per pixel,
    // compression, pixel byte count, two resolutions and two colour counts.
    std::string info = Le32(40) + Le32(static_cast<uint32_t>(width)) + Le32(static_cast<uint32_t>(height)) +
                       Le16(1) + Le16(bits) + Le32(compression) + Le32(static_cast<uint32_t>(pixels.size())) +
                       Le32(2835) + Le32(2835) + Le32(0) + Le32(0);
    // A 14-byte file header plus the 40-byte info header puts the pixels at byte 54.
    const uint32_t off = 14 + 40;
    // Signature, total size, a reserved zero and the pixel offset; one padded row of 4 bytes gives
    // a 58-byte file.
    std::string file = "BM" + Le32(off + static_cast<uint32_t>(pixels.size())) + Le32(0) + Le32(off);
    return file + info + pixels;
}

// Each colour is (x*37 + y*101) kept to 24 bits, so neighbouring pixels differ; pixel (1,1) is
// 138, or 0x8A.
std::unique_ptr<TBitmap> Sample(int32_t w, int32_t h) {
    auto b = std::make_unique<TBitmap>();
    b->SetSize(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            b->SetPixel(x, y, static_cast<TColor>((x * 37 + y * 101) & 0xFFFFFF));
    return b;
}

// ---- Bitmaps ------------------------------------------------------------------------

TEST(BlackboxBitmap, SavesTheBmpFileFormatAndLoadsItBackByteForByte) {
    // Widths 1, 3 and 5 need row padding and 4 does not, so both padded and unpadded rows are
    // covered.
    for (auto [w, h] :
         {std::pair{1, 1}, std::pair{3, 2}, std::pair{4, 4}, std::pair{5, 1}, std::pair{1, 7}}) {
        auto bp = Sample(w, h);
        TBitmap& b = *bp;
        const std::string bytes = Save(b);
        // Rows are padded to a multiple of 4: width 3 gives 9 bytes, rounded to 12; width 5 gives
        // 15, rounded to 16. A 3x2 file is then 54 + 24 = 78 bytes.
        const size_t row = (static_cast<size_t>(w) * 3 + 3) / 4 * 4;
        ASSERT_EQ(bytes.size(), 54 + row * static_cast<size_t>(h)) << w << "x" << h;
        EXPECT_EQ(bytes.substr(0, 2), "BM");
        TBitmap back;
        Load(back, bytes);
        EXPECT_EQ(back.Width(), w);
        EXPECT_EQ(back.Height(), h);
        EXPECT_EQ(Save(back), bytes) << w << "x" << h;
        EXPECT_EQ(back.Pixel(w - 1, h - 1), b.Pixel(w - 1, h - 1));
    }
}

TEST(BlackboxBitmap, LoadsFromTheStreamsPositionAndTopDownRowsToo) {
    auto bp = Sample(2, 2);
    TBitmap& b = *bp;
    const std::string bytes = Save(b);
    TMemoryStream ms;
    ms.WriteBuffer("prefix", 6);
    ms.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    // Position 6 skips the prefix; a loader that read from byte 0 would find no BM signature.
    ms.Seek(6, soFromBeginning);
    TBitmap back;
    back.LoadFromStream(ms);
    EXPECT_EQ(Save(back), bytes);

    // The same pixels top-down (negative height) load as the same image.
    std::string rows;
    // Rows top first, each pixel as blue, green, red, then 2 pad bytes, because 2 pixels of 3
    // bytes make 6, padded to 8.
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 2; ++x) {
            TColor c = b.Pixel(x, y);
            rows += static_cast<char>((c >> 16) & 0xff); // blue
            rows += static_cast<char>((c >> 8) & 0xff);  // green
            rows += static_cast<char>(c & 0xff);         // red
        }
        rows += std::string(2, '\0');
    }
    TBitmap td;
    // Height -2 marks top-down rows; the load must report height 2 and save the bottom-up bytes of
    // the original.
    Load(td, Bmp(2, -2, rows));
    EXPECT_EQ(td.Height(), 2);
    EXPECT_EQ(Save(td), bytes);
}

TEST(BlackboxBitmap, ABmpCutShortAtAnyLengthIsRefusedAndLeavesTheBitmap) {
    // A 3x3 image has 12-byte rows, so 54 + 36 = 90 bytes; every prefix from 0 to 89 bytes is
    // tried, never the whole file.
    const std::string bytes = Save(*Sample(3, 3));
    auto bp = Sample(1, 1);
    TBitmap& b = *bp;
    for (size_t n = 0; n < bytes.size(); ++n)
        ExpectRefused(b, bytes.substr(0, n), "cut at " + std::to_string(n));
}

TEST(BlackboxBitmap, SizesThatLieZeroOrHugeSizesAndOtherFormatsAreRefused) {
    // One 24-bit pixel plus a pad byte: the only pixel data every damaged file below carries.
    const std::string row(4, '\x10');
    auto bp = Sample(2, 1);
    TBitmap& b = *bp;
    ExpectRefused(b, "XX" + Bmp(1, 1, row).substr(2), "no BM signature");
    ExpectRefused(b, Bmp(100000, 100000, row), "huge dimensions");
    ExpectRefused(b, Bmp(65536, 65536, row), "width x height wraps to 0 in 32 bits");
    ExpectRefused(b, Bmp(1 << 20, 1 << 12, row), "width x height is 2^32");
    ExpectRefused(b, Bmp(46341, 46341, row), "width x height beyond 2^31");
    // Three bytes per pixel: 3 x 0x55555556 is 0x100000002, which is 2 in 32 bits.
    ExpectRefused(b, Bmp(0x55555556, 1, row), "a row of 3 x width bytes wraps");
    ExpectRefused(b, Bmp(8192, 8193, row), "one row more than the pixel limit");
    ExpectRefused(b, Bmp(std::numeric_limits<int32_t>::max(), 1, row), "width 2^31-1");
    ExpectRefused(b, Bmp(1, std::numeric_limits<int32_t>::min(), row), "height -2^31");
    ExpectRefused(b, Bmp(-1, 1, row), "negative width");
    ExpectRefused(b, Bmp(2, 2, row), "fewer pixel bytes than the size says");
    ExpectRefused(b, Bmp(1, 1, row, 8), "8 bits per pixel");
    ExpectRefused(b, Bmp(1, 1, row, 24, 1), "compressed");
    ExpectRefused(b, Bmp(1, 1, row, 0), "0 bits per pixel");
    std::string off = Bmp(1, 1, row);
    // Byte 10 of the file header holds the pixel offset.
    Put32(off, 10, 0xFFFFFFF0u);
    ExpectRefused(b, off, "pixel offset far beyond the file");
    std::string off2 = Bmp(1, 1, row);
    // Offset 60 lies beyond the 58 bytes of the file.
    Put32(off2, 10, 60);
    ExpectRefused(b, off2, "pixel offset past the last row");
    std::string hdr0 = Bmp(1, 1, row);
    // Byte 14 is the info header's own size field.
    Put32(hdr0, 14, 0);
    ExpectRefused(b, hdr0, "info header size 0");
    // Zero sizes: refused, or an empty bitmap; never a crash.
    for (auto [w, h] : {std::pair{0, 1}, std::pair{1, 0}, std::pair{0, 0}}) {
        // A fresh bitmap each time, so a change left by one size cannot hide behind the next.
        auto zp = Sample(2, 1);
        TBitmap& z = *zp;
        try {
            Load(z, Bmp(w, h, ""));
            EXPECT_TRUE(z.Empty()) << w << "x" << h;
        } catch (const EInvalidGraphic&) {
            // When refused, the 2x1 size from Sample must still be there.
            EXPECT_EQ(z.Width(), 2);
        }
    }
}

// The info header claims more bytes than the whole file holds.
TEST(BlackboxBitmap, AnInfoHeaderSizeBeyondTheFileIsRefused) {
    auto bp = Sample(2, 1);
    std::string hdr = Bmp(1, 1, std::string(4, '\x10'));
    // The same field is rewritten each time; only the size at byte 14 differs between cases.
    Put32(hdr, 14, 0xFFFFFFFFu);
    ExpectRefused(*bp, hdr, "info header size 4 GB");
    Put32(hdr, 14, 1000);
    ExpectRefused(*bp, hdr, "info header size 1000 in a 58-byte file");
    // Sizes near 2^32 that wrap when added to a position: 0xFFFFFFFC + 14 is 0x10000000A, which is
    // 10 in 32 bits.
    for (uint32_t lie : {0x80000000u, 0xFFFFFFF0u, 0xFFFFFFFCu, 0xFFFFFFFEu}) {
        Put32(hdr, 14, lie);
        ExpectRefused(*bp, hdr, "info header size " + std::to_string(lie));
    }
}

TEST(BlackboxBitmap, AThirtyTwoBitImageLoadsItsColours) {
    // Blue 1, green 2, red 3, then a fourth byte; with blue in bits 16 to 23 and red in the low
    // byte, the colour is 0x010203.
    std::string px = std::string("\x01\x02\x03\xff", 4);
    TBitmap b;
    Load(b, Bmp(1, 1, px, 32));
    EXPECT_EQ(b.Width(), 1);
    EXPECT_EQ(b.Pixel(0, 0), 0x010203u);
}

// ---- Icons ----------------------------------------------------------------------------

std::string Png(const std::string& rest = "payload!") {
    // The 8-byte PNG signature followed by an arbitrary body; with the default body the result is
    // 16 bytes.
    return std::string("\x89PNG\r\n\x1a\n", 8) + rest;
}

// A 1x1 32-bit DIB image: header (height doubled), 4 colour bytes, a 4-byte AND row.
std::string DibImage() {
    // 40 header bytes plus 8 of pixels and mask gives 48 bytes; its height of 2 stands for 1 row.
    return Le32(40) + Le32(1) + Le32(2) + Le16(1) + Le16(32) + Le32(0) + Le32(8) + Le32(0) + Le32(0) +
           Le32(0) + Le32(0) + std::string("\x10\x20\x30\x00", 4) + std::string(4, '\0');
}

std::unique_ptr<TIcon> TwoImages() {
    auto icon = std::make_unique<TIcon>();
    TIconImage a;
    a.Width = 0; // 256
    a.Height = 0;
    a.Data = Png();
    icon->AddImage(a);
    TIconImage b;
    b.Width = 1;
    b.Height = 1;
    b.Data = DibImage();
    icon->AddImage(b);
    return icon;
}

TEST(BlackboxIcon, SavesTheIcoFileFormatAndLoadsItBackByteForByte) {
    auto iconp = TwoImages();
    TIcon& icon = *iconp;
    const std::string bytes = Save(icon);
    // A 6-byte header and two 16-byte entries make 38, then 16 bytes of PNG and 48 of DIB: 102
    // bytes.
    ASSERT_EQ(bytes.size(), 6 + 2 * 16 + Png().size() + DibImage().size());
    // Reserved 0, type 1, two images.
    EXPECT_EQ(bytes.substr(0, 6), Le16(0) + Le16(1) + Le16(2));
    // The first image's place as the directory gives it.
    EXPECT_EQ(bytes.substr(6 + 8, 4), Le32(static_cast<uint32_t>(Png().size())));
    // The first image starts right after the directory, at 38; the second then starts at 54.
    EXPECT_EQ(bytes.substr(6 + 12, 4), Le32(38));
    TIcon back;
    Load(back, bytes);
    ASSERT_EQ(back.ImageCount(), 2);
    // A stored width of 0 loads as 256.
    EXPECT_EQ(back.Width(), 256);
    EXPECT_EQ(back.Image(1).Data, DibImage());
    EXPECT_EQ(Save(back), bytes);
}

TEST(BlackboxIcon, AnIcoCutShortAtAnyLengthIsRefusedAndLeavesTheIcon) {
    const std::string bytes = Save(*TwoImages());
    TIcon keep;
    TIconImage img;
    img.Data = Png("keep");
    keep.AddImage(img);
    for (size_t n = 0; n < bytes.size(); ++n)
        ExpectRefused(keep, bytes.substr(0, n), "cut at " + std::to_string(n));
}

TEST(BlackboxIcon, DirectoriesThatLieAreRefused) {
    const std::string good = Save(*TwoImages());
    auto keepp = TwoImages();
    TIcon& keep = *keepp;
    // Each call patches a fresh copy of the good file, in a 2-byte or 4-byte field.
    auto with = [&](size_t at, uint32_t v, int width = 4) {
        std::string s = good;
        if (width == 4)
            Put32(s, at, v);
        else
            Put16(s, at, static_cast<uint16_t>(v));
        return s;
    };
    ExpectRefused(keep, with(0, 1, 2), "reserved not 0");
    ExpectRefused(keep, with(2, 2, 2), "type 2 is a cursor");
    ExpectRefused(keep, with(4, 3, 2), "more images than entries");
    ExpectRefused(keep, with(4, 0xFFFF, 2), "65535 images");
    // Bytes 14 and 18 are the first entry's size and offset.
    ExpectRefused(keep, with(6 + 8, 0), "image size 0");
    ExpectRefused(keep, with(6 + 8, 0xFFFFFFFFu), "image size 4 GB");
    ExpectRefused(keep, with(6 + 12, 0xFFFFFFF0u), "offset that wraps with its size");
    ExpectRefused(keep, with(6 + 12, static_cast<uint32_t>(good.size())), "offset at the end");
    // Byte 34 is the second entry's offset; 0 places its image inside the header.
    ExpectRefused(keep, with(6 + 16 + 12, 0), "offset inside the directory");
    std::string notImage = good;
    // Byte 38 is the first image's first byte, the start of the PNG signature.
    notImage[38] = 'X'; // the PNG signature
    ExpectRefused(keep, notImage, "image neither PNG nor DIB");
    std::string dibSize = good;
    // The DIB starts at 38 + 16 = 54; its first field is its header size.
    Put32(dibSize, 38 + Png().size(), 0x7FFFFFFF); // the DIB's biSize
    ExpectRefused(keep, dibSize, "DIB header size that lies");
    // No images at all: refused or an empty icon, never a crash.
    auto zp = TwoImages();
    TIcon& z = *zp;
    try {
        // A valid header announcing zero images.
        Load(z, Le16(0) + Le16(1) + Le16(0));
        EXPECT_TRUE(z.Empty());
    } catch (const EInvalidGraphic&) {
        EXPECT_EQ(z.ImageCount(), 2);
    }
}

// A DIB image whose header claims far more pixels than its bytes hold, or
// no bits per pixel at all: its header does not fit the bytes present.
TEST(BlackboxIcon, ADibImageWhoseHeaderDoesNotFitItsBytesIsRefused) {
    const std::string good = Save(*TwoImages());
    auto keepp = TwoImages();
    // The DIB's width is at +4, its height at +8, bits per pixel at +14; a height of 2000 means
    // 1000 rows.
    const size_t dib = 38 + Png().size();
    std::string dims = good;
    Put32(dims, dib + 4, 1000);
    Put32(dims, dib + 8, 2000);
    // 1000 x 1000 pixels of 4 bytes need 4,000,000 bytes; the image holds 8.
    ExpectRefused(*keepp, dims, "1000 x 1000 pixels of 32 bits in 8 bytes");
    std::string bits = good;
    Put16(bits, dib + 14, 0);
    ExpectRefused(*keepp, bits, "0 bits per pixel");
}

// ---- Metafiles ------------------------------------------------------------------------

std::unique_ptr<TMetafile> SampleEmf() {
    // The size must be set before records are added: the empty metafile below refuses AddRecord.
    auto m = std::make_unique<TMetafile>();
    m->SetSize(640, 480);
    m->AddRecord(27 /* EMR_MOVETOEX */, Le32(10) + Le32(20));
    m->AddRecord(54 /* EMR_LINETO */, Le32(30) + Le32(40));
    return m;
}

TEST(BlackboxMetafile, SavesItsRecordsAndLoadsThemBackByteForByte) {
    auto mp = SampleEmf();
    TMetafile& m = *mp;
    const std::string bytes = Save(m);
    // An 88-byte header, two records of 8 header bytes plus 8 parameter bytes, and a 20-byte
    // closing record.
    ASSERT_GE(bytes.size(), 88u + 16 + 16 + 20);
    // The first record is type 1, the header; byte 40 holds the signature, 48 the total size, 52
    // the record count.
    EXPECT_EQ(bytes.substr(0, 4), Le32(1));
    EXPECT_EQ(bytes.substr(40, 4), " EMF");
    EXPECT_EQ(bytes.substr(48, 4), Le32(static_cast<uint32_t>(bytes.size())));
    // The count includes the header and the closing record: 1 + 2 + 1 = 4.
    EXPECT_EQ(bytes.substr(52, 4), Le32(4));
    EXPECT_EQ(m.RecordCount(), 4);
    EXPECT_EQ(m.RecordType(3), 14u); // EMR_EOF
    TMetafile back;
    Load(back, bytes);
    EXPECT_EQ(Save(back), bytes);
    EXPECT_EQ(back.Width(), 640);
    EXPECT_EQ(back.Height(), 480);
    // Index 1 is the first drawing record; only its parameter bytes come back, without type or
    // size.
    EXPECT_EQ(back.RecordParameters(1), Le32(10) + Le32(20));
}

TEST(BlackboxMetafile, AMetafileCutShortAtAnyLengthIsRefusedAndLeavesTheMetafile) {
    const std::string bytes = Save(*SampleEmf());
    TMetafile keep;
    keep.SetSize(2, 2);
    for (size_t n = 0; n < bytes.size(); ++n)
        ExpectRefused(keep, bytes.substr(0, n), "cut at " + std::to_string(n));
}

TEST(BlackboxMetafile, RecordsAndCountsThatLieAreRefused) {
    const std::string good = Save(*SampleEmf());
    // Reads the low 16 bits of the header record's size; the first drawing record starts there,
    // its size field 4 bytes on.
    const uint32_t headerSize =
        static_cast<uint32_t>(good[4] & 0xff) | (static_cast<uint32_t>(good[5] & 0xff) << 8);
    auto keepp = SampleEmf();
    TMetafile& keep = *keepp;
    auto with = [&](size_t at, uint32_t v) {
        std::string s = good;
        Put32(s, at, v);
        return s;
    };
    ExpectRefused(keep, with(40, 0x41414141), "signature");
    ExpectRefused(keep, with(48, static_cast<uint32_t>(good.size()) + 4), "total size larger than the bytes");
    ExpectRefused(keep, with(48, 0xFFFFFFFFu), "total size 4 GB");
    ExpectRefused(keep, with(52, 5), "one record more than present");
    ExpectRefused(keep, with(52, 0xFFFFFFFFu), "4 G records");
    ExpectRefused(keep, with(4, 0), "header record size 0");
    ExpectRefused(keep, with(4, 8), "header record too small for its fields");
    // 84 is 4 bytes short of the 88 the header fields fill.
    ExpectRefused(keep, with(4, 84), "header record 4 bytes short of its fields");
    ExpectRefused(keep, with(48, static_cast<uint32_t>(good.size()) - 4), "total size short of the records");
    ExpectRefused(keep, with(48, 0), "total size 0");
    ExpectRefused(keep, with(4, 0xFFFFFFF0u), "header record size 4 GB");
    ExpectRefused(keep, with(headerSize + 4, 0), "a drawing record of size 0 (would never end)");
    ExpectRefused(keep, with(headerSize + 4, 18), "a record size not a multiple of 4");
    ExpectRefused(keep, with(headerSize + 4, 4), "a record size below 8");
    ExpectRefused(keep, with(headerSize + 4, 0xFFFFFFFCu), "a record size that wraps");
    // The closing record is the last 20 bytes; its type field is rewritten.
    ExpectRefused(keep, with(good.size() - 20, 1), "the closing record replaced by a second header");
    ExpectRefused(keep, with(good.size() - 20, 27), "no closing record");
    // Bounds at the ends of the integer range: the sizes must not overflow.
    std::string wide = with(8, 0x80000000u);
    Put32(wide, 16, 0x7FFFFFFFu);
    Put32(wide, 12, 0x80000000u);
    Put32(wide, 20, 0x7FFFFFFFu);
    TMetafile m;
    try {
        Load(m, wide);
        int32_t w = 0, h = 0;
        EXPECT_NO_THROW(w = m.Width());
        EXPECT_NO_THROW(h = m.Height());
        EXPECT_GE(w, 0);
        EXPECT_GE(h, 0);
    } catch (const EInvalidGraphic&) {
        // On refusal the metafile, empty before the load, must stay empty.
        EXPECT_TRUE(m.Empty());
    }
}

TEST(BlackboxMetafile, AddRecordRefusesHeadersClosingRecordsAndOddParameters) {
    auto mp = SampleEmf();
    TMetafile& m = *mp;
    const std::string before = Save(m);
    // Type 1 is the header and 14 the closing record; the existing records add both, so neither
    // may be added by hand.
    EXPECT_THROW(m.AddRecord(1, ""), EInvalidGraphicOperation);
    EXPECT_THROW(m.AddRecord(14, Le32(0) + Le32(0) + Le32(0)), EInvalidGraphicOperation);
    // Three parameter bytes, not a multiple of 4.
    EXPECT_THROW(m.AddRecord(27, "abc"), EInvalidGraphicOperation);
    EXPECT_EQ(Save(m), before);
    TMetafile empty;
    EXPECT_THROW(empty.AddRecord(27, Le32(1) + Le32(2)), EInvalidGraphicOperation);
    EXPECT_THROW(empty.SetSize(0, 5), EInvalidGraphicOperation);
    // Width 0 and width 65536 are both refused.
    EXPECT_THROW(empty.SetSize(65536, 5), EInvalidGraphicOperation);
}

// ---- Pictures -------------------------------------------------------------------------

TEST(BlackboxPicture, TheAccessorForAnotherKindReplacesTheGraphic) {
    TPicture p;
    // Gives the picture an icon; asking for a bitmap then replaces it with a new empty bitmap.
    p.Icon()->AddImage(TIconImage{1, 1, 0, 0, 1, 32, Png()});
    TBitmap* b = p.Bitmap();
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->Empty());
    EXPECT_EQ(dynamic_cast<TBitmap*>(p.Graphic()), b);
    // An empty bitmap still saves something a bitmap loads.
    auto backp = Sample(1, 1);
    TBitmap& back = *backp;
    // An empty bitmap's saved bytes may load as an empty bitmap or be refused; only another
    // exception or a crash fails.
    try {
        Load(back, Save(*b));
        EXPECT_TRUE(back.Empty());
    } catch (const EInvalidGraphic&) {
    }
}

} // namespace
