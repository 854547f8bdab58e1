// The host framework's graphics classes, as far as LumraDB needs them: a
// graphic base, a 24-bit bitmap that stores itself in the Windows BMP file
// format, an enhanced metafile kept as its records' bytes, an icon in the ICO
// file format, and a picture that holds one graphic.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/Classes.h"

namespace host {

class TStream;

// 0x00BBGGRR, as the host framework packs colours.
using TColor = uint32_t;

class TGraphic : public TPersistent {
public:
    TGraphic() = default;
    ~TGraphic() override = default;

    // True when the graphic holds no image.
    virtual bool Empty() const = 0;
    virtual int32_t Width() const = 0;
    virtual int32_t Height() const = 0;

    // Writes the graphic in its own file format at the stream's position.
    virtual void SaveToStream(TStream& stream) const = 0;
    // Replaces the graphic by the one stored at the stream's position.
    // Raises EInvalidGraphic when the bytes are not such a graphic.
    virtual void LoadFromStream(TStream& stream) = 0;

    void SaveToFile(const std::string& fileName) const;
    void LoadFromFile(const std::string& fileName);

    // A new empty graphic of the same class; lets TPicture copy what it holds.
    virtual std::unique_ptr<TGraphic> NewEmpty() const = 0;
};

// A device-independent bitmap kept as 24-bit pixels. Saved as a
// BITMAPFILEHEADER, a BITMAPINFOHEADER and bottom-up rows padded to four
// bytes. Loading accepts uncompressed 24-bit and 32-bit images, top-down or
// bottom-up, and checks every size against the bytes actually present.
class TBitmap : public TGraphic {
public:
    TBitmap() = default;
    ~TBitmap() override = default;

    bool Empty() const override { return FWidth == 0 || FHeight == 0; }
    int32_t Width() const override { return FWidth; }
    int32_t Height() const override { return FHeight; }
    // Resizes to width x height; new pixels are black (0). Negative sizes
    // raise EInvalidGraphicOperation.
    void SetSize(int32_t width, int32_t height);
    void SetWidth(int32_t width) { SetSize(width, FHeight); }
    void SetHeight(int32_t height) { SetSize(FWidth, height); }

    // Pixel access; (0,0) is the top-left corner. Out-of-range coordinates
    // raise EInvalidGraphicOperation.
    TColor Pixel(int32_t x, int32_t y) const;
    void SetPixel(int32_t x, int32_t y, TColor color);

    void SaveToStream(TStream& stream) const override;
    void LoadFromStream(TStream& stream) override;
    std::unique_ptr<TGraphic> NewEmpty() const override { return std::make_unique<TBitmap>(); }

    // Copies another bitmap; any other source goes to the host's rule.
    void Assign(TPersistent* source) override;

    // Upper bound on width x height that loading accepts, so a damaged
    // header cannot make us allocate gigabytes.
    static constexpr int64_t MaxPixels = int64_t(1) << 26;

private:
    int32_t FWidth = 0;
    int32_t FHeight = 0;
    std::vector<TColor> FPixels; // row-major, top row first
};

// An enhanced metafile, kept as the bytes of its records: the header record
// (EMR_HEADER, with the " EMF" signature, the total size and the record
// count), the drawing records, and the closing EMR_EOF. Nothing here plays
// the records; they are carried unchanged, so saving writes exactly the
// bytes that were loaded or built. Loading checks the header, every record's
// size and alignment, the counts and the closing record against the bytes
// actually present, and leaves the metafile unchanged when they are damaged.
class TMetafile : public TGraphic {
public:
    TMetafile() = default;
    ~TMetafile() override = default;

    bool Empty() const override { return FData.empty(); }
    // From the header's bounds (inclusive device units); 0 when empty.
    int32_t Width() const override;
    int32_t Height() const override;

    // Starts a new metafile of width x height device units holding only its
    // header and closing record. Sizes below 1 or above 65535 raise
    // EInvalidGraphicOperation.
    void SetSize(int32_t width, int32_t height);
    // Appends a drawing record of `type` (neither a header nor EOF) with
    // `parameters` (a multiple of 4 bytes) before the closing record; raises
    // EInvalidGraphicOperation on an empty metafile or for a bad record.
    void AddRecord(uint32_t type, const std::string& parameters);
    // Records, the header and the closing one included.
    int32_t RecordCount() const;
    uint32_t RecordType(int32_t index) const;
    // The record's bytes after its type and size.
    std::string RecordParameters(int32_t index) const;
    // The whole metafile as saved.
    const std::string& Data() const noexcept { return FData; }

    void SaveToStream(TStream& stream) const override;
    void LoadFromStream(TStream& stream) override;
    std::unique_ptr<TGraphic> NewEmpty() const override { return std::make_unique<TMetafile>(); }
    void Assign(TPersistent* source) override;

    // Largest metafile accepted, so a damaged size cannot make us allocate gigabytes.
    static constexpr int64_t MaxBytes = int64_t(1) << 28;

private:
    // Byte offsets of the records in FData.
    std::vector<uint32_t> Offsets() const;
    std::string FData;
};

// One image of an icon: the directory entry's fields as stored, and the
// image's bytes (a PNG file, or a BITMAPINFOHEADER with its XOR and AND masks).
struct TIconImage {
    uint8_t Width = 0;  // 0 stands for 256
    uint8_t Height = 0; // 0 stands for 256
    uint8_t ColorCount = 0;
    uint8_t Reserved = 0;
    uint16_t Planes = 1;
    uint16_t BitCount = 32;
    std::string Data;
};

// An icon in the ICO file format: a directory (ICONDIR and one ICONDIRENTRY
// per image), then the images back to back in directory order. Loading
// checks the directory and every image's place and header against the bytes
// present and leaves the icon unchanged when they are damaged; saving writes
// the directory and the images, so an icon saved and loaded again saves the
// same bytes.
class TIcon : public TGraphic {
public:
    TIcon() = default;
    ~TIcon() override = default;

    bool Empty() const override { return FImages.empty(); }
    // Of the first image; 0 when empty.
    int32_t Width() const override;
    int32_t Height() const override;

    int32_t ImageCount() const noexcept { return static_cast<int32_t>(FImages.size()); }
    const TIconImage& Image(int32_t index) const;
    // Appends an image; its data must begin with a PNG signature or a
    // 40-byte BITMAPINFOHEADER, else EInvalidGraphicOperation.
    void AddImage(TIconImage image);
    void Clear() { FImages.clear(); }

    void SaveToStream(TStream& stream) const override;
    void LoadFromStream(TStream& stream) override;
    std::unique_ptr<TGraphic> NewEmpty() const override { return std::make_unique<TIcon>(); }
    void Assign(TPersistent* source) override;

    // Limits of what loading accepts.
    static constexpr int32_t MaxImages = 256;
    static constexpr int64_t MaxBytes = int64_t(1) << 28;

private:
    std::vector<TIconImage> FImages;
};

// Holds at most one graphic, which it owns.
class TPicture : public TPersistent {
public:
    TPicture() = default;
    ~TPicture() override = default;

    // The graphic held, or nullptr.
    TGraphic* Graphic() const { return FGraphic.get(); }
    // Takes ownership of graphic (nullptr empties the picture).
    void SetGraphic(std::unique_ptr<TGraphic> graphic) { FGraphic = std::move(graphic); }
    // The held graphic as a bitmap. As in the host framework, a picture that
    // holds no bitmap has its graphic replaced by a new empty bitmap.
    TBitmap* Bitmap();
    // The same for a metafile and an icon.
    TMetafile* Metafile();
    TIcon* Icon();

    int32_t Width() const { return FGraphic ? FGraphic->Width() : 0; }
    int32_t Height() const { return FGraphic ? FGraphic->Height() : 0; }

    // Copies a picture's graphic or a graphic; nullptr empties the picture.
    void Assign(TPersistent* source) override;

private:
    std::unique_ptr<TGraphic> FGraphic;
};

} // namespace host
