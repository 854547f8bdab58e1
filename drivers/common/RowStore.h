// The compact store of the rows a cursor has read, shared by the drivers:
// rows kept so that scrolling back re-reads them without the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "drivers/common/StoredValue.h"

namespace lmrdrv {

// One block of the row store, which never moves. Blocks of 2 MB and more
// are mapped on their own, aligned to huge pages, so that a kernel that
// gives huge pages to every mapping (transparent huge pages "always") can
// back them with few page faults. They are not asked for huge pages
// (MADV_HUGEPAGE): where the kernel compacts memory for such a request, a
// scan stalled in that compaction for far longer than the faults it saved.
class TRowBlock {
public:
    // Raises std::bad_alloc when there is no memory.
    explicit TRowBlock(size_t size);
    ~TRowBlock();
    TRowBlock(TRowBlock&& other) noexcept;
    TRowBlock& operator=(TRowBlock&& other) noexcept;
    TRowBlock(const TRowBlock&) = delete;
    TRowBlock& operator=(const TRowBlock&) = delete;

    uint8_t* Data() const noexcept { return FData; }
    size_t Size() const noexcept { return FSize; }

private:
    void Release() noexcept;
    uint8_t* FData = nullptr;
    size_t FSize = 0;
    size_t FMapped = 0; // bytes mapped at FData; 0 for a block from the heap
};

// Rows read so far, each encoded as its values back to back (tag byte, then
// a zigzag varint, 8 bytes of double, or a varint length and the bytes), in
// blocks that never move and grow with the result (64 KB doubling up to
// 4 MB), so keeping a row costs its encoded bytes plus one pointer and no
// allocation of its own, and a small result keeps little memory.
//
// A driver stores a row in two steps: BeginRow hands out the value list to
// fill from the engine (Data may point into the engine's memory), EndRow
// copies the values into the store and points them at the copy.
class TRowStore {
public:
    // Frees every block.
    void Clear() noexcept;
    // Forgets the rows but keeps memory for the next ones (a forward reader).
    void Reuse() noexcept;
    size_t Count() const noexcept { return FRows.size(); }
    const uint8_t* Row(size_t index) const noexcept { return FRows[index]; }

    // The values of the row about to be stored, `columns` of them.
    std::vector<TStoredValue>& BeginRow(size_t columns) {
        FLastRow = nullptr;
        FValues.resize(columns);
        return FValues;
    }
    // Encodes the values BeginRow handed out and keeps them as a new row.
    // `estimate`: at least the encoded size (EncodedSizeBound of each value).
    void EndRow(size_t estimate);
    // An upper bound of EncodedSize, cheap enough for every value stored.
    static size_t EncodedSizeBound(const TStoredValue& v) noexcept {
        // A tag, and a varint of at most ten bytes before any text or bytes.
        return v.Tag == svText || v.Tag == svBlob ? 11 + v.Bytes : 11;
    }

    // Replaces row `index` by an already encoded row.
    void Replace(size_t index, const std::vector<uint8_t>& encoded);
    static void Encode(std::vector<uint8_t>& out, const TStoredValue& value);
    static size_t EncodedSize(const TStoredValue& value) noexcept;
    // Writes EncodedSize(value) bytes at out; returns the end.
    static uint8_t* EncodeTo(uint8_t* out, const TStoredValue& value) noexcept;
    // Reads one value at p into value (cleared first); returns the next.
    static const uint8_t* Decode(const uint8_t* p, TStoredValue& value) noexcept;

    // The row EndRow kept last, while it is still there unchanged (null
    // otherwise), with its values as Decode would give them (text and bytes
    // pointing into the store): a row read and loaded right away is not
    // decoded again.
    const uint8_t* LastAppended() const noexcept { return FLastRow; }
    const std::vector<TStoredValue>& LastValues() const noexcept { return FValues; }
    // Hands those values over (swapped with `into`); the row is then no
    // longer the last appended one, so nobody reads them here again.
    void TakeLastValues(std::vector<TStoredValue>& into) noexcept {
        into.swap(FValues);
        FLastRow = nullptr;
    }

private:
    uint8_t* Reserve(size_t bytes);
    std::vector<TRowBlock> FBlocks;
    size_t FBlockSize = 0;
    size_t FBlockUsed = 0;
    std::vector<const uint8_t*> FRows;
    std::vector<TStoredValue> FValues; // the values of the row kept last
    const uint8_t* FLastRow = nullptr;
};

} // namespace lmrdrv
