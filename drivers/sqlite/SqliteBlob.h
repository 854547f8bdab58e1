// TSqliteBlobStream: the blob stream of one memo or blob column of the
// SQLite driver's cursor. Until something is written it serves the value
// stored in the row at the cursor; once written (or truncated) it serves what
// was written, which is what UpdateRow and InsertRow store.
//
// Large values (DeferredValueBytes and more) of a table column that the
// cursor can find again by its rowid are not copied into the driver's row
// store: the row keeps their size, and the stream reads the bytes asked for
// from the table through SQLite's incremental blob I/O, piece by piece, when
// they are asked for. (The engine itself still reads a value while it steps
// to its row; what is saved is the driver's own copy of every large value of
// every row read.) A value that changed in the table since its row was read
// is reported as an error rather than served in part.
//
// Sizes: a stream serves at most 2 GB - 1 bytes, as SQLite stores at most
// that much in one value; writing more raises from the stream itself, and a
// value beyond the connection's length limit (SQLITE_MAX_LENGTH) is refused
// by the engine when it is stored, with its message. Nothing is cut short.
#pragma once

#include <cstdint>
#include <string>

#include "LmrBase/LmrBlobs.h"
class TSqliteSQL;
struct TSqliteCursor;
namespace lmrdrv {
struct TStoredValue;
}
using TSqliteValue = lmrdrv::TStoredValue;

// An engine blob handle kept open while one value is read in pieces, so that
// the pieces come from one and the same value: a value that changes while it
// is read fails the read instead of mixing old and new bytes. Closed when the
// value has been read to its end, when another value is read, and when its
// owner goes.
struct TSqliteBlobReader {
    TSqliteBlobReader() = default;
    TSqliteBlobReader(const TSqliteBlobReader&) = delete;
    TSqliteBlobReader& operator=(const TSqliteBlobReader&) = delete;
    ~TSqliteBlobReader() { Close(); }
    void Close() noexcept;

    void* Handle = nullptr; // sqlite3_blob*
    int64_t RowId = 0;
    int32_t Column = -1;
};

class TSqliteBlobStream : public TLumraBlobStream {
public:
    TSqliteBlobStream(TLumraBlobManager* manager, std::string fieldName);
    // Up to count bytes from the current position of the value served.
    // Raises ELumraException when a deferred value cannot be read.
    int32_t Read(void* buffer, int32_t count) override;
    // The size of the value served: what was written when Modified, else the
    // stored value's size (0 for a null or no current row).
    int32_t GetBlobSize() override;

private:
    TSqliteSQL* Statement() const;
    TSqliteBlobReader FReader;
};

// Values of this size and more are read from the table when asked for.
inline constexpr uint64_t SqliteDeferredValueBytes = 256 * 1024;

// Decides, for an opened cursor, which columns' large values the row store
// keeps as their size only: memo and blob columns of the cursor's table that
// are no key, when each row's rowid is at hand and the database's text is
// UTF-8 (the bytes of incremental I/O are then the text's own).
void SqlitePlanDeferredValues(TSqliteSQL& sql, TSqliteCursor& cursor);
// Turns a text or blob value of `column` into a deferred one (size only) when
// the row store would keep it so; used when a row is stored anew after an update.
void SqliteDeferIfLarge(const TSqliteCursor& cursor, int32_t column, TSqliteValue& value) noexcept;
// Reads count bytes at offset of the deferred value `value` of `column` in the
// row at the cursor into buffer; returns the count read (less only at the
// value's end). Raises ELumraException (recorded in the session) when the
// engine cannot read it or the value changed since the row was read.
// With a reader, its handle is used and kept open for the next piece.
int32_t SqliteReadDeferred(TSqliteSQL& sql, int32_t column, const TSqliteValue& value, int64_t offset,
                           void* buffer, int32_t count, TSqliteBlobReader* reader = nullptr);
// The whole deferred value, for readers that need it in one piece.
void SqliteReadDeferredWhole(TSqliteSQL& sql, int32_t column, const TSqliteValue& value, std::string& into);
