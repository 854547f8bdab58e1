// TLumraDatasetBlobStream: the stream a TLumraDataset hands out for a memo or
// blob field of the active record. It holds no data of its own: it is a
// window onto the statement's blob stream for the field's column (shared by
// every stream on that column) and onto the column's null indicator in the
// record buffer that was active when it was made. Writing changes both; the
// value reaches the engine when the record is posted.
#pragma once

#include <cstdint>

#include "host/DataSet.h"
#include "host/Fields.h"
#include "host/Streams.h"

class TLumraDataset;
class TLumraBlobStream;

class TLumraDatasetBlobStream : public host::TStream {
public:
    // Without an active record the stream stays unopened: reads, writes and
    // seeks then do nothing and return 0. Raises "Cannot access field '%s'
    // in a filter" in dsFilter; for bmWrite on a field not yet modified, the
    // host's read-only and not-editing errors; ELumraException "Field "%s"
    // is not a blob" when the column has no statement blob. bmWrite empties
    // the blob (the column becomes null); the other modes start at 0.
    TLumraDatasetBlobStream(host::TBlobField* field, host::TBlobStreamMode mode);
    // A stream that was opened for writing and left the blob modified marks
    // the field modified and tells the dataset (deFieldChange); an error of
    // that event goes to the application's exception handler.
    ~TLumraDatasetBlobStream() override;

    // Up to count bytes from the blob's position; 0 for a null column. With
    // the field's Transliterate on, the bytes are turned from the OEM to the
    // ANSI code page through the session (when it converts at all).
    int32_t Read(void* buffer, int32_t count) override;
    // Writes at the blob's position (the ANSI->OEM translation first, on a
    // copy) and sets the column's null indicator from the blob's Empty flag.
    // A stream opened with bmRead writes nothing and returns 0.
    int32_t Write(const void* buffer, int32_t count) override;
    // Moves the blob's position; from the end of a null column it returns 0
    // without moving. A target before the start raises EStreamError and
    // leaves the position as it was.
    int64_t Seek(int64_t offset, host::TSeekOrigin origin) override;

    // Empties the whole blob (modified, empty) and marks the column null.
    // Nothing for a stream opened with bmRead.
    void Truncate();
    bool GetIsNull();
    void SetIsNull(bool value);

    bool Opened() const noexcept { return FOpened; }
    host::TBlobStreamMode Mode() const noexcept { return FMode; }

private:
    // Opened, and the statement still holds the blob it was opened on with
    // the same row's data (no new row, cancel or post since).
    bool Live() const noexcept;

    host::TBlobField* FField;
    TLumraDataset* FDataSet;
    host::TRecordBuffer FBuffer = nullptr;
    host::TBlobStreamMode FMode;
    int32_t FFieldNo;
    bool FOpened = false;
    TLumraBlobStream* FBlob = nullptr;
    uint64_t FGeneration = 0; // of the blob manager when FBlob was found
    uint64_t FEpoch = 0;      // the manager's content epoch then
    // Before the first write to a blob that still serves its stored value:
    // takes that value into the blob's buffer, so writing extends or
    // overwrites it instead of starting from nothing.
    void TakeStoredValue();
};
