// TPostgresSQL: the PostgreSQL driver's statement. One prepared cursor and one
// prepared non-query statement, as the statement contract describes, each a
// server-side prepared statement that stays private to the driver.
//
// Row format: the drivers' shared one (drivers/common/RowFormat.h). Server
// type -> field type (ExtType is the type's OID):
//
//   boolean                               ntBoolean
//   smallint, integer                     ntInteger, Size 4
//   bigint, oid                           ntInteger, Size 8
//   real, double precision                ntFloat
//   numeric(p,s), p <= 15, s <= 4         ntCurrency (a double: up to 15
//                                         significant digits read back as the
//                                         same decimal text)
//   numeric(p,s), p <= 15, s > 4          ntFloat, Length p, Decimals s
//   numeric(p,s), p > 15                  ntString of the exact decimal text
//   numeric without precision             ntMemo (the exact decimal text)
//   char(n), varchar(n)                   ntString, Length n, Size 4n + 1 (a
//                                         character takes up to 4 bytes)
//   text, char and varchar without (n)    ntMemo
//   bytea                                 ntBlob
//   date / time / timestamp, timestamptz  ntDate / ntTime / ntDateTime
//                                         (timestamptz in UTC)
//   anything else (uuid, json, arrays, intervals, ...)
//                                         ntMemo, the server's text form
//
// Nothing is truncated or rounded: a value the column's field type cannot
// hold exactly (a date before year 1 or "infinity", a float beyond the
// double's range) makes the fetch fail with a message naming the column.
//
// Host variables: ":name" (one variable per name, ignoring case) and "?" are
// written as the server's "$n" before the text is prepared; text that uses
// "$n" itself is prepared as it is and takes one value per "$n". String
// literals, quoted names, dollar-quoted strings, comments and "::" casts hold
// none. The types of the parameters are the server's, as the prepared
// statement describes them; a parameter whose type the server cannot
// determine from the text (":x IS NULL") is prepared as text. Values go as
// text, bytes to a bytea parameter as bytes.
//
// Cursor: the rows are read one at a time as the server sends them, so the
// first row arrives before the whole result was read, and kept compactly in
// the driver so that scrolling back re-reads them. RecordCount reads the
// rest of the rows when asked (never before). While rows are still arriving
// the connection carries nothing else: any other statement of the session
// first reads them into the store. Closing a cursor before its end reads and
// discards the rest.
//
// Rows are changed through UpdateRow, InsertRow and DeleteRow on the one
// table the select list reads from, identified by its primary key as fetched
// (every key column must be selected), or, for a table without primary key,
// by every column as fetched. An update writes only the changed columns and
// changes the row only while those still hold the values fetched, so another
// user's change is never overwritten; a change that would reach no row or
// more than one is undone and fails. The row written comes back through
// RETURNING (generated keys and defaults included).
//
// Public header: no engine type appears here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "LmrBase/LmrSQL.h"
#include "drivers/postgres/PostgresGeneration.h"

class TPostgresSession;
struct TPostgresCursor;
struct TPostgresCommand;
namespace lmrdrv {
struct TStoredValue;
}
using TPostgresValue = lmrdrv::TStoredValue;

class TPostgresSQL : public TLumraSQL {
public:
    explicit TPostgresSQL(host::TComponent* owner = nullptr);
    ~TPostgresSQL() override;

    // The linked session as the driver's session (raises like GetSession).
    TPostgresSession* PostgresSession() const;

    // Cursor placement for the dataset: before the first row, and after the
    // last row (reads to the end). SetToEnd is false after an error.
    void SetToBegin();
    bool SetToEnd();
    // Reads the rest of the rows still arriving into the store (the session
    // needs the connection for another statement). A failure stays with the
    // cursor and is reported when its rows are read.
    void DrainRows() noexcept;

    // The stored bytes of a memo or blob column in the row at the cursor; data
    // stays valid until the cursor moves. False when there is no current row
    // or no such column.
    bool GetStoredBytes(int32_t column, const char*& data, int64_t& size, std::string& scratch);
    // Size of that value in bytes, -1 when there is none.
    int64_t GetStoredSize(const std::string& column);
    // The stored value of a column in the row at the cursor, or null.
    const TPostgresValue* CurrentValue(int32_t column);

    // --- Driver contract ---------------------------------------------------------
    bool InternalPrepare(const std::string& sql) override;
    bool InternalPrepareOpen(const std::string& sql) override;
    bool InternalBindOpen(void* arg) override;
    bool InternalOpen(bool readOnly) override;
    void InternalClose() override;
    void InternalUnprepareOpen() override;
    bool InternalPrepareExecute(const std::string& sql) override;
    bool InternalBindExecute(host::TStrings* list) override;
    bool InternalExecute(host::TStrings* list) override;
    void InternalUnprepareExecute() override;
    int32_t InternalGetVariableLength(TLumraFieldTypes fieldType) override;
    int32_t InternalGetVariableExtType(TLumraFieldTypes fieldType) override;
    bool FetchFirst() override;
    bool FetchFirstForward() override;
    void InternalGetValue(char* buffer, int32_t position, int32_t size, TLumraFieldTypes fieldType,
                          TLumraBlobStream* stream, host::Variant& value) override;
    void InternalSetValue(char* buffer, int32_t position, int32_t size, TLumraFieldTypes fieldType,
                          const host::Variant& value, TLumraBlobStream* stream) override;
    bool FetchNext() override;
    bool FetchCurrent() override;
    bool FetchPrior() override;
    bool UpdateRow() override;
    bool InsertRow() override;
    bool DeleteRow() override;
    bool IsNull(char* indicators, int32_t column) override {
        return indicators == nullptr || column < 0 || column >= IndicatorSize() || indicators[column] != 0;
    }
    void SetNull(char* indicators, int32_t column, bool value) override {
        if (indicators != nullptr && column >= 0 && column < IndicatorSize())
            indicators[column] = value ? 1 : 0;
    }

protected:
    int32_t InternalGetRecordCount() override;

private:
    friend struct TPostgresStatementAccess;
    std::unique_ptr<TPostgresCursor> FCursor;
    std::unique_ptr<TPostgresCommand> FCommand;
};
