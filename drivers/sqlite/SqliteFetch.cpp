// The SQLite cursor: opening and binding, counting on demand, the store of rows already
// read, moving both ways, and turning a stored row into the row format of the
// statement's buffers without changing any value.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#ifdef __linux__
#include <sys/mman.h>
#endif

#include "LmrBase/LmrBlobs.h"
#include "drivers/common/RowFormat.h"
#include "drivers/sqlite/SqliteBlob.h"
#include "drivers/sqlite/SqliteCursor.h"
#include "drivers/sqlite/SqliteErrors.h"
#include "drivers/sqlite/SqliteSession.h"
#include "host/DateTime.h"
#include "host/Exceptions.h"
#include "host/SysUtils.h"
#include "host/Variant.h"

// ---- Cursor --------------------------------------------------------------------

using lmrdrv::ToRowFormat;

namespace {

std::string TrimStatementEnd(std::string text) {
    while (!text.empty() && (std::isspace(static_cast<unsigned char>(text.back())) || text.back() == ';'))
        text.pop_back();
    return text;
}

// Number of rows the cursor's text gives, without reading them into memory.
bool CountRows(TSqliteSQL& sql, TSqliteCursor& c, sqlite3* db, int64_t& count) {
    const TSqliteApi& api = SqliteApi();
    TLumraSession* session = sql.GetSession();
    const std::string wrapped = "SELECT count(*) FROM (" + TrimStatementEnd(c.Text) + "\n)";
    sqlite3_stmt* raw = nullptr;
    int rc = api.prepare_v2(db, wrapped.c_str(), static_cast<int>(wrapped.size()), &raw, nullptr);
    TSqliteStmtPtr counter(raw);
    bool countsRows = rc == SQLITE_OK && counter;
    if (rc == SQLITE_ERROR) {
        // Not a select (a pragma, for instance): run a second copy and count its rows.
        raw = nullptr;
        rc = api.prepare_v2(db, c.Text.c_str(), static_cast<int>(c.Text.size()), &raw, nullptr);
        counter.reset(raw);
    }
    if (rc != SQLITE_OK || !counter) {
        SqliteRecordError(session, db, rc == SQLITE_OK ? SQLITE_MISUSE : rc);
        return false;
    }
    if (!SqliteBindVariables(session, db, counter.get(), sql.CursorVariables(), c.Variables)) return false;
    // Counted inside the session's unit of work, as the cursor's rows are read.
    auto* sqlite = static_cast<TSqliteSession*>(session);
    bool began = false;
    if (sqlite->InUnitOfWork() && !sqlite->BeforeStatement(false, c.Text, began)) return false;
    count = 0;
    while ((rc = api.step(counter.get())) == SQLITE_ROW) {
        if (countsRows) {
            count = api.column_int64(counter.get(), 0);
        } else {
            ++count;
        }
    }
    sqlite->AfterStep(rc);
    if (rc != SQLITE_DONE) {
        SqliteRecordError(session, db, rc);
        return false;
    }
    return true;
}

// Keeps the engine's current row in the store. The engine's values stay
// valid until the next step, so the row is sized (at most) first and then
// encoded straight into its place in the block.
// A large value of a column in `deferred` (flags by column) is kept as its
// size only: the table gives it again when it is asked for.
void AppendFromEngine(TSqliteRowStore& rows, const TSqliteApi& api, sqlite3_stmt* stmt, int columns,
                      const std::vector<uint8_t>& deferred) {
    std::vector<TSqliteValue>& values = rows.BeginRow(static_cast<size_t>(columns));
    size_t bytes = 0;
    for (int i = 0; i < columns; ++i) {
        TSqliteValue& v = values[static_cast<size_t>(i)];
        v.Tag = svNull;
        // One engine call per column: the value is then read without further lookups.
        sqlite3_value* value = api.column_value(stmt, i);
        switch (api.value_type(value)) {
        case SQLITE_INTEGER:
            v.Tag = svInteger;
            v.Int = api.value_int64(value);
            break;
        case SQLITE_FLOAT:
            v.Tag = svFloat;
            v.Float = api.value_double(value);
            break;
        case SQLITE_TEXT:
            v.Tag = svText;
            v.Data = reinterpret_cast<const char*>(api.value_text(value));
            v.Bytes = static_cast<uint64_t>(api.value_bytes(value));
            break;
        case SQLITE_BLOB:
            v.Tag = svBlob;
            v.Data = static_cast<const char*>(api.value_blob(value));
            v.Bytes = static_cast<uint64_t>(api.value_bytes(value));
            break;
        default: // null: nothing left over from the row before
            v.Data = nullptr;
            v.Bytes = 0;
            break;
        }
        if (v.Bytes >= SqliteDeferredValueBytes && static_cast<size_t>(i) < deferred.size() &&
            deferred[static_cast<size_t>(i)] && (v.Tag == svText || v.Tag == svBlob)) {
            v.Tag = v.Tag == svText ? svDeferredText : svDeferredBlob;
            v.Data = nullptr;
        }
        bytes += TSqliteRowStore::EncodedSizeBound(v);
    }
    rows.EndRow(bytes);
}

} // namespace

// Reads one more row from the engine: 1 a row, 0 the end, -1 an error (recorded).
static int StepOne(TSqliteSQL& sql, TSqliteCursor& c, int64_t& read) {
    const TSqliteApi& api = SqliteApi();
    TLumraSession* session = sql.GetSession();
    if (c.FailedRc != SQLITE_OK) {
        session->SetLastError(c.FailedMessage, c.FailedCode);
        return -1;
    }
    if (c.Done) return 0;
    // Inside a unit of work the rows are read in its engine transaction.
    auto* sqlite = static_cast<TSqliteSession*>(session);
    bool began = false;
    if (sqlite->InUnitOfWork() &&
        !sqlite->BeforeStatement(api.stmt_readonly(c.Stmt.get()) == 0, c.Text, began))
        return -1;
    const int rc = api.step(c.Stmt.get());
    sqlite->AfterStep(rc);
    if (rc == SQLITE_ROW) {
        if (c.ForwardOnly) {
            c.Rows.Reuse();
            c.FirstKept = read;
        }
        AppendFromEngine(c.Rows, api, c.Stmt.get(), c.EngineColumns, c.DeferredColumns);
        ++read;
        return 1;
    }
    if (rc == SQLITE_DONE) {
        c.Done = true;
        // Releases the engine's read lock; the rows stay in the store.
        api.reset(c.Stmt.get());
        return 0;
    }
    // Stepping a failed statement again would start it over, so the failure sticks.
    sqlite3* db = static_cast<TSqliteSession*>(session)->Db();
    c.FailedRc = rc;
    c.FailedMessage = SqliteErrorMessage(db, rc);
    c.FailedCode = SqliteErrorCode(db, rc);
    session->SetLastError(c.FailedMessage, c.FailedCode);
    api.reset(c.Stmt.get());
    return -1;
}

namespace {
// Rows read from the engine so far (kept or not): FirstKept + kept rows.
int64_t RowsRead(const TSqliteCursor& c) {
    return c.FirstKept + static_cast<int64_t>(c.Rows.Count());
}
} // namespace

bool TSqliteSQL::InternalOpen(bool readOnly) {
    TSqliteSession* session = SqliteSession();
    sqlite3* db = session->Db();
    if (!FCursor || db == nullptr) {
        session->SetLastError(host::LoadResString(LUMRA_ERR_CURS_NOT_PREPARED), SqliteCodeMisuse);
        return false;
    }
    TSqliteCursor& c = *FCursor;
    const TSqliteApi& api = SqliteApi();
    // A change that returns rows runs when the cursor opens: a cursor asked
    // for as read-only must not run it at all. The engine counts every pragma
    // that may set something (journal_mode even when only asked) as a
    // change; a pragma changes no rows and stays readable.
    if (readOnly && !api.stmt_readonly(c.Stmt.get()) && !SqliteIsPragma(c.Text)) {
        session->SetLastError(
            host::LoadResString(LUMRA_ERR_CURS_READ_ONLY) +
                ": the statement changes data, so it was not run (open the cursor for writing)",
            0);
        return false;
    }
    api.reset(c.Stmt.get());
    c.Rows.Clear();
    c.Done = false;
    c.ForwardOnly = false;
    c.FirstKept = 0;
    c.FailedRc = SQLITE_OK;
    c.Counted = false;
    c.LoadedRow = nullptr;
    if (!SqliteBindVariables(session, db, c.Stmt.get(), CursorVariables(), c.Variables)) return false;
    int64_t count = 0;
    if (!api.stmt_readonly(c.Stmt.get())) {
        // A statement that changes data runs once: its rows are read now.
        int64_t read = 0;
        int r = 0;
        while ((r = StepOne(*this, c, read)) == 1) {
        }
        if (r < 0) return false;
        count = read;
    }
    if (!TLumraSQL::InternalOpen(readOnly)) return false;
    // A query's rows are counted only when somebody asks (InternalGetRecordCount),
    // so the first row never waits for the last.
    SetRecordCount(static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX)));
    c.NamesAsked.clear();
    c.ColumnByOffset.clear();
    for (int32_t i = 0; i < FieldDefs()->GetCount(); ++i)
        c.ColumnByOffset.emplace_back(FieldDefs()->GetItem(i)->Offset(), i);
    std::sort(c.ColumnByOffset.begin(), c.ColumnByOffset.end());
    if (BlobManager()->Count() == 0) {
        for (int32_t i = 0; i < FieldDefs()->GetCount(); ++i) {
            const TLumraFieldDef* def = FieldDefs()->GetItem(i);
            if (def->FieldType() == ntMemo || def->FieldType() == ntBlob)
                new TSqliteBlobStream(BlobManager(), def->Name());
        }
    }
    SqlitePlanDeferredValues(*this, c);
    return true;
}

void TSqliteSQL::InternalClose() {
    const bool wasOpen = CursorOpen();
    if (FCursor) {
        if (FCursor->Stmt) SqliteApi().reset(FCursor->Stmt.get());
        FCursor->Rows.Clear();
        FCursor->LoadedRow = nullptr;
        FCursor->Done = false;
        FCursor->FirstKept = 0;
        FCursor->FailedRc = SQLITE_OK;
    }
    TLumraSQL::InternalClose();
    // Tell the owner that the cursor went away (a dataset closes itself when
    // the session closes its statements). The handler may unassign itself, so
    // it is called through a copy.
    if (wasOpen && OnAfterClose()) {
        const host::TNotifyEvent handler = OnAfterClose();
        handler(this);
    }
}

void TSqliteSQL::InternalUnprepareOpen() {
    FCursor.reset();
    TLumraSQL::InternalUnprepareOpen();
}

namespace {

bool CursorReady(TSqliteSQL& sql, std::unique_ptr<TSqliteCursor>& cursor) {
    if (cursor && sql.CursorOpen()) return true;
    sql.GetSession()->SetLastError(host::LoadResString(LUMRA_ERR_CURS_NOT_OPENED), SqliteCodeMisuse);
    return false;
}

} // namespace

// Makes row `row` (kept in the store) current; false with the error recorded
// when a value does not fit its column (the current row stays as it was).
static bool LoadRow(TSqliteSQL& sql, TSqliteCursor& c, int64_t row) {
    TLumraFieldDefs* defs = sql.FieldDefs();
    const int32_t count = defs->GetCount();
    // The row is built in scratch first: a value that does not fit leaves
    // both row buffers and both indicator buffers as they were (the old-row
    // ones may differ from the edited ones, and an update or delete reads them).
    // Every slot is written whole (a null one as zeroes), so the record needs no clearing first.
    c.LoadScratch.resize(static_cast<size_t>(sql.RecordSize()) + static_cast<size_t>(sql.IndicatorSize()));
    char* data = c.LoadScratch.data();
    char* indicators = data + sql.RecordSize();
    const uint8_t* p = c.Rows.Row(static_cast<size_t>(row - c.FirstKept));
    const uint8_t* const start = p;
    std::string why; // filled only when a value does not fit
    // The row just read from the engine has its values at hand already.
    const bool fresh =
        start == c.Rows.LastAppended() && c.Rows.LastValues().size() >= static_cast<size_t>(count);
    if (fresh)
        c.Rows.TakeLastValues(c.NextCurrent);
    else
        c.NextCurrent.resize(static_cast<size_t>(count));
    TSqliteValue* const values = c.NextCurrent.data();
    if (!fresh) {
        for (int32_t i = 0; i < count; ++i)
            p = TSqliteRowStore::Decode(p, values[i]);
    }
    for (int32_t i = 0; i < count; ++i) {
        const TSqliteValue& v = values[i];
        const TLumraFieldDef* def = defs->GetItem(i);
        char* slot = data + def->Offset();
        if (v.Tag == svNull) {
            indicators[i] = 1;
            std::memset(slot, 0, static_cast<size_t>(def->Size()));
            continue;
        }
        indicators[i] = 0;
        if (!ToRowFormat(def, v, slot, why)) {
            sql.GetSession()->SetLastError("Value of column \"" + def->Name() + "\" in row " +
                                               std::to_string(row + 1) + " cannot be read: " + why,
                                           SqliteCodeMismatch);
            return false;
        }
    }
    std::memcpy(sql.RowBuffer(), data, static_cast<size_t>(sql.RecordSize()));
    std::memcpy(sql.OldRowBuffer(), data, static_cast<size_t>(sql.RecordSize()));
    std::memcpy(sql.IndicatorBuffer(), indicators, static_cast<size_t>(sql.IndicatorSize()));
    std::memcpy(sql.OldIndicatorBuffer(), indicators, static_cast<size_t>(sql.IndicatorSize()));
    c.Current.swap(c.NextCurrent);
    c.LoadedRow = start;
    sql.BlobManager()->ClearBlobs();
    return true;
}

bool TSqliteSQL::FetchFirst() {
    if (!CursorReady(*this, FCursor)) return false;
    TSqliteCursor& c = *FCursor;
    if (c.FirstKept > 0) {
        GetSession()->SetLastError(host::LoadResString(LUMRA_ERR_CURS_BI_NOT_SUPP), SqliteCodeMisuse);
        return false;
    }
    // A first row that cannot be read leaves the cursor where it was.
    const int32_t recNo = RecNo();
    const bool bof = Bof();
    const bool eof = Eof();
    SetToBegin();
    if (FetchNext()) return true;
    if (!Eof()) {
        SetRecNo(recNo);
        SetBof(bof);
        SetEof(eof);
    }
    return false;
}

bool TSqliteSQL::FetchFirstForward() {
    if (!CursorReady(*this, FCursor)) return false;
    // Forward reading keeps no rows, unless rows were kept already.
    if (RowsRead(*FCursor) == 0) FCursor->ForwardOnly = true;
    return FetchFirst();
}

// Loads a row already read from the engine and makes it the current one; a
// forward-only cursor no longer keeps rows before FirstKept.
bool TSqliteSQL::MakeKeptRowCurrent(TSqliteCursor& c, int64_t target) {
    if (target < c.FirstKept) {
        GetSession()->SetLastError(host::LoadResString(LUMRA_ERR_CURS_BI_NOT_SUPP), SqliteCodeMisuse);
        return false;
    }
    if (!LoadRow(*this, c, target)) return false;
    SetRecNo(static_cast<int32_t>(target));
    SetBof(false);
    SetEof(false);
    return true;
}

bool TSqliteSQL::FetchNext() {
    if (!CursorReady(*this, FCursor)) return false;
    TSqliteCursor& c = *FCursor;
    if (Eof()) return false;
    const int64_t target = static_cast<int64_t>(RecNo()) + 1;
    int64_t read = RowsRead(c);
    while (target >= read) {
        const int r = StepOne(*this, c, read);
        if (r < 0) return false;
        if (r == 0) {
            SetRecordCount(static_cast<int32_t>(std::min<int64_t>(read, INT32_MAX)));
            SetRecNo(static_cast<int32_t>(read));
            SetEof(true);
            SetBof(read == 0);
            return false;
        }
    }
    return MakeKeptRowCurrent(c, target);
}

bool TSqliteSQL::FetchPrior() {
    if (!CursorReady(*this, FCursor)) return false;
    TSqliteCursor& c = *FCursor;
    if (Bof()) return false;
    const int64_t target = static_cast<int64_t>(RecNo()) - 1;
    if (target < 0) {
        SetRecNo(-1);
        SetBof(true);
        SetEof(RowsRead(c) == 0 && c.Done);
        return false;
    }
    return MakeKeptRowCurrent(c, target);
}

bool TSqliteSQL::FetchCurrent() {
    if (!CursorReady(*this, FCursor)) return false;
    TSqliteCursor& c = *FCursor;
    const int64_t row = RecNo();
    if (row < 0) {
        SetBof(true);
        return false;
    }
    if (row >= RowsRead(c)) {
        SetEof(true);
        return false;
    }
    if (row < c.FirstKept) {
        GetSession()->SetLastError(host::LoadResString(LUMRA_ERR_CURS_BI_NOT_SUPP), SqliteCodeMisuse);
        return false;
    }
    // A cursor that writes its rows back reads the current one from its
    // table: the kept copy cannot show what another connection changed.
    if (SqliteRereadsCurrentRow(*this, c)) return SqliteRereadCurrentRow(*this, c);
    return LoadRow(*this, c, row);
}

void TSqliteSQL::SetToBegin() {
    SetRecNo(-1);
    SetBof(true);
    SetEof(false);
}

bool TSqliteSQL::SetToEnd() {
    if (!CursorReady(*this, FCursor)) return false;
    TSqliteCursor& c = *FCursor;
    int64_t read = RowsRead(c);
    int r = 0;
    while ((r = StepOne(*this, c, read)) == 1) {
    }
    if (r < 0) return false;
    SetRecordCount(static_cast<int32_t>(std::min<int64_t>(read, INT32_MAX)));
    SetRecNo(static_cast<int32_t>(read));
    SetEof(true);
    SetBof(false);
    return true;
}

int32_t TSqliteSQL::InternalGetRecordCount() {
    if (!FCursor || !CursorOpen() || FCursor->Done || FCursor->Counted)
        return TLumraSQL::InternalGetRecordCount();
    TSqliteCursor& c = *FCursor;
    TSqliteSession* session = SqliteSession();
    int64_t count = 0;
    // An engine failure is no count: it is raised rather than answered as a number of rows.
    if (!CountRows(*this, c, session->Db(), count))
        RaiseLastError(session->LastError(), session->LastErrorCode());
    c.Counted = true;
    SetRecordCount(static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX)));
    return TLumraSQL::InternalGetRecordCount();
}

// ---- Stored values of the current row -----------------------------------------------

static bool CurrentStoredValue(TSqliteSQL& sql, std::unique_ptr<TSqliteCursor>& cursor, int32_t column,
                               TSqliteValue& value) {
    if (!cursor || !sql.CursorOpen() || column < 0) return false;
    TSqliteCursor& c = *cursor;
    const int64_t row = sql.RecNo();
    if (row < c.FirstKept || row >= RowsRead(c) || column >= c.EngineColumns) return false;
    const uint8_t* p = c.Rows.Row(static_cast<size_t>(row - c.FirstKept));
    if (p == c.LoadedRow && static_cast<size_t>(column) < c.Current.size()) {
        value = c.Current[static_cast<size_t>(column)];
        return true;
    }
    for (int32_t i = 0; i <= column; ++i)
        p = TSqliteRowStore::Decode(p, value);
    return true;
}

const TSqliteValue* SqliteDecodedValuePtr(TSqliteSQL& sql, int32_t column) {
    std::unique_ptr<TSqliteCursor>& cursor = TSqliteStatementAccess::CursorPtr(sql);
    if (!cursor) return nullptr;
    return CurrentStoredValue(sql, cursor, column, cursor->Decoded) ? &cursor->Decoded : nullptr;
}

void SqliteStoredBytes(const TSqliteValue& value, const char*& data, int64_t& size, std::string& scratch) {
    data = value.Tag == svText || value.Tag == svBlob ? value.Data : nullptr;
    size = data != nullptr ? static_cast<int64_t>(value.Bytes) : 0;
    if (value.Tag == svInteger || value.Tag == svFloat) {
        if (value.Tag == svInteger) {
            scratch = std::to_string(value.Int);
        } else {
            char text[32];
            std::snprintf(text, sizeof text, "%.17g", value.Float);
            scratch = text;
        }
        data = scratch.data();
        size = static_cast<int64_t>(scratch.size());
    }
}

bool TSqliteSQL::GetStoredBytes(const std::string& column, const char*& data, int64_t& size,
                                std::string& scratch) {
    if (!FCursor) return false;
    // A reader asks for the same few names on every row.
    std::vector<std::pair<std::string, int32_t>>& asked = FCursor->NamesAsked;
    for (const auto& [name, index] : asked)
        if (name == column) return GetStoredBytes(index, data, size, scratch);
    const int32_t index = FieldDefs()->IndexOf(column);
    asked.emplace_back(column, index);
    return GetStoredBytes(index, data, size, scratch);
}

bool TSqliteSQL::GetStoredBytes(int32_t column, const char*& data, int64_t& size, std::string& scratch) {
    TSqliteValue v;
    if (!CurrentStoredValue(*this, FCursor, column, v)) return false;
    if (SqliteIsDeferred(v.Tag)) {
        SqliteReadDeferredWhole(*this, column, v, scratch);
        data = scratch.data();
        size = static_cast<int64_t>(scratch.size());
        return true;
    }
    SqliteStoredBytes(v, data, size, scratch);
    return true;
}

int64_t TSqliteSQL::GetStoredSize(const std::string& column) {
    if (!FCursor) return -1;
    TSqliteValue v;
    if (!CurrentStoredValue(*this, FCursor, FieldDefs()->IndexOf(column), v)) return -1;
    // A deferred value's size is known without reading it.
    if (SqliteIsDeferred(v.Tag) || v.Tag == svText || v.Tag == svBlob) return static_cast<int64_t>(v.Bytes);
    const char* data = nullptr;
    int64_t size = 0;
    std::string scratch;
    SqliteStoredBytes(v, data, size, scratch);
    return size;
}

bool SqliteCurrentValue(TSqliteSQL& sql, int32_t column, TSqliteValue& value) {
    return CurrentStoredValue(sql, TSqliteStatementAccess::CursorPtr(sql), column, value);
}

int32_t SqliteColumnAtOffset(TSqliteSQL& sql, int32_t offset) {
    const std::unique_ptr<TSqliteCursor>& cursor = TSqliteStatementAccess::CursorPtr(sql);
    if (!cursor) return -1;
    const auto& list = cursor->ColumnByOffset;
    const auto at = std::lower_bound(list.begin(), list.end(), std::make_pair(offset, INT32_MIN));
    return at != list.end() && at->first == offset ? at->second : -1;
}
