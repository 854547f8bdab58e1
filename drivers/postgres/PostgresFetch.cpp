// The PostgreSQL cursor: sending the prepared query, receiving its rows one at
// a time into the store of rows already read, moving both ways, and turning a
// stored row into the row format of the statement's buffers without changing
// any value.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "LmrBase/LmrBlobs.h"
#include "drivers/common/RowFormat.h"
#include "drivers/postgres/PostgresBlob.h"
#include "drivers/postgres/PostgresCursor.h"
#include "drivers/postgres/PostgresErrors.h"
#include "drivers/postgres/PostgresSession.h"

using lmrdrv::TStoredValue;

namespace {

// Value of one hexadecimal digit in either case, or -1 for any other character, which makes
// DecodeBytea give up on the whole value.
int HexDigit(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The server's hex form of bytea ("\x0a1b...") as bytes; false for any other form.
bool DecodeBytea(const char* text, int length, std::string& out) {
    out.clear();
    // The text must start with a backslash and 'x' and hold whole pairs of hex digits. "\x0a1b"
    // has length 6 and gives the two bytes 0x0a and 0x1b; an odd length would leave half a byte,
    // so it is rejected.
    if (length < 2 || text[0] != '\\' || text[1] != 'x' || length % 2 != 0) return false;
    out.resize(static_cast<size_t>(length - 2) / 2);
    for (int i = 2, k = 0; i < length; i += 2, ++k) {
        const int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[static_cast<size_t>(k)] = static_cast<char>(hi * 16 + lo);
    }
    return true;
}

} // namespace

// Data points into the result, or into the cursor's scratch for bytes.
void PostgresReadValue(TPostgresCursor& c, int column, const char* text, int length, TStoredValue& v) {
    // The value starts as the server's text, pointing into the result. Each case below changes the
    // tag only when the whole text parses, so text that does not parse stays text for the row
    // conversion to report.
    v.Tag = svText;
    v.Data = text;
    v.Bytes = static_cast<uint64_t>(length);
    const char* end = text + length;
    switch (c.Columns[static_cast<size_t>(column)].Reading) {
    case TPostgresReading::Integer: {
        int64_t i = 0;
        const auto r = std::from_chars(text, end, i);
        // ptr == end requires the whole text to be consumed: "12x" stays text. A number beyond
        // int64 gives result_out_of_range and also stays text.
        if (r.ec == std::errc() && r.ptr == end) {
            v.Tag = svInteger;
            v.Int = i;
        }
        break;
    }
    case TPostgresReading::Float:
    case TPostgresReading::Float4: {
        double d = 0;
        // Only these exact spellings are special; the lengths are compared first so memcmp never
        // reads past the value.
        if (length == 3 && std::memcmp(text, "NaN", 3) == 0) {
            // A numeric NaN has no Currency or decimal value: left as text,
            // it fails the fetch naming the column.
            if (c.Columns[static_cast<size_t>(column)].Type == pgoid::Numeric) break;
            d = std::nan("");
        } else if (length == 8 && std::memcmp(text, "Infinity", 8) == 0) {
            d = HUGE_VAL;
        } else if (length == 9 && std::memcmp(text, "-Infinity", 9) == 0) {
            d = -HUGE_VAL;
        } else if (c.Columns[static_cast<size_t>(column)].Reading == TPostgresReading::Float4) {
            // The shortest text of a real names the real, not the double
            // nearest that text: read as a float, then widened exactly.
            float f = 0;
            const auto r = std::from_chars(text, end, f);
            if (r.ec != std::errc() || r.ptr != end) break;
            // Every float is exactly a double, so this widening loses nothing.
            d = f;
        } else {
            const auto r = std::from_chars(text, end, d);
            if (r.ec != std::errc() || r.ptr != end) break;
        }
        v.Tag = svFloat;
        v.Float = d;
        break;
    }
    case TPostgresReading::Boolean:
        // The server writes booleans as a single 't' or 'f'; they are stored as the integers 1 and
        // 0.
        if (length == 1 && (text[0] == 't' || text[0] == 'f')) {
            v.Tag = svInteger;
            v.Int = text[0] == 't' ? 1 : 0;
        }
        break;
    case TPostgresReading::Bytes: {
        // One scratch string per column: the value's Data points into it, so the next bytea read
        // of this column overwrites what an earlier value pointed at.
        std::string& bytes = c.Bytes[static_cast<size_t>(column)];
        if (DecodeBytea(text, length, bytes)) {
            v.Tag = svBlob;
            v.Data = bytes.data();
            v.Bytes = bytes.size();
        }
        break;
    }
    case TPostgresReading::InstantUtc:
        // The session runs in UTC: the offset the server writes is "+00".
        if (length > 3 && std::memcmp(end - 3, "+00", 3) == 0) v.Bytes -= 3;
        break;
    default:
        break;
    }
}

namespace {

// Reads row 0 of a single-row result into a new row of the store. A null column is left as a
// default TStoredValue, and the summed size bounds of all values are passed to EndRow.
void AppendRow(TPostgresCursor& c, const PGresult* res) {
    const TPostgresApi& api = PostgresApi();
    const int columns = static_cast<int>(c.Columns.size());
    std::vector<TStoredValue>& values = c.Rows.BeginRow(static_cast<size_t>(columns));
    size_t bytes = 0;
    for (int i = 0; i < columns; ++i) {
        TStoredValue& v = values[static_cast<size_t>(i)];
        v = TStoredValue{};
        if (api.PQgetisnull(res, 0, i) == 0)
            PostgresReadValue(c, i, api.PQgetvalue(res, 0, i), api.PQgetlength(res, 0, i), v);
        bytes += lmrdrv::TRowStore::EncodedSizeBound(v);
    }
    c.Rows.EndRow(bytes);
}

// Takes every result left on the connection after a failure or a close.
void DiscardResults(PGconn* conn) noexcept {
    // noexcept: any exception from loading the API or reading results is swallowed, so closing and
    // failure paths can always call this.
    try {
        const TPostgresApi& api = PostgresApi();
        // PQgetResult returns null once the query is finished; libpq sends no new query on the
        // connection before that.
        while (PGresult* res = api.PQgetResult(conn))
            api.PQclear(res);
    } catch (...) {
    }
}

// FirstKept counts rows dropped by forward-only reading. With FirstKept 100 and one kept row, 101
// rows have been read.
int64_t RowsRead(const TPostgresCursor& c) {
    return c.FirstKept + static_cast<int64_t>(c.Rows.Count());
}

// The session's error is copied into the cursor so that every later StepOne on it reports the same
// error again.
void Fail(TPostgresSession* session, TPostgresCursor& c) {
    c.Failed = true;
    c.FailedMessage = session->LastError();
    c.FailedCode = session->LastErrorCode();
}

} // namespace

// Reads one more row from the server: 1 a row, 0 the end, -1 an error (recorded).
static int StepOne(TPostgresSQL& sql, TPostgresCursor& c, int64_t& read) {
    TPostgresSession* session = sql.PostgresSession();
    // A failed cursor stays failed: each read repeats the recorded error instead of asking the
    // server again.
    if (c.Failed) {
        session->SetLastError(c.FailedMessage, c.FailedCode);
        return -1;
    }
    if (c.Done) return 0;
    // Streaming belongs to one statement of the session at a time; if another statement holds it,
    // or the connection is gone, this cursor's remaining rows cannot be read.
    if (!c.Streaming || session->Streaming() != &sql || session->Conn() == nullptr) {
        // The connection went away under the cursor (a lost or closed
        // connection): what was not read is not there.
        if (!session->NoticeLost())
            session->SetLastError("The rows of the cursor are no longer available: the connection was closed",
                                  PostgresCodeConnection);
        Fail(session, c);
        c.Streaming = false;
        return -1;
    }
    const TPostgresApi& api = PostgresApi();
    PGconn* conn = session->Conn();
    // A null result is treated as a fatal error, so it goes through the failure path below.
    TPostgresResultPtr res(api.PQgetResult(conn));
    const ExecStatusType status = res ? api.PQresultStatus(res.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_SINGLE_TUPLE) {
        // Forward-only reading keeps only the newest row. With read at 5, the store is emptied and
        // FirstKept becomes 5, the index of the row appended next.
        if (c.ForwardOnly) {
            c.Rows.Reuse();
            c.FirstKept = read;
        }
        AppendRow(c, res.get());
        ++read;
        return 1;
    }
    // Any status but a single row ends this query's stream, so the session is freed for other
    // statements before the outcome is checked.
    c.Streaming = false;
    session->SetStreaming(nullptr);
    // In single-row mode the end of the rows arrives as a zero-row TUPLES_OK result; the null
    // result after it is still taken by DiscardResults.
    if (status == PGRES_TUPLES_OK) {
        res.reset();
        DiscardResults(conn);
        c.Done = true;
        return 0;
    }
    // A failure in the middle of the rows is an error, never their end.
    session->RecordError(res.get());
    res.reset();
    // A lost connection has nothing left to drain.
    if (!session->ConnectionLost()) DiscardResults(conn);
    Fail(session, c);
    return -1;
}

// Reads every remaining row into the store so that the connection is free, yet the cursor can
// still move over them. Errors from StepOne stay recorded in the cursor; an exception marks it
// failed with a message of its own.
void TPostgresSQL::DrainRows() noexcept {
    if (!FCursor || !FCursor->Streaming) return;
    TPostgresCursor& c = *FCursor;
    // The rest is kept: the cursor may still read it.
    c.ForwardOnly = false;
    try {
        int64_t read = RowsRead(c);
        while (StepOne(*this, c, read) == 1) {
        }
    } catch (...) {
        c.Streaming = false;
        c.Failed = true;
        c.FailedMessage = "The rows of the cursor could not be read";
        c.FailedCode = PostgresCodeMisuse;
    }
}

bool TPostgresSQL::InternalOpen(bool readOnly) {
    TPostgresSession* session = PostgresSession();
    if (!FCursor || session->Conn() == nullptr) {
        session->SetLastError(host::LoadResString(LUMRA_ERR_CURS_NOT_PREPARED), PostgresCodeMisuse);
        return false;
    }
    TPostgresCursor& c = *FCursor;
    // A cursor opened read-only refuses a statement that writes, with code 0, before anything is
    // sent.
    if (readOnly && c.Writes) {
        session->SetLastError(
            host::LoadResString(LUMRA_ERR_CURS_READ_ONLY) +
                ": the statement changes data, so it was not run (open the cursor for writing)",
            0);
        return false;
    }
    // This cursor's own earlier stream must be drained before the query is sent again.
    if (c.Streaming && session->Streaming() == this) {
        DiscardResults(session->Conn());
        session->SetStreaming(nullptr);
    }
    c.Rows.Clear();
    c.Streaming = false;
    c.Done = false;
    c.ForwardOnly = false;
    c.FirstKept = 0;
    c.Failed = false;
    c.LoadedRow = nullptr;
    TPostgresParams params;
    if (!PostgresBindVariables(session, CursorVariables(), c.Stmt, params)) return false;
    if (!session->BeforeStatement(c.SqlText, this)) return false;
    const TPostgresApi& api = PostgresApi();
    PGconn* conn = session->Conn();
    // PQsendQueryPrepared returns 0 when the query could not be sent; the error is then taken from
    // the session with no result.
    if (api.PQsendQueryPrepared(conn, c.Stmt.Name.c_str(), c.Stmt.Parameters(), params.Values.data(),
                                params.Lengths.data(), params.Formats.data(), 0) == 0) {
        session->RecordError(nullptr);
        return false;
    }
    // Rows one at a time, as the server sends them: the first row never
    // waits for the last.
    api.PQsetSingleRowMode(conn);
    c.Streaming = true;
    session->SetStreaming(this);
    int64_t count = 0;
    // For a reading statement count stays 0 here; rows are read as fetches ask for them.
    if (c.Writes) {
        // A statement that changes data runs once: its rows are read now, and
        // its failure is the open's.
        int64_t read = 0;
        int r = 0;
        while ((r = StepOne(*this, c, read)) == 1) {
        }
        if (r < 0) return false;
        count = read;
    }
    if (!TLumraSQL::InternalOpen(readOnly)) return false;
    // The record count is an int32: more rows than INT32_MAX are reported as INT32_MAX.
    SetRecordCount(static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX)));
    // Pairs of (buffer offset, field index), sorted so that PostgresColumnAtOffset can
    // binary-search them.
    c.ColumnByOffset.clear();
    for (int32_t i = 0; i < FieldDefs()->GetCount(); ++i)
        c.ColumnByOffset.emplace_back(FieldDefs()->GetItem(i)->Offset(), i);
    std::sort(c.ColumnByOffset.begin(), c.ColumnByOffset.end());
    // Blob streams are created only when the manager has none, so opening the cursor again does
    // not add a second stream per memo or blob field.
    if (BlobManager()->Count() == 0) {
        for (int32_t i = 0; i < FieldDefs()->GetCount(); ++i) {
            const TLumraFieldDef* def = FieldDefs()->GetItem(i);
            if (def->FieldType() == ntMemo || def->FieldType() == ntBlob)
                new TPostgresBlobStream(BlobManager(), def->Name());
        }
    }
    return true;
}

void TPostgresSQL::InternalClose() {
    // Read before the base close, so the after-close handler runs only for a cursor that was open.
    const bool wasOpen = CursorOpen();
    if (FCursor) {
        TLumraSession* base = GetSessionObject();
        // The session may not be a PostgreSQL one, or may be null; then only the cursor's own
        // state is reset.
        auto* session = dynamic_cast<TPostgresSession*>(base);
        if (FCursor->Streaming && session != nullptr && session->Streaming() == this) {
            // The rest of the rows is read and dropped: the connection carries
            // nothing else until they are all in.
            if (session->Conn() != nullptr) DiscardResults(session->Conn());
            session->SetStreaming(nullptr);
        }
        FCursor->Streaming = false;
        FCursor->Rows.Clear();
        FCursor->LoadedRow = nullptr;
        FCursor->Done = false;
        FCursor->FirstKept = 0;
        FCursor->Failed = false;
    }
    TLumraSQL::InternalClose();
    if (wasOpen && OnAfterClose()) {
        const host::TNotifyEvent handler = OnAfterClose();
        handler(this);
    }
}

// The cursor is closed first, so no stream is pending when its prepared statement is deallocated;
// only then is the cursor dropped.
void TPostgresSQL::InternalUnprepareOpen() {
    if (FCursor) {
        InternalClose();
        PostgresDeallocate(dynamic_cast<TPostgresSession*>(GetSessionObject()), FCursor->Stmt);
    }
    FCursor.reset();
    TLumraSQL::InternalUnprepareOpen();
}

namespace {

bool CursorReady(TPostgresSQL& sql, std::unique_ptr<TPostgresCursor>& cursor) {
    if (cursor && sql.CursorOpen()) return true;
    sql.GetSession()->SetLastError(host::LoadResString(LUMRA_ERR_CURS_NOT_OPENED), PostgresCodeMisuse);
    return false;
}

} // namespace

// Makes row `row` (kept in the store) current; false with the error recorded
// when a value does not fit its column (the current row stays as it was).
bool PostgresLoadRow(TPostgresSQL& sql, TPostgresCursor& c, int64_t row) {
    TLumraFieldDefs* defs = sql.FieldDefs();
    const int32_t count = defs->GetCount();
    // The row is built in scratch, with the indicators after the record data. The statement's
    // buffers are touched only after every column has converted, so a failure leaves the current
    // row as it was.
    c.LoadScratch.resize(static_cast<size_t>(sql.RecordSize()) + static_cast<size_t>(sql.IndicatorSize()));
    char* data = c.LoadScratch.data();
    char* indicators = data + sql.RecordSize();
    const uint8_t* p = c.Rows.Row(static_cast<size_t>(row - c.FirstKept));
    const uint8_t* const start = p;
    std::string why;
    // fresh means the row was just appended and the store still holds its values undecoded; taking
    // them skips decoding the row again.
    const bool fresh =
        start == c.Rows.LastAppended() && c.Rows.LastValues().size() >= static_cast<size_t>(count);
    if (fresh)
        c.Rows.TakeLastValues(c.NextCurrent);
    else
        c.NextCurrent.resize(static_cast<size_t>(count));
    TStoredValue* const values = c.NextCurrent.data();
    if (!fresh) {
        // Stored values follow one another, so they are decoded in column order from the row's
        // start.
        for (int32_t i = 0; i < count; ++i)
            p = lmrdrv::TRowStore::Decode(p, values[i]);
    }
    for (int32_t i = 0; i < count; ++i) {
        const TStoredValue& v = values[i];
        const TLumraFieldDef* def = defs->GetItem(i);
        char* slot = data + def->Offset();
        // A null column gets indicator 1 and a zeroed slot; any other column gets 0.
        if (v.Tag == svNull) {
            indicators[i] = 1;
            std::memset(slot, 0, static_cast<size_t>(def->Size()));
            continue;
        }
        indicators[i] = 0;
        if (!lmrdrv::ToRowFormat(def, v, slot, why)) {
            // Rows are counted from 1 in the message: row 0 is reported as "row 1".
            sql.GetSession()->SetLastError("Value of column \"" + def->Name() + "\" in row " +
                                               std::to_string(row + 1) + " cannot be read: " + why,
                                           PostgresCodeMismatch);
            return false;
        }
    }
    // The current and old buffers receive the same image, so the loaded row starts unchanged.
    std::memcpy(sql.RowBuffer(), data, static_cast<size_t>(sql.RecordSize()));
    std::memcpy(sql.OldRowBuffer(), data, static_cast<size_t>(sql.RecordSize()));
    std::memcpy(sql.IndicatorBuffer(), indicators, static_cast<size_t>(sql.IndicatorSize()));
    std::memcpy(sql.OldIndicatorBuffer(), indicators, static_cast<size_t>(sql.IndicatorSize()));
    // After the swap, Current holds the decoded values of LoadedRow, and PostgresCurrentValue
    // reads them there without decoding.
    c.Current.swap(c.NextCurrent);
    c.LoadedRow = start;
    // Blob streams are cleared so that they show the new row.
    sql.BlobManager()->ClearBlobs();
    return true;
}

bool TPostgresSQL::FetchFirst() {
    if (!CursorReady(*this, FCursor)) return false;
    TPostgresCursor& c = *FCursor;
    // Rows before FirstKept were dropped by forward-only reading, so the cursor cannot start again
    // from the first row.
    if (c.FirstKept > 0) {
        GetSession()->SetLastError(host::LoadResString(LUMRA_ERR_CURS_BI_NOT_SUPP), PostgresCodeMisuse);
        return false;
    }
    const int32_t recNo = RecNo();
    const bool bof = Bof();
    const bool eof = Eof();
    SetToBegin();
    if (FetchNext()) return true;
    // The saved position is restored only when the fetch failed for a reason other than the end of
    // the rows, such as an error or a value that does not fit.
    if (!Eof()) {
        SetRecNo(recNo);
        SetBof(bof);
        SetEof(eof);
    }
    return false;
}

bool TPostgresSQL::FetchFirstForward() {
    if (!CursorReady(*this, FCursor)) return false;
    // Forward-only reading is turned on only while nothing has been read yet, so rows already kept
    // are never dropped.
    if (RowsRead(*FCursor) == 0) FCursor->ForwardOnly = true;
    return FetchFirst();
}

namespace {

// Loads a row that the store holds and makes it current; a row before FirstKept was dropped and
// cannot be reached.
bool MakeKeptRowCurrent(TPostgresSQL& sql, TPostgresCursor& c, int64_t target) {
    if (target < c.FirstKept) {
        sql.GetSession()->SetLastError(host::LoadResString(LUMRA_ERR_CURS_BI_NOT_SUPP), PostgresCodeMisuse);
        return false;
    }
    if (!PostgresLoadRow(sql, c, target)) return false;
    sql.SetRecNo(static_cast<int32_t>(target));
    sql.SetBof(false);
    sql.SetEof(false);
    return true;
}

} // namespace

bool TPostgresSQL::FetchNext() {
    if (!CursorReady(*this, FCursor)) return false;
    TPostgresCursor& c = *FCursor;
    if (Eof()) return false;
    // Rows are read until the target exists. With RecNo 4 and 5 rows read, the target is 5, so one
    // more row is read and the loop stops at 6.
    const int64_t target = static_cast<int64_t>(RecNo()) + 1;
    int64_t read = RowsRead(c);
    while (target >= read) {
        const int r = StepOne(*this, c, read);
        if (r < 0) return false;
        if (r == 0) {
            // At the end, RecNo is set one past the last row and the record count becomes the rows
            // read; Bof is also set when there were no rows at all.
            SetRecordCount(static_cast<int32_t>(std::min<int64_t>(read, INT32_MAX)));
            SetRecNo(static_cast<int32_t>(read));
            SetEof(true);
            SetBof(read == 0);
            return false;
        }
    }
    return MakeKeptRowCurrent(*this, c, target);
}

bool TPostgresSQL::FetchPrior() {
    if (!CursorReady(*this, FCursor)) return false;
    TPostgresCursor& c = *FCursor;
    if (Bof()) return false;
    const int64_t target = static_cast<int64_t>(RecNo()) - 1;
    if (target < 0) {
        SetRecNo(-1);
        SetBof(true);
        // Stepping back from the first row leaves Eof set only when the result is known to be
        // empty.
        SetEof(RowsRead(c) == 0 && c.Done);
        return false;
    }
    return MakeKeptRowCurrent(*this, c, target);
}

bool TPostgresSQL::FetchCurrent() {
    if (!CursorReady(*this, FCursor)) return false;
    TPostgresCursor& c = *FCursor;
    const int64_t row = RecNo();
    // Reloads the current row from the store and never reads from the server.
    if (row < 0) {
        SetBof(true);
        return false;
    }
    if (row >= RowsRead(c)) {
        SetEof(true);
        return false;
    }
    if (row < c.FirstKept) {
        GetSession()->SetLastError(host::LoadResString(LUMRA_ERR_CURS_BI_NOT_SUPP), PostgresCodeMisuse);
        return false;
    }
    return PostgresLoadRow(*this, c, row);
}

void TPostgresSQL::SetToBegin() {
    SetRecNo(-1);
    SetBof(true);
    SetEof(false);
}

bool TPostgresSQL::SetToEnd() {
    if (!CursorReady(*this, FCursor)) return false;
    TPostgresCursor& c = *FCursor;
    // Reads every remaining row; RecNo is then set one past the last.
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

int32_t TPostgresSQL::InternalGetRecordCount() {
    // The base count is already right once the end of the rows has been seen, or when there is no
    // open cursor.
    if (!FCursor || !CursorOpen() || FCursor->Done) return TLumraSQL::InternalGetRecordCount();
    TPostgresCursor& c = *FCursor;
    // Counted by reading the rest, kept for the cursor to read: the
    // connection carries one result at a time. A failure is no count.
    c.ForwardOnly = false;
    int64_t read = RowsRead(c);
    int r = 0;
    while ((r = StepOne(*this, c, read)) == 1) {
    }
    TPostgresSession* session = PostgresSession();
    // The error is raised rather than returned, because a count cannot signal failure.
    if (r < 0) RaiseLastError(session->LastError(), session->LastErrorCode());
    SetRecordCount(static_cast<int32_t>(std::min<int64_t>(read, INT32_MAX)));
    return TLumraSQL::InternalGetRecordCount();
}

// ---- Stored values of the current row -----------------------------------------------

bool PostgresCurrentValue(TPostgresSQL& sql, int32_t column, TStoredValue& value) {
    std::unique_ptr<TPostgresCursor>& cursor = TPostgresStatementAccess::CursorPtr(sql);
    // A negative column, or a row that is not kept, gives false.
    if (!cursor || !sql.CursorOpen() || column < 0) return false;
    TPostgresCursor& c = *cursor;
    const int64_t row = sql.RecNo();
    if (row < c.FirstKept || row >= RowsRead(c) || column >= static_cast<int32_t>(c.Columns.size()))
        return false;
    const uint8_t* p = c.Rows.Row(static_cast<size_t>(row - c.FirstKept));
    // The loaded row's values are already decoded in Current.
    if (p == c.LoadedRow && static_cast<size_t>(column) < c.Current.size()) {
        value = c.Current[static_cast<size_t>(column)];
        return true;
    }
    // Values are decoded in column order up to the one asked for: for column 2 three values are
    // decoded, and value keeps the last.
    for (int32_t i = 0; i <= column; ++i)
        p = lmrdrv::TRowStore::Decode(p, value);
    return true;
}

const TPostgresValue* TPostgresSQL::CurrentValue(int32_t column) {
    if (!FCursor) return nullptr;
    // The result points into the cursor's Decoded, which the next call overwrites.
    return PostgresCurrentValue(*this, column, FCursor->Decoded) ? &FCursor->Decoded : nullptr;
}

void PostgresStoredBytes(const TStoredValue& value, const char*& data, int64_t& size, std::string& scratch) {
    lmrdrv::StoredBytes(value, data, size, scratch);
}

bool TPostgresSQL::GetStoredBytes(int32_t column, const char*& data, int64_t& size, std::string& scratch) {
    TStoredValue v;
    if (!PostgresCurrentValue(*this, column, v)) return false;
    PostgresStoredBytes(v, data, size, scratch);
    return true;
}

int64_t TPostgresSQL::GetStoredSize(const std::string& column) {
    const char* data = nullptr;
    int64_t size = 0;
    std::string scratch;
    // A column that is not found gives a negative index, which PostgresCurrentValue rejects, so
    // the size is -1.
    return GetStoredBytes(FieldDefs()->IndexOf(column), data, size, scratch) ? size : -1;
}

int32_t PostgresColumnAtOffset(TPostgresSQL& sql, int32_t offset) {
    const std::unique_ptr<TPostgresCursor>& cursor = TPostgresStatementAccess::CursorPtr(sql);
    if (!cursor) return -1;
    const auto& list = cursor->ColumnByOffset;
    // INT32_MIN as the second member orders before every pair with the same offset, so lower_bound
    // finds the first entry for that offset, if there is one.
    const auto at = std::lower_bound(list.begin(), list.end(), std::make_pair(offset, INT32_MIN));
    return at != list.end() && at->first == offset ? at->second : -1;
}
