// Blob streams of the SQLite cursor, and large values read from the table in
// pieces through incremental blob I/O instead of being kept in the row store.
#include "drivers/sqlite/SqliteBlob.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "LmrBase/LmrFieldDefs.h"
#include "drivers/sqlite/SqliteCursor.h"
#include "drivers/sqlite/SqliteErrors.h"
#include "drivers/sqlite/SqliteSession.h"
#include "drivers/sqlite/SqliteStatement.h"
#include "host/SysUtils.h"

TSqliteBlobStream::TSqliteBlobStream(TLumraBlobManager* manager, std::string fieldName)
    : TLumraBlobStream(manager, std::move(fieldName)) {}

TSqliteSQL* TSqliteBlobStream::Statement() const {
    return BlobManager() != nullptr ? dynamic_cast<TSqliteSQL*>(BlobManager()->SQL()) : nullptr;
}

int32_t TSqliteBlobStream::Read(void* buffer, int32_t count) {
    const int64_t position = StreamPosition();
    if (count <= 0 || position < 0) return 0;
    // A modified stream serves its own buffered bytes instead of the row's value. For example,
    // with 10 buffered bytes, position 7 and count 5, it copies 3 bytes and advances the position
    // to 10.
    if (Modified()) {
        const int64_t size = BufferedSize();
        if (position >= size || Buffer() == nullptr) return 0;
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(count, size - position));
        std::memcpy(buffer, Buffer() + position, static_cast<size_t>(n));
        Seek(n, host::soFromCurrent);
        return n;
    }
    TSqliteSQL* sql = Statement();
    if (sql == nullptr) return 0;
    // The column is looked up by the stream's field name on each read, so a missing field or no
    // current row reads 0 bytes.
    const int32_t column = sql->FieldDefs()->IndexOf(FieldName());
    TSqliteValue v;
    if (column < 0 || !SqliteCurrentValue(*sql, column, v)) return 0;
    if (SqliteIsDeferred(v.Tag)) {
        if (position >= static_cast<int64_t>(v.Bytes)) return 0;
        // FReader is passed so that consecutive reads of one value continue on the blob handle the
        // first read opened, rather than reopening it for every piece.
        const int32_t n = SqliteReadDeferred(*sql, column, v, position, buffer, count, &FReader);
        Seek(n, host::soFromCurrent);
        return n;
    }
    const char* data = nullptr;
    int64_t size = 0;
    std::string stored;
    // The value's bytes may point into the local scratch string. That string must therefore
    // outlive the memcpy below.
    SqliteStoredBytes(v, data, size, stored);
    if (position >= size) return 0;
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(count, size - position));
    std::memcpy(buffer, data + position, static_cast<size_t>(n));
    Seek(n, host::soFromCurrent);
    return n;
}

int32_t TSqliteBlobStream::GetBlobSize() {
    if (Modified()) return BufferedSize();
    TSqliteSQL* sql = Statement();
    // A negative stored size means there is no value, and it is reported as an empty blob.
    const int64_t size = sql != nullptr ? sql->GetStoredSize(FieldName()) : -1;
    if (size < 0) return 0;
    // Positions are 32-bit in the stream model; the engine's limit is lower.
    return static_cast<int32_t>(std::min<int64_t>(size, std::numeric_limits<int32_t>::max()));
}

// ---- Deferred values ------------------------------------------------------------

namespace {

// The column whose value is the row's rowid, or -1.
int32_t RowIdSource(const TSqliteCursor& c) {
    // An explicit rowid column wins. Otherwise a table whose only key column aliases the rowid
    // supplies it through that column. With neither, no value can be read in pieces.
    if (c.RowIdColumn >= 0) return c.RowIdColumn;
    if (c.RowIdIsKeyAlias && c.KeyColumns.size() == 1) return c.KeyColumns[0];
    return -1;
}

// True when incremental I/O reads the table's values as the cursor reads
// them: an ordinary table with rowids (not a view, a virtual table or a
// WITHOUT ROWID table) in a database whose text is UTF-8. Any doubt (an engine
// too old to list its tables) answers false, and values are then copied.
bool TableReadsInPieces(sqlite3* db, const char* schema, const std::string& table) {
    const TSqliteApi& api = SqliteApi();
    // The query yields 1 only for a UTF-8 database, a table with rowids (wr = 0) and an ordinary
    // table. An unknown table gives no row, so the step check below answers false.
    static const char text[] = "SELECT (SELECT encoding FROM pragma_encoding) = 'UTF-8' AND wr = 0 AND "
                               "type = 'table' FROM pragma_table_list WHERE schema = ?1 AND name = ?2";
    sqlite3_stmt* raw = nullptr;
    const int rc = api.prepare_v2(db, text, -1, &raw, nullptr);
    TSqliteStmtPtr stmt(raw);
    if (rc != SQLITE_OK || raw == nullptr) return false;
    // SQLITE_STATIC is enough here because schema and table outlive the statement, which ends
    // within this function.
    if (api.bind_text64(raw, 1, schema, std::strlen(schema), SQLITE_STATIC, SQLITE_UTF8) != SQLITE_OK ||
        api.bind_text64(raw, 2, table.data(), table.size(), SQLITE_STATIC, SQLITE_UTF8) != SQLITE_OK)
        return false;
    return api.step(raw) == SQLITE_ROW && api.column_int64(raw, 0) == 1;
}

struct TBlobCloser {
    void operator()(sqlite3_blob* blob) const noexcept {
        // blob_close runs inside a noexcept deleter, so any exception from reaching the API is
        // swallowed rather than terminating.
        try {
            SqliteApi().blob_close(blob);
        } catch (...) {
        }
    }
};

} // namespace

void TSqliteBlobReader::Close() noexcept {
    // Clearing Handle and setting Column to -1 makes the next read find no handle to reuse, so it
    // opens a fresh one.
    if (Handle != nullptr) TBlobCloser()(static_cast<sqlite3_blob*>(Handle));
    Handle = nullptr;
    Column = -1;
}

namespace {

[[noreturn]] void RaiseChanged(TSqliteSQL& sql, const std::string& name) {
    sql.RaiseLastError("The stored value of \"" + name + "\" changed since its row was read", -SQLITE_ABORT);
}

} // namespace

// Marks the columns whose large values may be left in the table. A column qualifies when it is
// memo or blob, is not a key column, has an origin column and has a database name. Marking
// requires a rowid source, a table name and a statement. If the table check fails, the plan is
// emptied and every value is copied into the store.
void SqlitePlanDeferredValues(TSqliteSQL& sql, TSqliteCursor& c) {
    std::vector<uint8_t> deferred;
    const int32_t rowId = RowIdSource(c);
    if (rowId >= 0 && !c.Table.empty() && c.Stmt) {
        const TSqliteApi& api = SqliteApi();
        TLumraFieldDefs* defs = sql.FieldDefs();
        const char* schema = nullptr;
        for (int32_t i = 0; i < defs->GetCount() && i < c.EngineColumns; ++i) {
            const TLumraFieldDef* def = defs->GetItem(i);
            const bool blob = def->FieldType() == ntMemo || def->FieldType() == ntBlob;
            const bool key = std::find(c.KeyColumns.begin(), c.KeyColumns.end(), i) != c.KeyColumns.end();
            const bool origin =
                static_cast<size_t>(i) < c.Origins.size() && !c.Origins[static_cast<size_t>(i)].empty();
            const char* database = origin ? api.column_database_name(c.Stmt.get(), i) : nullptr;
            if (blob && !key && database != nullptr) {
                // The schema passed to the table check is the database name of the last qualifying
                // column.
                schema = database;
                // Growing the vector up to i leaves the earlier, unmarked columns at 0.
                deferred.resize(static_cast<size_t>(i) + 1, 0);
                deferred[static_cast<size_t>(i)] = 1;
            }
        }
        if (!deferred.empty() && !TableReadsInPieces(sql.SqliteSession()->Db(), schema, c.Table))
            deferred.clear();
    }
    c.DeferredColumns = std::move(deferred);
}

void SqliteDeferIfLarge(const TSqliteCursor& c, int32_t column, TSqliteValue& v) noexcept {
    // Only text or blob values of at least SqliteDeferredValueBytes are considered. The checks
    // below repeat the plan's conditions, so a value in an unplanned column stays in the store.
    if ((v.Tag != svText && v.Tag != svBlob) || v.Bytes < SqliteDeferredValueBytes) return;
    // The plan the store was given: the same columns.
    if (RowIdSource(c) < 0 || c.Table.empty() || column < 0 ||
        static_cast<size_t>(column) >= c.Origins.size() || c.Origins[static_cast<size_t>(column)].empty())
        return;
    if (std::find(c.KeyColumns.begin(), c.KeyColumns.end(), column) != c.KeyColumns.end()) return;
    if (static_cast<size_t>(column) >= c.DeferredColumns.size() ||
        !c.DeferredColumns[static_cast<size_t>(column)])
        return;
    // Bytes keeps the value's length, so its size is known without reading. Data becomes null
    // because the bytes now stay in the table.
    v.Tag = v.Tag == svText ? svDeferredText : svDeferredBlob;
    v.Data = nullptr;
}

// Reads min(count, Bytes - offset) bytes of a deferred value, located by the current row's integer
// rowid. For example, with Bytes 100, offset 90 and count 50, it reads 10 bytes. A missing or
// non-integer rowid is treated as a changed value.
int32_t SqliteReadDeferred(TSqliteSQL& sql, int32_t column, const TSqliteValue& value, int64_t offset,
                           void* buffer, int32_t count, TSqliteBlobReader* reader) {
    TSqliteCursor* c = TSqliteStatementAccess::CursorPtr(sql).get();
    const TLumraFieldDef* def = sql.FieldDefs()->GetItem(column);
    const std::string name = def != nullptr ? def->Name() : std::to_string(column);
    const int32_t rowIdColumn = c != nullptr ? RowIdSource(*c) : -1;
    TSqliteValue rowId;
    if (rowIdColumn < 0 || !SqliteCurrentValue(sql, rowIdColumn, rowId) || rowId.Tag != svInteger)
        RaiseChanged(sql, name);
    if (offset < 0 || offset >= static_cast<int64_t>(value.Bytes) || count <= 0) return 0;
    const int32_t n =
        static_cast<int32_t>(std::min<int64_t>(count, static_cast<int64_t>(value.Bytes) - offset));

    const TSqliteApi& api = SqliteApi();
    TSqliteSession* session = sql.SqliteSession();
    sqlite3* db = session->Db();
    TSqliteBlobReader local;
    if (reader == nullptr) reader = &local;
    // An open handle is reused only for the same rowid and column. Any other pair closes it first.
    if (reader->Handle != nullptr && (reader->RowId != rowId.Int || reader->Column != column))
        reader->Close();
    // A piece after the first one comes from the handle the first one opened.
    const bool continuing = reader->Handle != nullptr;
    if (!continuing) {
        const char* database = api.column_database_name(c->Stmt.get(), column);
        sqlite3_blob* raw = nullptr;
        const int rc = api.blob_open(db, database != nullptr ? database : "main", c->Table.c_str(),
                                     c->Origins[static_cast<size_t>(column)].c_str(), rowId.Int, 0, &raw);
        reader->Handle = raw;
        reader->RowId = rowId.Int;
        reader->Column = column;
        if (rc != SQLITE_OK) {
            reader->Close();
            SqliteRaiseError(session, db, rc);
        }
        // The row holds another value now (or none): serving its bytes as
        // the old value's would mix two values.
        if (static_cast<uint64_t>(api.blob_bytes(raw)) != value.Bytes) {
            reader->Close();
            RaiseChanged(sql, name);
        }
    }
    const int rc =
        api.blob_read(static_cast<sqlite3_blob*>(reader->Handle), buffer, n, static_cast<int>(offset));
    if (rc != SQLITE_OK) {
        reader->Close();
        // The row was written while its value was being read.
        if (rc == SQLITE_ABORT) {
            // An abort part-way into a value continued from an earlier piece means the value
            // changed mid-read, so mixing its bytes is refused. At offset 0 the recursive call
            // reopens once on a now-closed reader. A second abort then reaches SqliteRaiseError.
            if (continuing && offset > 0) RaiseChanged(sql, name);
            if (continuing) return SqliteReadDeferred(sql, column, value, offset, buffer, count, reader);
        }
        SqliteRaiseError(session, db, rc);
    }
    // The handle is closed after the value's last byte, so no blob handle stays open once a value
    // has been read through.
    if (offset + n >= static_cast<int64_t>(value.Bytes)) reader->Close();
    return n;
}

void SqliteReadDeferredWhole(TSqliteSQL& sql, int32_t column, const TSqliteValue& value, std::string& into) {
    into.resize(static_cast<size_t>(value.Bytes));
    int64_t done = 0;
    while (done < static_cast<int64_t>(value.Bytes)) {
        // Pieces are capped at 1 << 30 bytes to fit the 32-bit count. For example, a 3 GiB value
        // would take three calls. No reader is passed, so each call uses a reader local to it.
        const int32_t piece =
            static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(value.Bytes) - done, 1 << 30));
        done += SqliteReadDeferred(sql, column, value, done, into.data() + done, piece);
    }
}
