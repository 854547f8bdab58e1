// The row store: blocks that never move, rows encoded back to back.
#include "drivers/common/RowStore.h"

#include <algorithm>
#include <cstring>
#include <utility>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace lmrdrv {

namespace {

constexpr size_t FirstBlockSize = size_t{64} << 10;
constexpr size_t LargestBlockSize = size_t{4} << 20;
constexpr size_t HugePageSize = size_t{2} << 20;

size_t VarintSize(uint64_t v) noexcept {
    size_t n = 1;
    while (v >= 0x80) {
        v >>= 7;
        ++n;
    }
    return n;
}

uint8_t* PutVarint(uint8_t* out, uint64_t v) noexcept {
    while (v >= 0x80) {
        *out++ = static_cast<uint8_t>(v | 0x80);
        v >>= 7;
    }
    *out++ = static_cast<uint8_t>(v);
    return out;
}

const uint8_t* GetVarint(const uint8_t* p, uint64_t& v) noexcept {
    v = 0;
    for (int shift = 0;; shift += 7) {
        const uint8_t b = *p++;
        v |= static_cast<uint64_t>(b & 0x7F) << shift;
        if ((b & 0x80) == 0) return p;
    }
}

uint64_t ZigZag(int64_t i) noexcept {
    return (static_cast<uint64_t>(i) << 1) ^ static_cast<uint64_t>(i >> 63);
}

} // namespace

TRowBlock::TRowBlock(size_t size) : FSize(size) {
#ifdef __linux__
    if (size >= HugePageSize) {
        // Mapped with room to start on a huge-page boundary; the rest is given back.
        const size_t mapped = (size + HugePageSize - 1) / HugePageSize * HugePageSize;
        void* raw =
            mmap(nullptr, mapped + HugePageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw != MAP_FAILED) {
            const auto base = reinterpret_cast<uintptr_t>(raw);
            const uintptr_t start = (base + HugePageSize - 1) & ~(uintptr_t{HugePageSize} - 1);
            const uintptr_t end = start + mapped;
            if (start > base) munmap(raw, start - base);
            if (base + mapped + HugePageSize > end)
                munmap(reinterpret_cast<void*>(end), base + mapped + HugePageSize - end);
            FData = reinterpret_cast<uint8_t*>(start);
            FMapped = mapped;
            return;
        }
    }
#endif
    FData = new uint8_t[size];
}

TRowBlock::~TRowBlock() {
    Release();
}

TRowBlock::TRowBlock(TRowBlock&& other) noexcept
    : FData(std::exchange(other.FData, nullptr)), FSize(std::exchange(other.FSize, 0)),
      FMapped(std::exchange(other.FMapped, 0)) {}

TRowBlock& TRowBlock::operator=(TRowBlock&& other) noexcept {
    if (this != &other) {
        Release();
        FData = std::exchange(other.FData, nullptr);
        FSize = std::exchange(other.FSize, 0);
        FMapped = std::exchange(other.FMapped, 0);
    }
    return *this;
}

void TRowBlock::Release() noexcept {
#ifdef __linux__
    if (FMapped != 0) {
        munmap(FData, FMapped);
        FData = nullptr;
        FMapped = 0;
        return;
    }
#endif
    delete[] FData;
    FData = nullptr;
}

void TRowStore::Clear() noexcept {
    FLastRow = nullptr;
    FBlocks.clear();
    FBlockSize = 0;
    FBlockUsed = 0;
    FRows.clear();
    FRows.shrink_to_fit();
}

void TRowStore::Reuse() noexcept {
    // Keeps the newest block (the one a forward reader fills) and the pointer
    // list's capacity, so reading row after row allocates nothing.
    FLastRow = nullptr;
    if (FBlocks.size() > 1) {
        TRowBlock last = std::move(FBlocks.back());
        FBlocks.clear();
        FBlocks.push_back(std::move(last));
    }
    FBlockUsed = 0;
    FRows.clear();
}

size_t TRowStore::EncodedSize(const TStoredValue& v) noexcept {
    switch (v.Tag) {
    case svInteger:
        return 1 + VarintSize(ZigZag(v.Int));
    case svFloat:
        return 9;
    case svText:
    case svBlob:
        return 1 + VarintSize(v.Bytes) + v.Bytes;
    case svDeferredText:
    case svDeferredBlob:
        return 1 + VarintSize(v.Bytes);
    default:
        return 1;
    }
}

namespace {

// Copies n bytes of a value into the store. Most stored text is short: 4 to
// 64 bytes go as two overlapping moves each way, without a call.
template <size_t Half>
[[gnu::always_inline]] inline void CopyOverlapping(void* out, const void* data, size_t n) noexcept {
    unsigned char head[Half], tail[Half];
    std::memcpy(head, data, Half);
    std::memcpy(tail, static_cast<const char*>(data) + n - Half, Half);
    std::memcpy(out, head, Half);
    std::memcpy(static_cast<char*>(out) + n - Half, tail, Half);
}

[[gnu::always_inline]] inline void CopyBytes(void* out, const void* data, uint64_t n) noexcept {
    if (n >= 8 && n <= 16)
        CopyOverlapping<8>(out, data, n);
    else if (n > 16 && n <= 32)
        CopyOverlapping<16>(out, data, n);
    else if (n > 32 && n <= 64)
        CopyOverlapping<32>(out, data, n);
    else if (n >= 4 && n < 8)
        CopyOverlapping<4>(out, data, n);
    else if (n > 0)
        std::memcpy(out, data, n);
}

// The row format of one value; inlined into the loop that stores every row
// the engine delivers.
[[gnu::always_inline]] inline uint8_t* EncodeValue(uint8_t* out, const TStoredValue& v) noexcept {
    *out++ = v.Tag;
    switch (v.Tag) {
    case svInteger:
        return PutVarint(out, ZigZag(v.Int));
    case svFloat:
        std::memcpy(out, &v.Float, 8);
        return out + 8;
    case svText:
    case svBlob:
        out = PutVarint(out, v.Bytes);
        CopyBytes(out, v.Data, v.Bytes);
        return out + v.Bytes;
    case svDeferredText:
    case svDeferredBlob:
        return PutVarint(out, v.Bytes);
    default:
        return out;
    }
}

} // namespace

uint8_t* TRowStore::EncodeTo(uint8_t* out, const TStoredValue& v) noexcept {
    return EncodeValue(out, v);
}

void TRowStore::Encode(std::vector<uint8_t>& out, const TStoredValue& v) {
    const size_t at = out.size();
    out.resize(at + EncodedSize(v));
    EncodeTo(out.data() + at, v);
}

const uint8_t* TRowStore::Decode(const uint8_t* p, TStoredValue& v) noexcept {
    v = TStoredValue{};
    v.Tag = *p++;
    switch (v.Tag) {
    case svInteger: {
        uint64_t z = 0;
        p = GetVarint(p, z);
        v.Int = static_cast<int64_t>(z >> 1) ^ -static_cast<int64_t>(z & 1);
        break;
    }
    case svFloat:
        std::memcpy(&v.Float, p, 8);
        p += 8;
        break;
    case svText:
    case svBlob:
        p = GetVarint(p, v.Bytes);
        v.Data = reinterpret_cast<const char*>(p);
        p += v.Bytes;
        break;
    case svDeferredText:
    case svDeferredBlob:
        p = GetVarint(p, v.Bytes);
        break;
    default:
        break;
    }
    return p;
}

uint8_t* TRowStore::Reserve(size_t bytes) {
    if (FBlocks.empty() || FBlockSize - FBlockUsed < bytes) {
        // Each block twice the last up to the largest; a row larger than
        // that gets a block of its own size.
        const size_t next =
            FBlocks.empty() ? FirstBlockSize : std::min(FBlocks.back().Size() * 2, LargestBlockSize);
        FBlocks.emplace_back(std::max(next, bytes));
        FBlockSize = FBlocks.back().Size();
        FBlockUsed = 0;
    }
    uint8_t* at = FBlocks.back().Data() + FBlockUsed;
    FBlockUsed += bytes;
    return at;
}

void TRowStore::EndRow(size_t estimate) {
    uint8_t* const row = Reserve(estimate);
    uint8_t* out = row;
    for (TStoredValue& v : FValues) {
        out = EncodeValue(out, v);
        // From here on the value reads the store's copy, as a decoded one would.
        if (v.Tag == svText || v.Tag == svBlob) v.Data = reinterpret_cast<const char*>(out - v.Bytes);
    }
    // What the estimate left over goes back to the block.
    FBlockUsed -= estimate - static_cast<size_t>(out - row);
    FRows.push_back(row);
    FLastRow = row;
}

void TRowStore::Replace(size_t index, const std::vector<uint8_t>& encoded) {
    if (FRows[index] == FLastRow) FLastRow = nullptr;
    uint8_t* at = Reserve(encoded.size());
    if (!encoded.empty()) std::memcpy(at, encoded.data(), encoded.size());
    FRows[index] = at;
}

} // namespace lmrdrv
