// Bitmap file reading and writing, and the picture's ownership rules.
#include "host/Graphics.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "host/Exceptions.h"
#include "host/Streams.h"

namespace host {

namespace {

// BITMAPFILEHEADER is 14 bytes and BITMAPINFOHEADER 40. The writer emits exactly these two, and
// the reader reads both at once before looking further.
constexpr uint32_t FileHeaderSize = 14;
constexpr uint32_t InfoHeaderSize = 40;

// Stores v little-endian, low byte first, which is how every multi-byte field of the bitmap,
// metafile and icon formats here is laid out.
void PutU16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

uint16_t GetU16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}

// Each byte is widened to uint32_t before shifting, so the top byte moved by 24 never passes
// through a signed int.
uint32_t GetU32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Every bitmap decoding failure goes through here, so callers see one exception type,
// EInvalidGraphic, with the reason after a fixed prefix.
[[noreturn]] void BadBitmap(const char* why) {
    throw EInvalidGraphic(std::string("Bitmap image is not valid: ") + why);
}

// Reads exactly count bytes or reports a damaged image; the stream's own
// read error would blame the stream, but here the image is what is short.
void ReadExact(TStream& stream, void* buffer, int64_t count) {
    // A short read, including a stream that ends early, becomes a damaged-image error instead of
    // being left for the caller to notice.
    if (stream.Read(buffer, int32_t(count)) != int32_t(count)) BadBitmap("unexpected end of data");
}

} // namespace

// The stream is scoped to this call, so its destructor runs even when SaveToStream throws.
void TGraphic::SaveToFile(const std::string& fileName) const {
    TFileStream stream(fileName, fmCreate);
    SaveToStream(stream);
}

void TGraphic::LoadFromFile(const std::string& fileName) {
    TFileStream stream(fileName, fmOpenRead);
    LoadFromStream(stream);
}

// Rejects negative sizes and any area above MaxPixels. The product is taken in 64 bits so two
// large int32 values cannot overflow before the comparison.
void TBitmap::SetSize(int32_t width, int32_t height) {
    if (width < 0 || height < 0 || int64_t(width) * height > MaxPixels)
        throw EInvalidGraphicOperation("Invalid bitmap size");
    // An unchanged size returns early, keeping the pixels without a copy.
    if (width == FWidth && height == FHeight) return;
    // New pixels start as 0, and the loops copy only the overlapping top-left region. For example,
    // going from 4x3 to 2x5 keeps columns 0-1 of rows 0-2 and leaves rows 3-4 zero.
    std::vector<TColor> pixels(size_t(width) * size_t(height), 0);
    for (int32_t y = 0; y < std::min(height, FHeight); ++y)
        for (int32_t x = 0; x < std::min(width, FWidth); ++x)
            pixels[size_t(y) * width + x] = FPixels[size_t(y) * FWidth + x];
    FPixels = std::move(pixels);
    FWidth = width;
    FHeight = height;
}

// Pixels are row-major, with row y starting at y*FWidth. Out-of-range coordinates throw rather
// than index past the vector.
TColor TBitmap::Pixel(int32_t x, int32_t y) const {
    if (x < 0 || y < 0 || x >= FWidth || y >= FHeight)
        throw EInvalidGraphicOperation("Pixel outside the bitmap");
    return FPixels[size_t(y) * FWidth + x];
}

void TBitmap::SetPixel(int32_t x, int32_t y, TColor color) {
    if (x < 0 || y < 0 || x >= FWidth || y >= FHeight)
        throw EInvalidGraphicOperation("Pixel outside the bitmap");
    // Only the low 24 bits are kept, so anything in the top byte of the colour is dropped and the
    // pixel round-trips through the 24-bit file unchanged.
    FPixels[size_t(y) * FWidth + x] = color & 0x00FFFFFF;
}

void TBitmap::SaveToStream(TStream& stream) const {
    // Each BMP row is padded to a multiple of four bytes: a width of 5 gives 15 bytes of colour
    // data, rounded up to 16.
    const uint32_t rowSize = (uint32_t(FWidth) * 3 + 3) & ~3u;
    const uint32_t imageSize = rowSize * uint32_t(FHeight);
    uint8_t header[FileHeaderSize + InfoHeaderSize] = {};
    header[0] = 'B';
    header[1] = 'M';
    // The file size counts both headers and the padded rows. The pixel offset at byte 10 points
    // straight past the headers, since no palette is written.
    PutU32(header + 2, FileHeaderSize + InfoHeaderSize + imageSize);
    PutU32(header + 10, FileHeaderSize + InfoHeaderSize);
    uint8_t* info = header + FileHeaderSize;
    PutU32(info + 0, InfoHeaderSize);
    PutU32(info + 4, uint32_t(FWidth));
    PutU32(info + 8, uint32_t(FHeight));
    PutU16(info + 12, 1);  // planes
    PutU16(info + 14, 24); // bits per pixel
    PutU32(info + 16, 0);  // BI_RGB
    PutU32(info + 20, imageSize);
    PutU32(info + 24, 2835); // 72 dpi
    PutU32(info + 28, 2835);
    stream.WriteBuffer(header, sizeof header);

    // One zeroed row buffer is reused for every row; the loop never touches its padding bytes, so
    // they stay zero in each row written.
    std::vector<uint8_t> row(rowSize, 0);
    for (int32_t y = FHeight - 1; y >= 0; --y) { // bottom-up, as BMP stores rows
        for (int32_t x = 0; x < FWidth; ++x) {
            const TColor c = FPixels[size_t(y) * FWidth + x];
            // TColor keeps red in the low byte and blue in bits 16-23, while BMP stores blue
            // first, so the bytes are written in B, G, R order.
            row[size_t(x) * 3 + 0] = uint8_t(c >> 16); // blue
            row[size_t(x) * 3 + 1] = uint8_t(c >> 8);  // green
            row[size_t(x) * 3 + 2] = uint8_t(c);       // red
        }
        // A zero-width bitmap has empty rows, and the guard skips writing them.
        if (rowSize > 0) stream.WriteBuffer(row.data(), int32_t(rowSize));
    }
}

void TBitmap::LoadFromStream(TStream& stream) {
    uint8_t header[FileHeaderSize + InfoHeaderSize];
    ReadExact(stream, header, sizeof header);
    // Only the signature is checked in the file header; the file size field at offset 2 is not
    // used.
    if (header[0] != 'B' || header[1] != 'M') BadBitmap("no BM signature");
    const uint32_t offBits = GetU32(header + 10);
    const uint8_t* info = header + FileHeaderSize;
    const uint32_t infoSize = GetU32(info + 0);
    const int32_t width = int32_t(GetU32(info + 4));
    const int32_t rawHeight = int32_t(GetU32(info + 8));
    const uint16_t planes = GetU16(info + 12);
    const uint16_t bitCount = GetU16(info + 14);
    const uint32_t compression = GetU32(info + 16);
    // Larger info headers are accepted: only their first 40 bytes are interpreted, and the rest is
    // skipped through the gap below.
    if (infoSize < InfoHeaderSize) BadBitmap("unsupported header");
    // For 32-bit images only the first three bytes of each pixel are used, so the fourth byte is
    // ignored.
    if (planes != 1 || compression != 0 || (bitCount != 24 && bitCount != 32))
        BadBitmap("only uncompressed 24-bit and 32-bit images are supported");
    // INT32_MIN is refused because negating it for a top-down image would overflow.
    if (width < 0 || rawHeight == INT32_MIN) BadBitmap("bad dimensions");
    // A negative height marks a top-down image, whose first stored row is the top one; a positive
    // height means the rows are stored bottom-up.
    const bool topDown = rawHeight < 0;
    const int32_t height = topDown ? -rawHeight : rawHeight;
    // The pixel count is checked in 64 bits before anything is allocated.
    if (int64_t(width) * height > MaxPixels) BadBitmap("image too large");
    // In 64 bits: a header size near 4 GB must not wrap the sum to a small one.
    if (int64_t{offBits} < int64_t{FileHeaderSize} + int64_t{infoSize})
        BadBitmap("pixel data overlaps the header");

    // Skip whatever lies between the headers we read and the pixel data.
    int64_t gap = int64_t(offBits) - (FileHeaderSize + InfoHeaderSize);
    // By the overlap check the gap is at least infoSize - 40, so the rest of a larger info header
    // and any bytes before the pixels are consumed here, 256 bytes at a time.
    uint8_t skip[256];
    while (gap > 0) {
        const int64_t n = std::min<int64_t>(gap, sizeof skip);
        ReadExact(stream, skip, n);
        gap -= n;
    }

    const int64_t bytesPerPixel = bitCount / 8;
    const int64_t rowSize = (int64_t(width) * bytesPerPixel + 3) & ~int64_t(3);
    // Refuses the image before allocating the pixel vector when the stream cannot hold every
    // padded row. A header claiming a large image cannot force that allocation from a short
    // stream.
    if (rowSize * height > stream.Size() - stream.Position()) BadBitmap("unexpected end of data");

    // Pixels are decoded into locals, and FPixels, FWidth and FHeight are replaced only at the
    // end, so a failure leaves the bitmap as it was.
    std::vector<TColor> pixels(size_t(width) * size_t(height), 0);
    std::vector<uint8_t> row(size_t(rowSize), 0);
    for (int32_t i = 0; i < height; ++i) {
        ReadExact(stream, row.data(), rowSize);
        // Maps the i-th stored row to its image row: a bottom-up file stores the last row first,
        // so with height 3, stored row 0 lands at y = 2.
        const int32_t y = topDown ? i : height - 1 - i;
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t* p = row.data() + x * bytesPerPixel;
            // Swaps BMP's B, G, R byte order back to TColor's layout, with red in the low byte.
            pixels[size_t(y) * width + x] = TColor(p[2]) | (TColor(p[1]) << 8) | (TColor(p[0]) << 16);
        }
    }
    FPixels = std::move(pixels);
    FWidth = width;
    FHeight = height;
}

// Another bitmap's size and pixels are copied outright; any other source goes to the base class.
void TBitmap::Assign(TPersistent* source) {
    if (auto* other = dynamic_cast<TBitmap*>(source)) {
        FWidth = other->FWidth;
        FHeight = other->FHeight;
        FPixels = other->FPixels;
        return;
    }
    TGraphic::Assign(source);
}

// ---------------------------------------------------------------------------
// Enhanced metafiles

namespace {

// These are the record type numbers of the EMF format: the header record must come first and the
// end-of-file record last.
constexpr uint32_t EmrHeader = 1;
constexpr uint32_t EmrEof = 14;
constexpr uint32_t EmfSignature = 0x464D4520; // " EMF"
constexpr uint32_t EmfHeaderSize = 88;        // ENHMETAHEADER without the optional tail
constexpr uint32_t EmfEofSize = 20;

[[noreturn]] void BadMetafile(const char* why) {
    throw EInvalidGraphic(std::string("Metafile image is not valid: ") + why);
}

// The bytes available from the stream's position on.
int64_t Remaining(TStream& stream) {
    // Clamped to 0 so that a position past the end never yields a negative count.
    const int64_t left = stream.Size() - stream.Position();
    return left > 0 ? left : 0;
}

// Reads exactly count bytes into a new string, or calls bad(why).
template <class Bad> std::string ReadBytes(TStream& stream, int64_t count, Bad&& bad) {
    // The length is checked before the string is allocated, so a size field read from the data
    // cannot make this allocate more than the stream still holds.
    if (count > Remaining(stream)) bad("unexpected end of data");
    std::string bytes(static_cast<size_t>(count), '\0');
    int64_t done = 0;
    while (done < count) {
        // Reads in pieces of at most 2^30 bytes, because TStream::Read takes an int32_t count.
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(count - done, 1 << 30));
        if (stream.Read(bytes.data() + done, n) != n) bad("unexpected end of data");
        done += n;
    }
    return bytes;
}

// Walks the records of a whole metafile image; calls bad() for the first
// fault found. Returns the offsets of the records.
template <class Bad> std::vector<uint32_t> MetafileRecords(const std::string& data, Bad&& bad) {
    // The header's size field at offset 48 must equal the data length, and its count at 52 must
    // equal the records found. Since each record size is at most what remains, stepping through
    // them ends exactly at the end of the data.
    const auto* p = reinterpret_cast<const uint8_t*>(data.data());
    const uint64_t total = data.size();
    if (total < EmfHeaderSize + EmfEofSize) bad("too short");
    if (GetU32(p) != EmrHeader) bad("no header record");
    if (GetU32(p + 40) != EmfSignature) bad("no EMF signature");
    if (GetU32(p + 48) != total) bad("the size in the header does not match");
    const uint32_t count = GetU32(p + 52);
    std::vector<uint32_t> offsets;
    uint64_t at = 0;
    while (at < total) {
        if (total - at < 8) bad("a record is cut short");
        const uint32_t size = GetU32(p + at + 4);
        // The size at offset 4 of each record covers its 8-byte type-and-size prefix, so anything
        // under 8 or not a whole number of DWORDs is malformed.
        if (size < 8 || size % 4 != 0) bad("a record has a bad size");
        if (size > total - at) bad("a record runs past the end");
        // The first record is the header, so it must span at least the fixed 88-byte header.
        if (offsets.empty() && size < EmfHeaderSize) bad("the header record is too short");
        if (!offsets.empty() && GetU32(p + at) == EmrHeader) bad("a second header record");
        // Checked inside the loop, so data with many small records stops as soon as it exceeds the
        // header's count.
        if (offsets.size() >= count) bad("more records than the header counts");
        offsets.push_back(static_cast<uint32_t>(at));
        at += size;
    }
    if (offsets.size() != count) bad("fewer records than the header counts");
    // Offsets cannot be empty here: a zero count already fails on the first record.
    if (GetU32(p + offsets.back()) != EmrEof) bad("no closing record");
    return offsets;
}

// Reads a little-endian field as signed, because the bounds rectangle holds signed coordinates.
int32_t SignedU32(const uint8_t* p) {
    return static_cast<int32_t>(GetU32(p));
}

} // namespace

int32_t TMetafile::Width() const {
    if (FData.empty()) return 0;
    const auto* p = reinterpret_cast<const uint8_t*>(FData.data());
    // rclBounds is inclusive on the right, so left 0 and right 99 give a width of 100. The
    // subtraction is done in 64 bits so extreme coordinates cannot overflow it.
    return int32_t(int64_t(SignedU32(p + 16)) - SignedU32(p + 8) + 1);
}

int32_t TMetafile::Height() const {
    if (FData.empty()) return 0;
    const auto* p = reinterpret_cast<const uint8_t*>(FData.data());
    return int32_t(int64_t(SignedU32(p + 20)) - SignedU32(p + 12) + 1);
}

// Builds a new two-record metafile (header and end-of-file) of the given size, which discards any
// records added before.
void TMetafile::SetSize(int32_t width, int32_t height) {
    if (width < 1 || height < 1 || width > 65535 || height > 65535)
        throw EInvalidGraphicOperation("Invalid metafile size");
    std::string data(EmfHeaderSize + EmfEofSize, '\0');
    auto* h = reinterpret_cast<uint8_t*>(data.data());
    PutU32(h + 0, EmrHeader);
    PutU32(h + 4, EmfHeaderSize);
    PutU32(h + 8, 0); // rclBounds, device units, inclusive
    PutU32(h + 12, 0);
    PutU32(h + 16, uint32_t(width - 1));
    PutU32(h + 20, uint32_t(height - 1));
    // rclFrame in 0.01 mm at 96 dots per inch.
    PutU32(h + 24, 0);
    PutU32(h + 28, 0);
    // 100 pixels at 96 dpi give 100 * 2540 / 96 = 2645 hundredths of a millimetre, with integer
    // division truncating.
    PutU32(h + 32, uint32_t(int64_t(width) * 2540 / 96));
    PutU32(h + 36, uint32_t(int64_t(height) * 2540 / 96));
    PutU32(h + 40, EmfSignature);
    PutU32(h + 44, 0x10000); // version
    PutU32(h + 48, uint32_t(data.size()));
    PutU32(h + 52, 2);    // records
    PutU16(h + 56, 1);    // handles (the reserved index 0)
    PutU32(h + 72, 1920); // reference device, pixels
    PutU32(h + 76, 1080);
    PutU32(h + 80, 508); // and millimetres
    PutU32(h + 84, 286);
    uint8_t* eof = h + EmfHeaderSize;
    PutU32(eof + 0, EmrEof);
    PutU32(eof + 4, EmfEofSize);
    // The end-of-file record carries no palette entries. Its last field, at offset 16, repeats the
    // record size.
    PutU32(eof + 12, 16); // offPalEntries: after the fixed part
    PutU32(eof + 16, EmfEofSize);
    FData = std::move(data);
}

// Inserts a drawing record just before the end-of-file record, then updates the header's total
// size and record count.
void TMetafile::AddRecord(uint32_t type, const std::string& parameters) {
    if (FData.empty()) throw EInvalidGraphicOperation("The metafile has no header");
    if (type == EmrHeader || type == EmrEof) throw EInvalidGraphicOperation("Not a drawing record");
    if (parameters.size() % 4 != 0)
        throw EInvalidGraphicOperation("Record parameters must fill whole DWORDs");
    // The record size is the 8-byte prefix plus the parameters, so 12 bytes of parameters give 20.
    const uint64_t size = 8 + uint64_t(parameters.size());
    if (FData.size() + size > uint64_t(MaxBytes)) throw EInvalidGraphicOperation("The metafile is too large");
    std::string record(8, '\0');
    PutU32(reinterpret_cast<uint8_t*>(record.data()), type);
    PutU32(reinterpret_cast<uint8_t*>(record.data()) + 4, uint32_t(size));
    record += parameters;
    // Works on a copy and assigns it at the end, so if the insert throws, FData is left as it was.
    std::string data = FData;
    data.insert(data.size() - EmfEofSize, record);
    auto* h = reinterpret_cast<uint8_t*>(data.data());
    PutU32(h + 48, uint32_t(data.size()));
    PutU32(h + 52, GetU32(h + 52) + 1);
    FData = std::move(data);
}

// Each call walks and validates the whole image again. RecordCount, RecordType and
// RecordParameters all pay for that walk, and all throw EInvalidGraphic on malformed data.
std::vector<uint32_t> TMetafile::Offsets() const {
    if (FData.empty()) return {};
    return MetafileRecords(FData, BadMetafile);
}

// The count includes the header and end-of-file records, so a metafile made by SetSize reports 2.
int32_t TMetafile::RecordCount() const {
    return static_cast<int32_t>(Offsets().size());
}

uint32_t TMetafile::RecordType(int32_t index) const {
    const std::vector<uint32_t> offsets = Offsets();
    if (index < 0 || size_t(index) >= offsets.size()) throw EInvalidGraphicOperation("No such record");
    return GetU32(reinterpret_cast<const uint8_t*>(FData.data()) + offsets[size_t(index)]);
}

std::string TMetafile::RecordParameters(int32_t index) const {
    const std::vector<uint32_t> offsets = Offsets();
    if (index < 0 || size_t(index) >= offsets.size()) throw EInvalidGraphicOperation("No such record");
    const uint32_t at = offsets[size_t(index)];
    const uint32_t size = GetU32(reinterpret_cast<const uint8_t*>(FData.data()) + at + 4);
    // The parameters are what follows the 8-byte prefix; the walk has already ensured the size is
    // at least 8 and within the data.
    return FData.substr(at + 8, size - 8);
}

void TMetafile::SaveToStream(TStream& stream) const {
    // An empty metafile writes nothing.
    if (!FData.empty()) stream.WriteBuffer(FData.data(), int32_t(FData.size()));
}

void TMetafile::LoadFromStream(TStream& stream) {
    // The header is read first so that the total size it declares can be checked against the
    // minimum and MaxBytes before the rest is read. The whole image is then validated and only
    // afterwards replaces FData.
    std::string data = ReadBytes(stream, EmfHeaderSize, BadMetafile);
    const auto* h = reinterpret_cast<const uint8_t*>(data.data());
    if (GetU32(h) != EmrHeader) BadMetafile("no header record");
    if (GetU32(h + 40) != EmfSignature) BadMetafile("no EMF signature");
    const uint32_t total = GetU32(h + 48);
    if (total < EmfHeaderSize + EmfEofSize) BadMetafile("too short");
    if (total > MaxBytes) BadMetafile("image too large");
    // The header's size field counts from the start of the header record, so total - 88 bytes
    // remain to be read.
    data += ReadBytes(stream, int64_t(total) - EmfHeaderSize, BadMetafile);
    MetafileRecords(data, BadMetafile);
    FData = std::move(data);
}

void TMetafile::Assign(TPersistent* source) {
    if (auto* other = dynamic_cast<TMetafile*>(source)) {
        FData = other->FData;
        return;
    }
    TGraphic::Assign(source);
}

// ---------------------------------------------------------------------------
// Icons

namespace {

// ICONDIR is 6 bytes (reserved word, type, count), and each ICONDIRENTRY after it is 16 bytes.
constexpr uint32_t IconDirSize = 6;
constexpr uint32_t IconEntrySize = 16;
const uint8_t PngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

[[noreturn]] void BadIcon(const char* why) {
    throw EInvalidGraphic(std::string("Icon image is not valid: ") + why);
}

// An image is a PNG file or a device-independent bitmap: a 40-byte
// BITMAPINFOHEADER with one plane (its height counts the colour rows and the
// mask rows), its palette, its uncompressed colour rows and its AND mask, all
// within the image's bytes.
bool ValidIconImage(const std::string& data) {
    // Worked example: a 16x16 4-bit image has height 32, 16 palette colours, 8-byte colour rows
    // and 4-byte mask rows, so it needs at least 40 + 64 + 12 * 16 = 296 bytes.
    const auto* p = reinterpret_cast<const uint8_t*>(data.data());
    if (data.size() >= sizeof PngSignature && std::memcmp(p, PngSignature, sizeof PngSignature) == 0)
        return true;
    if (data.size() < InfoHeaderSize || GetU32(p) != InfoHeaderSize || GetU16(p + 12) != 1) return false;
    const int64_t width = static_cast<int32_t>(GetU32(p + 4));
    const int64_t height = static_cast<int32_t>(GetU32(p + 8));
    const uint16_t bits = GetU16(p + 14);
    const uint32_t compression = GetU32(p + 16);
    const uint32_t used = GetU32(p + 32);
    // The height must be even because it covers the colour rows and the same number of mask rows.
    if (width <= 0 || height <= 0 || height % 2 != 0 || width > 4096 || height > 8192) return false;
    if (compression != 0) return false;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
    // Up to 8 bits per pixel, a zero biClrUsed means the full 2^bits palette; above 8 bits, only
    // the listed entries count.
    const int64_t colours = bits <= 8 ? (used != 0 ? int64_t{used} : int64_t{1} << bits) : int64_t{used};
    if (colours > 256) return false;
    const int64_t rows = height / 2;
    // Colour rows and the 1-bit-per-pixel mask rows are each padded to a multiple of four bytes.
    const int64_t xorRow = (width * bits + 31) / 32 * 4;
    const int64_t andRow = (width + 31) / 32 * 4;
    return InfoHeaderSize + colours * 4 + (xorRow + andRow) * rows <= static_cast<int64_t>(data.size());
}

} // namespace

int32_t TIcon::Width() const {
    if (FImages.empty()) return 0;
    // A stored size byte of 0 stands for 256, and the first image decides the icon's size.
    return FImages.front().Width == 0 ? 256 : FImages.front().Width;
}

int32_t TIcon::Height() const {
    if (FImages.empty()) return 0;
    return FImages.front().Height == 0 ? 256 : FImages.front().Height;
}

const TIconImage& TIcon::Image(int32_t index) const {
    if (index < 0 || index >= ImageCount()) throw EInvalidGraphicOperation("No such icon image");
    return FImages[size_t(index)];
}

void TIcon::AddImage(TIconImage image) {
    // Checked before adding, so the saved icon stays within MaxImages and MaxBytes.
    if (ImageCount() >= MaxImages) throw EInvalidGraphicOperation("Too many icon images");
    if (!ValidIconImage(image.Data))
        throw EInvalidGraphicOperation("An icon image must be a PNG or a bitmap");
    // The sum covers the directory with a slot for the new entry, all existing image data and the
    // new image, computed in 64 bits.
    int64_t total = IconDirSize + IconEntrySize * int64_t(FImages.size() + 1);
    for (const TIconImage& i : FImages)
        total += int64_t(i.Data.size());
    if (total + int64_t(image.Data.size()) > MaxBytes)
        throw EInvalidGraphicOperation("The icon is too large");
    FImages.push_back(std::move(image));
}

void TIcon::SaveToStream(TStream& stream) const {
    // An icon with no images writes nothing. Otherwise the directory comes first, then each
    // image's data back to back.
    if (FImages.empty()) return;
    std::string head(IconDirSize + IconEntrySize * FImages.size(), '\0');
    auto* p = reinterpret_cast<uint8_t*>(head.data());
    PutU16(p + 2, 1); // an icon, not a cursor
    PutU16(p + 4, uint16_t(FImages.size()));
    // The first image starts right after the directory: with two images, at offset 6 + 2 * 16 =
    // 38.
    uint32_t offset = uint32_t(head.size());
    for (size_t i = 0; i < FImages.size(); ++i) {
        const TIconImage& image = FImages[i];
        uint8_t* e = p + IconDirSize + IconEntrySize * i;
        e[0] = image.Width;
        e[1] = image.Height;
        e[2] = image.ColorCount;
        e[3] = image.Reserved;
        PutU16(e + 4, image.Planes);
        PutU16(e + 6, image.BitCount);
        PutU32(e + 8, uint32_t(image.Data.size()));
        PutU32(e + 12, offset);
        offset += uint32_t(image.Data.size());
    }
    stream.WriteBuffer(head.data(), int32_t(head.size()));
    for (const TIconImage& image : FImages)
        stream.WriteBuffer(image.Data.data(), int32_t(image.Data.size()));
}

void TIcon::LoadFromStream(TStream& stream) {
    const std::string dir = ReadBytes(stream, IconDirSize, BadIcon);
    const auto* d = reinterpret_cast<const uint8_t*>(dir.data());
    // The reserved word must be 0 and the type 1, so cursor files (type 2) are refused.
    if (GetU16(d) != 0 || GetU16(d + 2) != 1) BadIcon("no icon directory");
    const uint16_t count = GetU16(d + 4);
    if (count == 0) BadIcon("no images");
    if (count > MaxImages) BadIcon("too many images");
    const std::string entries = ReadBytes(stream, int64_t(IconEntrySize) * count, BadIcon);
    const int64_t dataStart = IconDirSize + int64_t(IconEntrySize) * count;
    int64_t end = dataStart;
    // Offsets count from where the directory starts in the stream. Each image must begin after the
    // entries, and its end, the largest of which sets how much is read, must stay within MaxBytes.
    for (uint16_t i = 0; i < count; ++i) {
        const auto* e = reinterpret_cast<const uint8_t*>(entries.data()) + IconEntrySize * i;
        const int64_t size = GetU32(e + 8);
        const int64_t offset = GetU32(e + 12);
        if (size == 0) BadIcon("an empty image");
        if (offset < dataStart) BadIcon("an image overlaps the directory");
        if (offset + size > MaxBytes) BadIcon("image too large");
        end = std::max(end, offset + size);
    }
    // The images are read as one block after the directory, so their places
    // are checked against bytes actually read.
    const std::string data = ReadBytes(stream, end - dataStart, BadIcon);
    std::vector<TIconImage> images;
    images.reserve(count);
    for (uint16_t i = 0; i < count; ++i) {
        const auto* e = reinterpret_cast<const uint8_t*>(entries.data()) + IconEntrySize * i;
        TIconImage image;
        image.Width = e[0];
        image.Height = e[1];
        image.ColorCount = e[2];
        image.Reserved = e[3];
        image.Planes = GetU16(e + 4);
        image.BitCount = GetU16(e + 6);
        // Each image is cut from the block at its offset less dataStart, so images may be stored
        // in any order and bytes between them are skipped.
        image.Data = data.substr(size_t(GetU32(e + 12) - dataStart), GetU32(e + 8));
        if (!ValidIconImage(image.Data)) BadIcon("an image is neither a PNG nor a bitmap");
        images.push_back(std::move(image));
    }
    // FImages is replaced only after every image has passed, so a bad stream leaves the icon
    // unchanged.
    FImages = std::move(images);
}

void TIcon::Assign(TPersistent* source) {
    if (auto* other = dynamic_cast<TIcon*>(source)) {
        FImages = other->FImages;
        return;
    }
    TGraphic::Assign(source);
}

namespace {
// Returns the held graphic when it already has type G; otherwise it replaces it with an empty G,
// destroying the graphic of the other type.
template <class G> G* HeldOrNew(std::unique_ptr<TGraphic>& graphic) {
    if (auto* held = dynamic_cast<G*>(graphic.get())) return held;
    graphic = std::make_unique<G>();
    return static_cast<G*>(graphic.get());
}
} // namespace

// Asking a picture that holds a metafile or an icon for its bitmap therefore discards that
// graphic.
TBitmap* TPicture::Bitmap() {
    return HeldOrNew<TBitmap>(FGraphic);
}

TMetafile* TPicture::Metafile() {
    return HeldOrNew<TMetafile>(FGraphic);
}

TIcon* TPicture::Icon() {
    return HeldOrNew<TIcon>(FGraphic);
}

void TPicture::Assign(TPersistent* source) {
    // Assigning null empties the picture.
    if (source == nullptr) {
        FGraphic.reset();
        return;
    }
    if (auto* picture = dynamic_cast<TPicture*>(source)) {
        // Self-assignment returns at once, and a source picture with no graphic empties this one.
        if (picture == this) return;
        if (!picture->FGraphic) {
            FGraphic.reset();
            return;
        }
        source = picture->FGraphic.get();
    }
    if (auto* graphic = dynamic_cast<TGraphic*>(source)) {
        // The copy is a new object of the source graphic's own class, so the picture never shares
        // a graphic with its source. FGraphic is replaced only after the copy succeeds.
        auto copy = graphic->NewEmpty();
        copy->Assign(graphic);
        FGraphic = std::move(copy);
        return;
    }
    // Sources that are neither a picture nor a graphic go to the base class.
    TPersistent::Assign(source);
}

} // namespace host
