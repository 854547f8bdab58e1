// One value as a driver keeps it between the engine and the row format: a
// tag and the integer, double or bytes it carries. Engine-neutral, shared by
// every driver's row store, row-format codec and host-variable binding.
#pragma once

#include <cstdint>

namespace lmrdrv {

// A deferred value is a large text or blob that the row store does not hold:
// Bytes is its size and Data null; the driver reads its bytes from the table
// when they are asked for.
enum TStoredTag : uint8_t {
    svNull = 0,
    svInteger = 1,
    svFloat = 2,
    svText = 3,
    svBlob = 4,
    svDeferredText = 5,
    svDeferredBlob = 6
};

inline bool IsDeferred(uint8_t tag) noexcept {
    return tag == svDeferredText || tag == svDeferredBlob;
}

// Data points into the row store (or into the engine's own memory while a
// row is being stored).
struct TStoredValue {
    uint8_t Tag = svNull;
    int64_t Int = 0;
    double Float = 0;
    const char* Data = nullptr;
    uint64_t Bytes = 0;
};

} // namespace lmrdrv
