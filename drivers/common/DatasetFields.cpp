// Field definitions and stored-value streams of the drivers' datasets.
#include "drivers/common/DatasetFields.h"

#include <algorithm>
#include <utility>

#include "drivers/common/RowFormat.h"
#include "host/Exceptions.h"
#include "host/Fields.h"
#include "host/Streams.h"

using namespace host;

namespace lmrdrv {

namespace {

// Reads a stored memo or blob value where it lies in the statement's row
// store instead of copying it: blocks there never move and a row's bytes stay
// until the rows are freed. Only a number stored in a column without declared
// type is rendered into the stream's own text.
class TStoredStream final : public TStream {
public:
    TStoredStream() = default;
    TStoredStream(const char* data, int64_t size, std::string&& text) : FText(std::move(text)) {
        FData = FText.empty() ? data : FText.data();
        FSize = FText.empty() ? size : static_cast<int64_t>(FText.size());
    }

    int32_t Read(void* buffer, int32_t count) override {
        const int64_t available = FSize - FPosition;
        if (count <= 0 || available <= 0) return 0;
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(count, available));
        std::memcpy(buffer, FData + FPosition, static_cast<size_t>(n));
        FPosition += n;
        return n;
    }
    // The stored value is read-only; WriteBuffer reports the refusal.
    int32_t Write(const void*, int32_t) override { return 0; }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        int64_t target = offset;
        if (origin == soFromCurrent)
            target += FPosition;
        else if (origin == soFromEnd)
            target += FSize;
        if (target < 0) throw EStreamError("Invalid stream position");
        FPosition = target;
        return FPosition;
    }
    int64_t Size() override { return FSize; }

    // A field read opens and frees one stream per value; each thread keeps the
    // last freed stream's memory for the next, so reading costs no allocation.
    static void* operator new(size_t size) {
        if (size == sizeof(TStoredStream) && Spare().Block != nullptr)
            return std::exchange(Spare().Block, nullptr);
        return ::operator new(size);
    }
    static void operator delete(void* block, size_t size) noexcept {
        if (size == sizeof(TStoredStream) && Spare().Block == nullptr)
            Spare().Block = block;
        else
            ::operator delete(block);
    }

private:
    struct TSpare {
        void* Block = nullptr;
        ~TSpare() { ::operator delete(Block); }
    };
    static TSpare& Spare() noexcept {
        thread_local TSpare spare;
        return spare;
    }

    const char* FData = nullptr;
    int64_t FSize = 0;
    int64_t FPosition = 0;
    std::string FText;
};

} // namespace

void KeepValuesWhole(host::TFieldDefs* fields, TLumraFieldDefs* columns) {
    for (int32_t i = 0; i < fields->Count(); ++i) {
        TFieldDef* def = fields->Items(i);
        TLumraFieldDef* column = columns->GetItem(def->FieldNo() - 1);
        if (column == nullptr) continue;
        if (def->DataType() == ftInteger && column->Size() == 8) def->SetDataType(ftLargeint);
        if (def->DataType() == ftBytes) def->SetDataType(ftVarBytes);
    }
}

std::unique_ptr<host::TStream> StoredValueStream(const TStoredValue* value) {
    if (value == nullptr) return std::make_unique<TStoredStream>();
    const char* bytes = nullptr;
    int64_t size = 0;
    std::string text;
    StoredBytes(*value, bytes, size, text);
    return std::make_unique<TStoredStream>(bytes, size, std::move(text));
}

void StoredValueData(const TStoredValue* value, std::string& buffer) {
    if (value == nullptr) {
        buffer.clear();
    } else if (value->Tag == svText || value->Tag == svBlob) {
        // Built whole rather than assigned: the caller's buffer is normally
        // empty, and assigning goes the long way round.
        buffer = std::string(value->Data, static_cast<size_t>(value->Bytes));
    } else {
        const char* bytes = nullptr;
        int64_t size = 0;
        StoredBytes(*value, bytes, size, buffer);
    }
}

} // namespace lmrdrv
