// Damaged bitmap headers whose sizes would overflow a 32-bit sum are refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "host/Exceptions.h"
#include "host/Graphics.h"
#include "host/Streams.h"

using namespace host;

namespace {

// Two little-endian bytes, low byte first.
std::string Le16(uint16_t v) {
    return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
}
// Four little-endian bytes, least significant first.
std::string Le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
}
// Overwrites the four bytes at `at` and needs them to exist already.
void Put32(std::string& s, size_t at, uint32_t v) {
    s.replace(at, 4, Le32(v));
}

// Copies Size() bytes starting at the memory stream's buffer.
std::string Save(const TGraphic& g) {
    TMemoryStream ms;
    g.SaveToStream(ms);
    return std::string(ms.Memory(), static_cast<size_t>(ms.Size()));
}

// An empty input skips WriteBuffer, and the stream is rewound so that loading starts at byte 0.
void Load(TGraphic& g, const std::string& bytes) {
    TMemoryStream ms;
    if (!bytes.empty()) ms.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    ms.Seek(0, soFromBeginning);
    g.LoadFromStream(ms);
}

// The graphic is saved first. The load must then raise EInvalidGraphic with a non-empty message,
// any other std::exception counts as a failure, and the graphic must save to the same bytes
// afterwards.
void ExpectRefused(TGraphic& g, const std::string& bytes, const std::string& what) {
    const std::string before = Save(g);
    try {
        Load(g, bytes);
        ADD_FAILURE() << what << ": damaged bytes were accepted";
    } catch (const EInvalidGraphic& e) {
        EXPECT_FALSE(std::string(e.Message()).empty()) << what;
    } catch (const std::exception& e) {
        ADD_FAILURE() << what << ": raised another class: " << e.what();
    }
    EXPECT_EQ(Save(g), before) << what << ": the refused load changed the graphic";
}

// A 14-byte file header followed by a 40-byte info header: 1 plane, 24 bits per pixel, no
// compression, the image size set to the pixel byte count, and 2835 pixels per metre. With 4 pixel
// bytes the file is 54 + 4 = 58 bytes.
std::string Bmp(int32_t width, int32_t height, const std::string& pixels) {
    std::string info = Le32(40) + Le32(static_cast<uint32_t>(width)) + Le32(static_cast<uint32_t>(height)) +
                       Le16(1) + Le16(24) + Le32(0) + Le32(static_cast<uint32_t>(pixels.size())) +
                       Le32(2835) + Le32(2835) + Le32(0) + Le32(0);
    const uint32_t off = 14 + 40;
    std::string file = "BM" + Le32(off + static_cast<uint32_t>(pixels.size())) + Le32(0) + Le32(off);
    return file + info + pixels;
}

// Each pixel gets a colour computed from its position, masked to 24 bits, so a changed bitmap
// would save different bytes.
std::unique_ptr<TBitmap> Sample(int32_t w, int32_t h) {
    auto b = std::make_unique<TBitmap>();
    b->SetSize(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            b->SetPixel(x, y, static_cast<TColor>((x * 37 + y * 101) & 0xFFFFFF));
    return b;
}

} // namespace

// Offset 14 is the info header's size field. Values near 2^32 wrap when added in 32 bits: 14 +
// 0xFFFFFFFE becomes 12, which looks smaller than the 58-byte file. So each of these values must
// be refused just like 1000, which is simply too large for the file.
TEST(BitmapHeader, AnInfoHeaderSizeBeyondTheFileIsRefused) {
    auto bp = Sample(2, 1);
    std::string hdr = Bmp(1, 1, std::string(4, '\x10'));
    Put32(hdr, 14, 0xFFFFFFFFu);
    ExpectRefused(*bp, hdr, "info header size 4 GB");
    Put32(hdr, 14, 1000);
    ExpectRefused(*bp, hdr, "info header size 1000 in a 58-byte file");
    for (uint32_t lie : {0x80000000u, 0xFFFFFFF0u, 0xFFFFFFFCu, 0xFFFFFFFEu}) {
        Put32(hdr, 14, lie);
        ExpectRefused(*bp, hdr, "info header size " + std::to_string(lie));
    }
}
