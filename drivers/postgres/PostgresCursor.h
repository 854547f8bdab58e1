// Internal state of the PostgreSQL driver's statement: the server-side
// prepared statements of the cursor and the non-query side, the store of
// rows already read, the description of the table and key the cursor writes
// through, and the helpers the statement's files share. Never included by a
// public header.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "drivers/common/HostVariables.h"
#include "drivers/common/RowStore.h"
#include "drivers/postgres/PostgresLoader.h"
#include "drivers/postgres/PostgresStatement.h"

class TPostgresSession;

using TPostgresResultPtr = std::unique_ptr<PGresult, TPostgresResultClearer>;
using lmrdrv::svBlob;
using lmrdrv::svFloat;
using lmrdrv::svInteger;
using lmrdrv::svNull;
using lmrdrv::svText;

// Type OIDs of the server's built-in types the driver reads.
namespace pgoid {
inline constexpr Oid Bool = 16, Bytea = 17, Name = 19, Int8 = 20, Int2 = 21, Int4 = 23, Text = 25,
                     OidType = 26, Float4 = 700, Float8 = 701, BpChar = 1042, VarChar = 1043, Date = 1082,
                     Time = 1083, Timestamp = 1114, TimestampTz = 1184, Numeric = 1700;
}

// How a column's text form becomes a stored value.
enum class TPostgresReading : uint8_t { Text, Integer, Float, Float4, Boolean, Bytes, InstantUtc };

// A server-side prepared statement: its name, the text as prepared (host
// variables written as "$n"), its parameters' types, and where the values of
// the statement's host variables go.
struct TPostgresPrepared {
    std::string Name;
    std::string Text;
    std::vector<Oid> ParamTypes;
    lmrdrv::THostVariables Variables;
    int Parameters() const noexcept { return static_cast<int>(ParamTypes.size()); }
};

struct TPostgresColumn {
    Oid Type = 0;
    int Mod = -1;
    Oid Table = 0;
    int TableColumn = 0;
    TPostgresReading Reading = TPostgresReading::Text;
};

struct TPostgresCursor {
    TPostgresPrepared Stmt;
    std::string SqlText; // the SQL text as given
    bool Writes = false; // the statement changes data (INSERT ... RETURNING and the like)
    std::vector<TPostgresColumn> Columns;
    std::string Table;                // the quoted table rows are written to; empty when none
    std::vector<std::string> Origins; // per column: its quoted column in Table, or empty
    std::vector<int32_t> KeyColumns;  // the columns that identify a row
    bool KeyIsEveryColumn = false;    // the table has no primary key
    lmrdrv::TRowStore Rows;
    bool Streaming = false;   // rows are still arriving on the connection
    bool Done = false;        // the server sent its last row
    bool ForwardOnly = false; // rows are not kept (FetchFirstForward)
    int64_t FirstKept = 0;    // row number of Rows.Row(0)
    bool Failed = false;      // reading failed: reading past the kept rows reports it again
    std::string FailedMessage;
    int32_t FailedCode = 0;
    // The values of the row made current, decoded once.
    const uint8_t* LoadedRow = nullptr;
    std::vector<lmrdrv::TStoredValue> Current;
    std::vector<lmrdrv::TStoredValue> NextCurrent;
    std::vector<char> LoadScratch;
    lmrdrv::TStoredValue Decoded;
    std::vector<std::string> Bytes; // per column: decoded bytea of the row being stored
    // (offset in the row format, column) sorted by offset.
    std::vector<std::pair<int32_t, int32_t>> ColumnByOffset;
};

struct TPostgresCommand {
    TPostgresPrepared Stmt;
};

struct TPostgresStatementAccess {
    static std::unique_ptr<TPostgresCursor>& CursorPtr(TPostgresSQL& sql) { return sql.FCursor; }
};

// The text of sql with ":name" and "?" host variables written as "$n", and
// the map of its occurrences (see PostgresStatement.h); `parameters` is the
// number of "$n" the text then takes.
void PostgresRewriteHostVariables(const std::string& sql, std::string& text,
                                  lmrdrv::THostVariables& variables, int& parameters);
// The host variables as written in sql, in text order (":name", "?", "$2").
std::vector<std::string> PostgresHostVariableTexts(const std::string& sql);

// Prepares sql on the server under a new name and describes it; the
// parameter types are the server's (text where it cannot tell). A failure
// inside a transaction leaves the transaction as it was. False with the error
// recorded. describe: the description, kept for the cursor's columns.
bool PostgresPrepare(TPostgresSession* session, const std::string& sql, TPostgresPrepared& out,
                     TPostgresResultPtr* describe);
// Frees a prepared statement on the server (nothing when the connection is
// gone); keeps the session's last error.
void PostgresDeallocate(TPostgresSession* session, TPostgresPrepared& prepared) noexcept;

// The values of a variable list as parameters of prepared: text (or bytes)
// in `storage`, pointed to by values. False with the error recorded when
// the counts fit neither way or values of one variable differ.
struct TPostgresParams {
    std::vector<std::string> Storage;
    std::vector<const char*> Values;
    std::vector<int> Lengths;
    std::vector<int> Formats;
};
bool PostgresBindVariables(TPostgresSession* session, TLumraVariableDefs* defs,
                           const TPostgresPrepared& prepared, TPostgresParams& out);
// One stored value as a parameter of type `type`; false (reason in why) for
// text holding a zero byte, which the server's text form cannot carry.
bool PostgresParamValue(const lmrdrv::TStoredValue& v, Oid type, TPostgresParams& out, size_t index,
                        std::string& why);

// Fills in the cursor's table, origins and key columns after it was prepared.
// False with the error recorded on a server error.
bool PostgresDescribeKeys(TPostgresSQL& sql, TPostgresCursor& cursor, const PGresult* describe);
// Double-quoted SQL identifier.
std::string PostgresQuoteName(const std::string& name);

// One column's text form (as the server sends it) as a stored value.
void PostgresReadValue(TPostgresCursor& c, int column, const char* text, int length, lmrdrv::TStoredValue& v);
// Makes kept row `row` current in the statement's buffers; false with the
// error recorded when a value does not fit its column.
bool PostgresLoadRow(TPostgresSQL& sql, TPostgresCursor& c, int64_t row);
// A stored value into its row-format slot, as lmrdrv::ToRowFormat, but a
// time or timestamp keeps the microseconds the server writes (false, reason
// in why, when the date-time double cannot carry them at that date).
bool PostgresToRowFormat(const TLumraFieldDef* def, const lmrdrv::TStoredValue& v, char* slot,
                         std::string& why);
// The stored value of column in the row at the cursor; false when none.
bool PostgresCurrentValue(TPostgresSQL& sql, int32_t column, lmrdrv::TStoredValue& value);
// The column whose value sits at offset in the row format; -1 when none.
int32_t PostgresColumnAtOffset(TPostgresSQL& sql, int32_t offset);
// A stored value as bytes: text and bytes in place, a number rendered into scratch.
void PostgresStoredBytes(const lmrdrv::TStoredValue& value, const char*& data, int64_t& size,
                         std::string& scratch);
