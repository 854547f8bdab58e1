// The dataset's blob stream: a window onto the statement blob of a column
// and onto the column's null indicator in one record buffer.
#include "LmrBasDS/LmrDatasetBlobStream.h"

#include <vector>

#include "LmrBasDS/LmrDataset.h"
#include "LmrBasDS/LmrDatasetErrors.h"
#include "LmrBase/LmrBlobs.h"
#include "LmrBase/LmrSQL.h"
#include "host/DBConsts.h"
#include "host/Exceptions.h"
#include "host/SysUtils.h"

using namespace host;

// The constructor validates the field and its dataset, then binds the stream to the active record
// buffer. The read-only and not-editing checks apply only to a write stream over a field not yet
// modified, so an already modified field can be written again without them.
TLumraDatasetBlobStream::TLumraDatasetBlobStream(TBlobField* field, TBlobStreamMode mode)
    : FField(field), FDataSet(nullptr), FMode(mode), FFieldNo(field != nullptr ? field->FieldNo() : 0) {
    if (field == nullptr) throw EInvalidCast("Invalid class typecast");
    FDataSet = dynamic_cast<TLumraDataset*>(field->DataSet());
    if (FDataSet == nullptr) throw EInvalidCast("Invalid class typecast");
    // Without an active record the stream stays unopened: Live is false, Read returns 0 and
    // GetIsNull answers true.
    if (!FDataSet->GetActiveRecBuf(FBuffer)) return;
    if (FDataSet->State() == dsFilter)
        DatabaseErrorFmt(LoadResString(SLmrNoFieldAccess), {field->DisplayName()});
    if (!field->Modified() && mode == bmWrite) {
        if (field->ReadOnly()) DatabaseErrorFmt(LoadResString(SFieldReadOnly), {field->DisplayName()});
        if (FDataSet->State() != dsEdit && FDataSet->State() != dsInsert)
            DatabaseError(LoadResString(SNotEditing));
    }
    // A field that is no column of the statement (calculated, lookup) has no
    // indicator to stand for: it reads as if there were no record.
    TLumraSQL* sql = FDataSet->Statement();
    if (FFieldNo < 1 || FFieldNo > sql->FieldDefs()->GetCount()) return;
    FBlob = sql->BlobManager()->BlobByName(field->FieldName());
    // Generation and content epoch are recorded here so that Live can tell when the statement has
    // freed or replaced its blobs.
    FGeneration = sql->BlobManager()->Generation();
    FEpoch = sql->BlobManager()->ContentEpoch();
    FOpened = true;
    // A write stream starts from an empty value, which also marks the column null until bytes
    // arrive; a read stream starts at the beginning.
    if (mode == bmWrite)
        Truncate();
    else
        FBlob->Seek(0, soFromBeginning);
}

TLumraDatasetBlobStream::~TLumraDatasetBlobStream() {
    // Only a live write stream whose blob changed marks the field modified and sends
    // deFieldChange. An exception from that event cannot leave a destructor, so
    // ApplicationHandleException receives it.
    if (!Live() || FMode == bmRead || !FBlob->Modified()) return;
    FField->SetModified(true);
    try {
        FDataSet->DataEvent(deFieldChange, reinterpret_cast<intptr_t>(FField));
    } catch (...) {
        ApplicationHandleException(this);
    }
}

bool TLumraDatasetBlobStream::Live() const noexcept {
    // The statement frees its blobs when its cursor closes; a stream kept
    // past that must not reach them.
    const TLumraBlobManager* manager = FDataSet->Statement()->BlobManager();
    return FOpened && manager->Generation() == FGeneration && manager->ContentEpoch() == FEpoch;
}

int32_t TLumraDatasetBlobStream::Read(void* buffer, int32_t count) {
    if (!Live() || GetIsNull()) return 0;
    const int32_t n = FBlob->Read(buffer, count);
    // Only the n bytes actually read are translated, in place in the caller's buffer (toOem
    // false).
    if (n > 0 && FField->Transliterate())
        if (TLumraSession* session = FDataSet->GetSession()) {
            char* bytes = static_cast<char*>(buffer);
            session->TranslateChar(bytes, bytes, n, false);
        }
    return n;
}

int32_t TLumraDatasetBlobStream::Write(const void* buffer, int32_t count) {
    if (!Live() || FMode == bmRead) return 0;
    const void* bytes = buffer;
    std::vector<char> translated;
    // The translation toward OEM happens only when the session asks for OEM conversion, and then
    // on a copy.
    if (count > 0 && buffer != nullptr && FField->Transliterate())
        if (TLumraSession* session = FDataSet->GetSession(); session != nullptr && session->OemConvert()) {
            // The caller's bytes stay as they are.
            translated.assign(static_cast<const char*>(buffer), static_cast<const char*>(buffer) + count);
            session->TranslateChar(translated.data(), translated.data(), count, true);
            bytes = translated.data();
        }
    // Before the first write into a non-null value, the whole stored value is loaded into the blob
    // as buffered, modified content, so the write changes those bytes.
    if (count > 0 && !FBlob->Modified() && !GetIsNull()) TakeStoredValue();
    const int32_t written = FBlob->Write(bytes, count);
    // Writing zero bytes into an empty blob leaves the column null; any written byte clears the
    // null flag.
    SetIsNull(FBlob->Empty());
    return written;
}

int64_t TLumraDatasetBlobStream::Seek(int64_t offset, TSeekOrigin origin) {
    if (!Live()) return 0;
    // A null value has no end to seek from, so the result is 0.
    if (origin == soFromEnd && GetIsNull()) return 0;
    const int64_t position = FBlob->StreamPosition();
    int64_t target = position;
    switch (origin) {
    case soFromBeginning:
        target = offset;
        break;
    case soFromCurrent:
        target = position + offset;
        break;
    case soFromEnd:
        // Example: for a 10-byte blob, offset -3 from the end gives position 7.
        target = FBlob->GetBlobSize() + offset;
        break;
    // An unknown origin leaves the position unchanged.
    default:
        return position;
    }
    // Example: offset -4 from current position 2 gives -2 and raises.
    if (target < 0) throw EStreamError("Invalid stream position");
    return FBlob->Seek(target, soFromBeginning);
}

void TLumraDatasetBlobStream::TakeStoredValue() {
    const int64_t position = FBlob->StreamPosition();
    const int64_t size = FBlob->GetBlobSize();
    // An empty value has nothing to take over.
    if (size <= 0) return;
    TLumraBlobStream::TSavedState stored;
    stored.Buffer.resize(static_cast<size_t>(size));
    try {
        FBlob->Seek(0, soFromBeginning);
        FBlob->ReadBuffer(stored.Buffer.data(), static_cast<int32_t>(size));
    } catch (...) {
        // A failing read restores the position before the error propagates.
        FBlob->Seek(position, soFromBeginning);
        throw;
    }
    // Moved in whole, not copied: the value is held once.
    stored.BufferedSize = static_cast<int32_t>(size);
    // The saved position lets the caller's write continue where it stood.
    stored.StreamPosition = static_cast<int32_t>(position);
    stored.Modified = true;
    stored.Empty = false;
    FBlob->RestoreState(std::move(stored));
}

void TLumraDatasetBlobStream::Truncate() {
    if (!Live() || FMode == bmRead) return;
    FBlob->Truncate();
    SetIsNull(FBlob->Empty());
}

bool TLumraDatasetBlobStream::GetIsNull() {
    if (!Live()) return true;
    // FieldNo is one-based; this record buffer holds the indicator block at IndicatorOfs, indexed
    // by column FieldNo-1.
    return FDataSet->Statement()->IsNull(FBuffer + FDataSet->IndicatorOfs(), FFieldNo - 1);
}

void TLumraDatasetBlobStream::SetIsNull(bool value) {
    if (!Live()) return;
    FDataSet->Statement()->SetNull(FBuffer + FDataSet->IndicatorOfs(), FFieldNo - 1, value);
}
