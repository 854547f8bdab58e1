// The PostgreSQL statement: preparing exactly one statement on the server,
// binding host variables as its parameters, executing under the session's
// transaction rules, converting values between Variants and the row format
// without changing them, and writing the row at the cursor back to its table.
#include "drivers/postgres/PostgresStatement.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "LmrBase/LmrBlobs.h"
#include "drivers/common/RowFormat.h"
#include "drivers/postgres/PostgresBlob.h"
#include "drivers/postgres/PostgresCursor.h"
#include "drivers/postgres/PostgresErrors.h"
#include "drivers/postgres/PostgresSession.h"
#include "host/SysUtils.h"

using lmrdrv::TStoredValue;

namespace {

// Slot size in bytes that InternalGetVariableLength gives a string host variable.
constexpr int32_t DefaultStringLength = 256;

// A slot as a stored value, as lmrdrv::SlotValue, but a time or date-time
// that holds microseconds (as one read from the server does) is written
// with them; the row format's text keeps milliseconds.
TStoredValue PostgresSlotValue(TLumraFieldTypes type, const char* p, int32_t size, std::string& text) {
    // The slot holds a double of days: the whole part is the day and the fraction is the time of
    // day. It is copied with memcpy, so the slot's alignment does not matter.
    if (type == ntTime || type == ntDateTime) {
        double d = 0;
        std::memcpy(&d, p, 8);
        // Non-finite values, and values outside this range of days, skip the microsecond path and
        // take the common conversion.
        if (std::isfinite(d) && std::fabs(d) < 3e6) {
            const double day = std::trunc(d);
            // The fraction is measured from the day toward zero; for a negative day, again is
            // rebuilt by subtracting. Example: micro 43200000001 (noon plus one microsecond) gives
            // second 43200 and "12:00:00.000001".
            const int64_t micro = std::llround(std::fabs(d - day) * 86400e6);
            const double again = day < 0 ? day - static_cast<double>(micro) / 86400e6
                                         : day + static_cast<double>(micro) / 86400e6;
            // Only a double that is exactly that microsecond (not a
            // millisecond value the double cannot carry closer) gets the digits.
            if (micro % 1000 != 0 && again == d) {
                const int64_t second = micro / 1000000;
                char clock[32];
                std::snprintf(clock, sizeof clock, "%02d:%02d:%02d.%06d", static_cast<int>(second / 3600),
                              static_cast<int>(second / 60 % 60), static_cast<int>(second % 60),
                              static_cast<int>(micro % 1000000));
                // The returned value points into text, so the caller's text must outlive the
                // value.
                text = type == ntTime ? std::string(clock) : host::DateToStr(day) + ' ' + clock;
                TStoredValue v;
                v.Tag = svText;
                v.Data = text.data();
                v.Bytes = text.size();
                return v;
            }
        }
    }
    // All other types, and times that are whole milliseconds, go through the common conversion.
    return lmrdrv::SlotValue(type, p, size, text);
}

// The value of variable `value` of defs as a stored value (text made for a
// date goes to `text`).
TStoredValue VariableValue(TLumraVariableDefs* defs, int32_t value, std::string& text) {
    // Offset and Size locate the variable's slot inside the defs' shared buffer.
    const TLumraFieldDef* def = defs->GetItem(value);
    return PostgresSlotValue(def->FieldType(), defs->Buffer() + def->Offset(), def->Size(), text);
}

// The double's shortest text that reads back as the same double.
std::string DoubleText(double d) {
    // The spellings the server's float input accepts for values that are not finite.
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
    char text[32];
    // to_chars without a precision writes the shortest form that reads back as the same double; 32
    // chars hold any such text.
    const auto r = std::to_chars(text, text + sizeof text, d);
    return std::string(text, r.ptr);
}

} // namespace

// Fills slot index of out. Text format (0) uses a zero-terminated string; binary format (1) uses
// explicit bytes and a length. A null Values entry sends SQL NULL. Storage owns the bytes and
// Values points into it, so Storage must not be resized afterwards without rebuilding the
// pointers.
bool PostgresParamValue(const TStoredValue& v, Oid type, TPostgresParams& out, size_t index,
                        std::string& why) {
    std::string& storage = out.Storage[index];
    out.Formats[index] = 0;
    out.Lengths[index] = 0;
    switch (v.Tag) {
    case svNull:
        out.Values[index] = nullptr;
        return true;
    case svInteger:
        storage = std::to_string(v.Int);
        break;
    case svFloat:
        storage = DoubleText(v.Float);
        break;
    case svBlob:
        // A parameter type of 0 (none given) also takes the bytes in binary form.
        if (type == pgoid::Bytea || type == 0) {
            // Bytes go as they are to a bytea parameter.
            storage.assign(v.Data != nullptr ? v.Data : "", v.Bytes);
            out.Formats[index] = 1;
            // Lengths are int in libpq, hence the cap at INT32_MAX.
            out.Lengths[index] = static_cast<int>(std::min<uint64_t>(v.Bytes, INT32_MAX));
            out.Values[index] = storage.data();
            return true;
        }
        // A blob for a parameter that is not bytea goes on as text, so it must not hold a zero
        // byte.
        [[fallthrough]];
    case svText:
        storage.assign(v.Data != nullptr ? v.Data : "", v.Bytes);
        // Text format ends at the first zero byte, so such a value is refused rather than sent cut
        // short.
        if (storage.find('\0') != std::string::npos) {
            why = "the value holds a zero byte, which the server's text does not carry";
            return false;
        }
        // Example: the text "ab" for a bytea parameter is sent as the two bytes a and b, not read
        // as bytea escape text.
        if (type == pgoid::Bytea) {
            // Text to a bytea parameter: its bytes, as bytes.
            out.Formats[index] = 1;
            out.Lengths[index] = static_cast<int>(storage.size());
        }
        break;
    // Any other tag is sent as NULL.
    default:
        out.Values[index] = nullptr;
        return true;
    }
    // c_str gives the terminated string the text format needs.
    out.Values[index] = storage.c_str();
    return true;
}

// When given equals parameters, variable p feeds $p+1. Otherwise each host variable is one
// occurrence of some $n. OccurrenceLeader gives the first variable with the same $n, and
// FirstOccurrence maps each parameter to its first variable.
bool PostgresBindVariables(TPostgresSession* session, TLumraVariableDefs* defs,
                           const TPostgresPrepared& prepared, TPostgresParams& out) {
    const int parameters = prepared.Parameters();
    const int32_t given = defs->GetCount();
    const lmrdrv::THostVariables& variables = prepared.Variables;
    // The count check runs before any vector is sized, so a wrong count returns with nothing
    // built.
    if (!lmrdrv::CheckVariableCount(session, variables, parameters, given, PostgresCodeRange)) return false;
    out.Storage.assign(static_cast<size_t>(parameters), std::string());
    out.Values.assign(static_cast<size_t>(parameters), nullptr);
    out.Lengths.assign(static_cast<size_t>(parameters), 0);
    out.Formats.assign(static_cast<size_t>(parameters), 0);
    // Example: "WHERE a = $1 OR b = $1" with two values has one parameter. Its second value must
    // be null or equal to the first.
    const bool perOccurrence = given != parameters;
    if (perOccurrence) {
        // A later value of a variable must be null or equal to its first: a
        // different one would be lost, so it is refused.
        for (int32_t k = 0; k < given; ++k) {
            const int32_t first = variables.OccurrenceLeader[static_cast<size_t>(k)];
            if (first == k) continue;
            std::string text, firstText;
            const TStoredValue later = VariableValue(defs, k, text);
            if (later.Tag == svNull || lmrdrv::SameValue(later, VariableValue(defs, first, firstText)))
                continue;
            session->SetLastError("Host variable $" +
                                      std::to_string(variables.Occurrence[static_cast<size_t>(k)]) +
                                      " is given two different values (values " + std::to_string(first + 1) +
                                      " and " + std::to_string(k + 1) +
                                      "); every occurrence takes the first one, so a later one must be equal "
                                      "or null",
                                  PostgresCodeMismatch);
            return false;
        }
    }
    for (int p = 0; p < parameters; ++p) {
        const int32_t source = perOccurrence ? variables.FirstOccurrence[static_cast<size_t>(p)] : p;
        // A parameter with no host variable keeps the NULL it got from the assign above.
        if (source < 0) continue;
        std::string text, why;
        const TStoredValue v = VariableValue(defs, source, text);
        // PostgresParamValue copies the bytes into out.Storage, so text, scoped to one pass, need
        // not outlive it.
        if (!PostgresParamValue(v, prepared.ParamTypes[static_cast<size_t>(p)], out, static_cast<size_t>(p),
                                why)) {
            session->SetLastError("Host variable " + std::to_string(source + 1) + " cannot be sent: " + why,
                                  PostgresCodeMismatch);
            return false;
        }
    }
    return true;
}

// ---- Construction --------------------------------------------------------------------

TPostgresSQL::TPostgresSQL(host::TComponent* owner) : TLumraSQL(owner) {}

// Each unprepare is guarded on its own, so a raise in one (such as the fallback of a freed
// library) neither skips the other nor leaves the destructor.
TPostgresSQL::~TPostgresSQL() {
    if (GetSessionObject() != nullptr) {
        try {
            UnprepareOpen();
        } catch (...) {
        }
        try {
            UnprepareExecute();
        } catch (...) {
        }
    }
    // A statement whose rows were still arriving leaves the connection free.
    if (auto* session = dynamic_cast<TPostgresSession*>(GetSessionObject());
        session != nullptr && session->Streaming() == this)
        session->SetStreaming(nullptr);
    // Cursor and command are freed only after both unprepares have run, because those use them.
    FCursor.reset();
    FCommand.reset();
}

// Raises when the statement has no session or one of another driver.
TPostgresSession* TPostgresSQL::PostgresSession() const {
    TLumraSession* session = GetSession();
    auto* postgres = dynamic_cast<TPostgresSession*>(session);
    if (postgres == nullptr) throw ELumraException(host::LoadResString(LUMRA_ERR_SESS_NIL), 0, 0);
    return postgres;
}

// Prepares once and sorts the statement by its description. With no result columns it is kept as
// the command and takes the execute side. With columns, its server statement is deallocated and
// the query side prepares its own.
bool TPostgresSQL::InternalPrepare(const std::string& sql) {
    TPostgresSession* session = PostgresSession();
    auto command = std::make_unique<TPostgresCommand>();
    TPostgresResultPtr describe;
    if (session->Conn() == nullptr) {
        session->SetLastError(host::LoadResString(LUMRA_ERR_SESS_INVALID_HANDLE), PostgresCodeMisuse);
        return false;
    }
    if (!PostgresPrepare(session, sql, command->Stmt, &describe)) return false;
    // Zero fields in the describe result means the statement returns no rows.
    if (PostgresApi().PQnfields(describe.get()) == 0) {
        FCommand = std::move(command);
        return TLumraSQL::InternalPrepareExecute(sql);
    }
    PostgresDeallocate(session, command->Stmt);
    return InternalPrepareOpen(sql);
}

bool TPostgresSQL::InternalBindOpen(void*) {
    if (!FCursor) return false;
    if (!lmrdrv::CheckVariableCount(PostgresSession(), FCursor->Stmt.Variables, FCursor->Stmt.Parameters(),
                                    CursorVariables()->GetCount(), PostgresCodeRange))
        return false;
    // The values are sent from the buffer at every open.
    CursorVariables()->SetBound(true);
    return true;
}

// ---- Non-query side ------------------------------------------------------------------

bool TPostgresSQL::InternalPrepareExecute(const std::string& sql) {
    TPostgresSession* session = PostgresSession();
    if (session->Conn() == nullptr) {
        session->SetLastError(host::LoadResString(LUMRA_ERR_SESS_INVALID_HANDLE), PostgresCodeMisuse);
        return false;
    }
    auto command = std::make_unique<TPostgresCommand>();
    TPostgresResultPtr describe;
    if (!PostgresPrepare(session, sql, command->Stmt, &describe)) return false;
    // A query is refused on the execute side, and its server statement is deallocated so it does
    // not stay allocated on the connection.
    if (PostgresApi().PQnfields(describe.get()) > 0) {
        PostgresDeallocate(session, command->Stmt);
        session->SetLastError(host::LoadResString(LUMRA_ERR_CURS_IS_QUERY), PostgresCodeMisuse);
        return false;
    }
    // The old command is replaced only after the new one has prepared, so a failed prepare leaves
    // the old one in place.
    if (FCommand) PostgresDeallocate(session, FCommand->Stmt);
    FCommand = std::move(command);
    return TLumraSQL::InternalPrepareExecute(sql);
}

bool TPostgresSQL::InternalBindExecute(host::TStrings*) {
    if (!FCommand) return false;
    if (!lmrdrv::CheckVariableCount(PostgresSession(), FCommand->Stmt.Variables, FCommand->Stmt.Parameters(),
                                    ExecuteVariables()->GetCount(), PostgresCodeRange))
        return false;
    ExecuteVariables()->SetBound(true);
    return true;
}

bool TPostgresSQL::InternalExecute(host::TStrings*) {
    if (!FCommand) return false;
    TPostgresSession* session = PostgresSession();
    TPostgresParams params;
    // Parameters are built before BeforeStatement, so a refused value fails without draining
    // another statement or opening a transaction.
    if (!PostgresBindVariables(session, ExecuteVariables(), FCommand->Stmt, params)) return false;
    if (!session->BeforeStatement(StatementSQL(), this)) return false;
    const TPostgresApi& api = PostgresApi();
    // The final 0 asks for text results; Formats chooses text or binary per parameter.
    TPostgresResultPtr res(api.PQexecPrepared(session->Conn(), FCommand->Stmt.Name.c_str(),
                                              FCommand->Stmt.Parameters(), params.Values.data(),
                                              params.Lengths.data(), params.Formats.data(), 0));
    const ExecStatusType status = res ? api.PQresultStatus(res.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY) {
        session->RecordError(res.get());
        return false;
    }
    // PQcmdTuples gives the count of the command tag ("UPDATE 3" gives "3") or an empty string,
    // which counts as 0 rows.
    const char* tuples = res ? api.PQcmdTuples(res.get()) : "";
    SetRowsProcessed(tuples != nullptr && *tuples != '\0' ? std::atoi(tuples) : 0);
    InternalAutoCommit();
    return true;
}

void TPostgresSQL::InternalUnprepareExecute() {
    // The server statement is deallocated before the base unprepare runs.
    if (FCommand) PostgresDeallocate(dynamic_cast<TPostgresSession*>(GetSessionObject()), FCommand->Stmt);
    FCommand.reset();
    TLumraSQL::InternalUnprepareExecute();
}

// Slot sizes in bytes of host variables. Date and time types take 8 bytes because they are held as
// doubles. Types not listed get 0.
int32_t TPostgresSQL::InternalGetVariableLength(TLumraFieldTypes fieldType) {
    switch (fieldType) {
    case ntString:
        return DefaultStringLength;
    case ntInteger:
        return 4;
    case ntBoolean:
        return 1;
    case ntFloat:
    case ntCurrency:
    case ntDate:
    case ntTime:
    case ntDateTime:
        return 8;
    case ntUnknown:
        return lmrdrv::UnknownVariableSize;
    default:
        return 0;
    }
}

// The parameter type each field type is sent as; 0 leaves the type to the server.
int32_t TPostgresSQL::InternalGetVariableExtType(TLumraFieldTypes fieldType) {
    switch (fieldType) {
    case ntInteger:
        return pgoid::Int8;
    case ntBoolean:
        return pgoid::Bool;
    case ntFloat:
        return pgoid::Float8;
    case ntCurrency:
        return pgoid::Numeric;
    case ntString:
    case ntMemo:
        return pgoid::Text;
    case ntDate:
        return pgoid::Date;
    case ntTime:
        return pgoid::Time;
    case ntDateTime:
        return pgoid::Timestamp;
    case ntBinary:
    case ntBlob:
        return pgoid::Bytea;
    default:
        return 0;
    }
}

// ---- Values -------------------------------------------------------------------------

void TPostgresSQL::InternalGetValue(char* buffer, int32_t position, int32_t size, TLumraFieldTypes fieldType,
                                    TLumraBlobStream* stream, host::Variant& value) {
    if (buffer == nullptr) return;
    // The row buffers hold memo and blob columns by reference only; a variable buffer holds them
    // in a slot.
    const bool rowBuffer = buffer == RowBuffer() || buffer == OldRowBuffer();
    if ((fieldType == ntMemo || fieldType == ntBlob) && rowBuffer) {
        // What was written through the stream is the current value only:
        // the old value is the row as fetched.
        if (stream != nullptr && stream->Modified() && buffer == RowBuffer()) {
            const char* data = stream->Buffer() != nullptr ? stream->Buffer() : "";
            value = fieldType == ntMemo
                        ? host::Variant(std::string(data, static_cast<size_t>(stream->BufferedSize())))
                        : lmrdrv::BytesVariant(data, static_cast<uint64_t>(stream->BufferedSize()));
            return;
        }
        // A column not found at this offset, or one without a current value, leaves value
        // unchanged.
        const int32_t column = PostgresColumnAtOffset(*this, position);
        TStoredValue v;
        if (column < 0 || !PostgresCurrentValue(*this, column, v)) return;
        lmrdrv::StoredToVariant(v, fieldType, false, value);
        return;
    }
    lmrdrv::SlotToVariant(fieldType, buffer + position, size, value);
}

namespace {

// The name of the column or host variable at `position` of `buffer`, for messages.
std::string SlotName(TPostgresSQL& sql, const char* buffer, int32_t position) {
    const bool rowBuffer = buffer == sql.RowBuffer() || buffer == sql.OldRowBuffer();
    TLumraFieldDefs* lists[] = {sql.FieldDefs(), sql.CursorVariables(), sql.ExecuteVariables()};
    for (TLumraFieldDefs* defs : lists) {
        // Field definitions are searched only for the row buffers, and a variable list only when
        // its own buffer is the one given.
        if (defs == sql.FieldDefs() ? !rowBuffer : static_cast<TLumraVariableDefs*>(defs)->Buffer() != buffer)
            continue;
        for (int32_t i = 0; i < defs->GetCount(); ++i)
            if (defs->GetItem(i)->Offset() == position)
                return defs == sql.FieldDefs() ? defs->GetItem(i)->Name()
                                               : "host variable " + std::to_string(i + 1);
    }
    // "?" when no slot starts at this position.
    return "?";
}

} // namespace

void TPostgresSQL::InternalSetValue(char* buffer, int32_t position, int32_t size, TLumraFieldTypes fieldType,
                                    const host::Variant& value, TLumraBlobStream* stream) {
    if (buffer == nullptr) return;
    char* p = buffer + position;
    const bool rowBuffer = buffer == RowBuffer() || buffer == OldRowBuffer();
    // fail raises, so code after a call to it does not run.
    auto fail = [&](const std::string& why) {
        RaiseLastError("Value for \"" + SlotName(*this, buffer, position) + "\" cannot be stored: " + why,
                       PostgresCodeMismatch);
    };
    try {
        // StoreSlotValue returns true when it stored the value in the slot; false leaves a memo or
        // blob column of the row to be handled here.
        if (lmrdrv::StoreSlotValue(p, size, fieldType, value, rowBuffer)) return;
        // A memo or blob column of the row: its value goes to its blob stream.
        const std::string bytes = lmrdrv::VariantBytes(value);
        TLumraBlobStream* target = stream;
        // With no stream given, the column whose slot starts at this offset supplies one by name.
        if (target == nullptr) {
            for (int32_t i = 0; i < FieldDefs()->GetCount(); ++i)
                if (FieldDefs()->GetItem(i)->Offset() == position)
                    target = BlobManager()->BlobByName(FieldDefs()->GetItem(i)->Name());
        }
        if (target == nullptr) fail("the column has no blob stream");
        if (bytes.size() > static_cast<size_t>(INT32_MAX)) fail("the value is larger than 2 GB");
        target->Truncate();
        if (!bytes.empty()) target->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
        const int32_t n = static_cast<int32_t>(bytes.size());
        // The slot keeps the byte count when it has room for 4 bytes.
        if (size >= 4) std::memcpy(p, &n, 4);
    } catch (const lmrdrv::EValueRefused& e) {
        fail(e.Why);
    } catch (const ELumraException&) {
        // A driver exception passes through with its own code; other host exceptions become the
        // mismatch message.
        throw;
    } catch (const host::Exception& e) {
        fail(e.what());
    }
}

// ---- Writing the row at the cursor -----------------------------------------------------

namespace {

enum class TEdit { Update, Insert, Delete };

// Checks in order that the cursor is open, that it is writable, that a table is known and, for
// update and delete, that key columns exist. Each failure raises. An insert needs only the table.
TPostgresCursor& EditableCursor(TPostgresSQL& sql, std::unique_ptr<TPostgresCursor>& cursor, TEdit edit) {
    if (!cursor || !sql.CursorOpen()) sql.RaiseLastError(host::LoadResString(LUMRA_ERR_CURS_NOT_OPENED), 0);
    if (sql.ReadOnly()) sql.RaiseLastError(host::LoadResString(LUMRA_ERR_CURS_READ_ONLY), 0);
    TPostgresCursor& c = *cursor;
    if (c.Table.empty() || (edit != TEdit::Insert && c.KeyColumns.empty()))
        sql.RaiseLastError(host::LoadResString(LUMRA_ERR_CURS_MISSING_ROWID), 0);
    return c;
}

// The value of column i in the edited row; blobs from their stream when
// written, else as stored.
TStoredValue EditedValue(TPostgresSQL& sql, int32_t i, std::string& text) {
    const TLumraFieldDef* def = sql.FieldDefs()->GetItem(i);
    // A null in the indicator buffer gives an empty value whatever the slot holds.
    if (sql.IsNull(sql.IndicatorBuffer(), i)) return {};
    if (def->FieldType() == ntMemo || def->FieldType() == ntBlob) {
        TLumraBlobStream* stream = sql.BlobManager()->BlobByName(def->Name());
        TStoredValue v;
        if (stream != nullptr && stream->Modified()) {
            v.Tag = def->FieldType() == ntMemo ? svText : svBlob;
            v.Data = stream->Buffer() != nullptr ? stream->Buffer() : "";
            v.Bytes = static_cast<uint64_t>(stream->BufferedSize());
            return v;
        }
        // A blob with no bytes written keeps its value as stored in the cursor.
        PostgresCurrentValue(sql, i, v);
        return v;
    }
    // text receives any microsecond text that PostgresSlotValue makes.
    return PostgresSlotValue(def->FieldType(), sql.RowBuffer() + def->Offset(), def->Size(), text);
}

// The value of column i as fetched: the row at the cursor as the server sent
// it (a timestamp to the microsecond, where the row format keeps
// milliseconds), so that the row is found by exactly its values.
TStoredValue FetchedValue(TPostgresSQL& sql, int32_t i, std::string& text) {
    const TLumraFieldDef* def = sql.FieldDefs()->GetItem(i);
    // Reads the old indicator buffer, that is, the row as fetched.
    if (sql.IsNull(sql.OldIndicatorBuffer(), i)) return {};
    TStoredValue v;
    // The cursor's stored value is preferred. Only non-blob columns without one fall back to the
    // old row buffer's slot; a memo or blob column returns what it got.
    if (PostgresCurrentValue(sql, i, v) && v.Tag != svNull) return v;
    if (def->FieldType() == ntMemo || def->FieldType() == ntBlob) return v;
    return PostgresSlotValue(def->FieldType(), sql.OldRowBuffer() + def->Offset(), def->Size(), text);
}

// A column compared with a value: typed where the type has an equality the
// value's text form reproduces, as text otherwise (json has no equality).
std::string Compared(const TPostgresCursor& c, int32_t i, int parameter) {
    // Example: a numeric column price as parameter 3 gives "price IS NOT DISTINCT FROM $3". A json
    // column doc gives "doc::text IS NOT DISTINCT FROM $3::text". IS NOT DISTINCT FROM lets NULL
    // match NULL, which = does not.
    const TPostgresColumn& column = c.Columns[static_cast<size_t>(i)];
    const std::string name = c.Origins[static_cast<size_t>(i)];
    const std::string mark = "$" + std::to_string(parameter);
    switch (column.Type) {
    case pgoid::Bool:
    case pgoid::Bytea:
    case pgoid::Name:
    case pgoid::Int8:
    case pgoid::Int2:
    case pgoid::Int4:
    case pgoid::Text:
    case pgoid::OidType:
    case pgoid::Float4:
    case pgoid::Float8:
    case pgoid::BpChar:
    case pgoid::VarChar:
    case pgoid::Date:
    case pgoid::Time:
    case pgoid::Timestamp:
    case pgoid::TimestampTz:
    case pgoid::Numeric:
        return name + " IS NOT DISTINCT FROM " + mark;
    default:
        return name + "::text IS NOT DISTINCT FROM " + mark + "::text";
    }
}

// The parameters of an edit, gathered as the text is written.
struct TEditParams {
    TPostgresParams Params;
    std::vector<std::string> Texts; // date text made for slot values
    // Grows all four vectors together, so index k is the same parameter in each.
    bool Add(const TStoredValue& v, Oid type, std::string& why) {
        const size_t k = Params.Values.size();
        Params.Storage.resize(k + 1);
        Params.Values.resize(k + 1);
        Params.Lengths.resize(k + 1);
        Params.Formats.resize(k + 1);
        // Storage moves as it grows: the pointers are made again at the end.
        return PostgresParamValue(v, type, Params, k, why);
    }
    // Rebuilds only the pointers that are not null, so NULL parameters stay null. It must run
    // after the last Add and before the vectors go to libpq.
    void Finish() {
        for (size_t k = 0; k < Params.Values.size(); ++k)
            if (Params.Values[k] != nullptr) Params.Values[k] = Params.Storage[k].data();
    }
    int Count() const { return static_cast<int>(Params.Values.size()); }
};

// Runs an edit that must change exactly one row, inside a savepoint (in a
// unit of work) or a transaction of its own, undone when it changes no row or
// more than one. The RETURNING row comes back in `returned`.
bool RunEdit(TPostgresSQL& sql, const std::string& text, TEditParams& params, const char* what,
             TPostgresResultPtr& returned) {
    TPostgresSession* session = sql.PostgresSession();
    // The cursor's own rows still arriving are read first, as any other's.
    if (!session->BeforeStatement(text, nullptr)) return false;
    const TPostgresApi& api = PostgresApi();
    PGconn* conn = session->Conn();
    // When a transaction is already open, a savepoint is used, so undoing the edit keeps the rest
    // of the unit of work. When the server is idle, the edit gets its own BEGIN and COMMIT.
    const bool nested = api.PQtransactionStatus(conn) != PQTRANS_IDLE;
    if (!session->RunCommand(nested ? "SAVEPOINT lmr_edit" : "BEGIN")) return false;
    // undo keeps the error that caused it, which the rollback commands would otherwise overwrite.
    // On a lost connection nothing is sent.
    auto undo = [&] {
        const std::string msg = session->LastError();
        const int32_t code = session->LastErrorCode();
        if (!session->ConnectionLost()) {
            if (nested) {
                session->RunCommand("ROLLBACK TO SAVEPOINT lmr_edit");
                session->RunCommand("RELEASE SAVEPOINT lmr_edit");
            } else {
                session->RunCommand("ROLLBACK");
            }
        }
        session->SetLastError(msg, code);
        return false;
    };
    // Storage may have moved during the Adds, so the pointers are rebuilt just before the call.
    params.Finish();
    // A null type array lets the server infer each parameter's type; the final 0 asks for text
    // results.
    TPostgresResultPtr res(api.PQexecParams(conn, text.c_str(), params.Count(), nullptr,
                                            params.Params.Values.data(), params.Params.Lengths.data(),
                                            params.Params.Formats.data(), 0));
    const ExecStatusType status = res ? api.PQresultStatus(res.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        session->RecordError(res.get());
        return undo();
    }
    // Example: "UPDATE 1" passes. "DELETE 0" means the WHERE no longer matches, because the row
    // changed or is gone. A count of 2 means the compared columns do not single out one row.
    const char* tuples = api.PQcmdTuples(res.get());
    const int changed = tuples != nullptr ? std::atoi(tuples) : 0;
    if (changed != 1) {
        session->SetLastError(
            changed == 0 ? std::string("The row to ") + what +
                               " no longer exists, or another user changed it since it was read; nothing was "
                               "changed"
                         : std::string("The ") + what + " would change " + std::to_string(changed) +
                               " rows, which the row read does not tell apart; nothing was changed",
            changed == 0 ? PostgresCodeNoRow : PostgresCodeManyRows);
        return undo();
    }
    // A failed COMMIT of the edit's own transaction leaves nothing to undo. A failed RELEASE still
    // rolls back to the savepoint.
    if (!session->RunCommand(nested ? "RELEASE SAVEPOINT lmr_edit" : "COMMIT"))
        return nested ? undo() : false;
    sql.SetRowsProcessed(1);
    returned = std::move(res);
    return true;
}

// "RETURNING a, b, ..." of the columns the cursor reads from its table.
std::string Returning(const TPostgresCursor& c) {
    // Lists only columns that come from the table; with none there is no RETURNING clause.
    std::string list;
    for (const std::string& origin : c.Origins)
        if (!origin.empty()) list += (list.empty() ? "" : ", ") + origin;
    return list.empty() ? std::string() : " RETURNING " + list;
}

// The WHERE clause of the row as fetched; false (reason in why) when a value
// cannot be sent.
bool KeyCondition(TPostgresSQL& sql, const TPostgresCursor& c, TEditParams& params, std::string& where,
                  std::string& why) {
    // Each key column's fetched value becomes the next parameter, so Count after Add is its
    // number. Example: keys id then code give "id IS NOT DISTINCT FROM $1 AND code IS NOT DISTINCT
    // FROM $2".
    for (int32_t k : c.KeyColumns) {
        std::string text;
        const TStoredValue v = FetchedValue(sql, k, text);
        if (!params.Add(v, c.Columns[static_cast<size_t>(k)].Type, why)) return false;
        where += (where.empty() ? "" : " AND ") + Compared(c, k, params.Count());
    }
    return true;
}

// The RETURNING row's values as the cursor's row (columns not from the table
// keep their value), written into the store at `row` and made current.
bool TakeReturnedRow(TPostgresSQL& sql, TPostgresCursor& c, const PGresult* res, int64_t row) {
    // The RETURNING fields come in the order of Origins, so field advances only for columns that
    // have an origin; the others take the edited value.
    const TPostgresApi& api = PostgresApi();
    std::vector<uint8_t> encoded;
    int field = 0;
    for (int32_t i = 0; i < sql.FieldDefs()->GetCount(); ++i) {
        TStoredValue v;
        std::string text;
        if (!c.Origins[static_cast<size_t>(i)].empty()) {
            if (api.PQgetisnull(res, 0, field) == 0)
                PostgresReadValue(c, i, api.PQgetvalue(res, 0, field), api.PQgetlength(res, 0, field), v);
            ++field;
        } else {
            v = EditedValue(sql, i, text);
        }
        lmrdrv::TRowStore::Encode(encoded, v);
    }
    // The store holds rows from FirstKept on, so row - FirstKept is the row's index in it.
    c.Rows.Replace(static_cast<size_t>(row - c.FirstKept), encoded);
    return PostgresLoadRow(sql, c, row);
}

// Writes the RETURNING row of an insert into the row buffer (generated keys
// and defaults); a value that does not fit leaves its column as it was.
void TakeInsertedValues(TPostgresSQL& sql, TPostgresCursor& c, const PGresult* res) {
    const TPostgresApi& api = PostgresApi();
    int field = 0;
    std::string why;
    std::vector<char> slot;
    for (int32_t i = 0; i < sql.FieldDefs()->GetCount(); ++i) {
        // field advances for every column with an origin, even for blobs skipped below, to stay in
        // line with the RETURNING list.
        if (c.Origins[static_cast<size_t>(i)].empty()) continue;
        const int f = field++;
        const TLumraFieldDef* def = sql.FieldDefs()->GetItem(i);
        if (def->FieldType() == ntMemo || def->FieldType() == ntBlob) continue;
        if (api.PQgetisnull(res, 0, f) != 0) {
            sql.SetNull(sql.IndicatorBuffer(), i, true);
            continue;
        }
        TStoredValue v;
        PostgresReadValue(c, i, api.PQgetvalue(res, 0, f), api.PQgetlength(res, 0, f), v);
        slot.assign(static_cast<size_t>(def->Size()), 0);
        // Each value is converted into a scratch slot first, so one that does not fit leaves the
        // row buffer untouched.
        if (!PostgresToRowFormat(def, v, slot.data(), why)) continue;
        std::memcpy(sql.RowBuffer() + def->Offset(), slot.data(), slot.size());
        sql.SetNull(sql.IndicatorBuffer(), i, false);
    }
}

} // namespace

// Only dirty columns from the table are written; with none, it returns true without a round trip.
bool TPostgresSQL::UpdateRow() {
    TPostgresCursor& c = EditableCursor(*this, FCursor, TEdit::Update);
    std::vector<int32_t> columns;
    for (int32_t i = 0; i < FieldDefs()->GetCount(); ++i)
        if (!c.Origins[static_cast<size_t>(i)].empty() && IsFieldDirty(host::Variant(i)))
            columns.push_back(i);
    if (columns.empty()) return true;
    TEditParams params;
    std::string why;
    std::string text = "UPDATE " + c.Table + " SET ";
    // Parameters are numbered in the order of Add: the SET values first, then the key conditions,
    // then the values as read. Example: "UPDATE t SET price = $1 WHERE id IS NOT DISTINCT FROM $2
    // AND price IS NOT DISTINCT FROM $3".
    for (size_t k = 0; k < columns.size(); ++k) {
        std::string scratch;
        if (!params.Add(EditedValue(*this, columns[k], scratch),
                        c.Columns[static_cast<size_t>(columns[k])].Type, why))
            RaiseLastError("Value for \"" + FieldDefs()->GetItem(columns[k])->Name() +
                               "\" cannot be sent: " + why,
                           PostgresCodeMismatch);
        text += (k > 0 ? ", " : "") + c.Origins[static_cast<size_t>(columns[k])] + " = $" +
                std::to_string(params.Count());
    }
    std::string where;
    if (!KeyCondition(*this, c, params, where, why))
        RaiseLastError("The row cannot be found: " + why, PostgresCodeMismatch);
    // Another user's change to a column written here is never overwritten:
    // the row is changed only while those columns hold what was read.
    for (int32_t i : columns) {
        // Key columns were already compared by KeyCondition.
        if (std::find(c.KeyColumns.begin(), c.KeyColumns.end(), i) != c.KeyColumns.end()) continue;
        std::string scratch;
        if (!params.Add(FetchedValue(*this, i, scratch), c.Columns[static_cast<size_t>(i)].Type, why))
            RaiseLastError("The row cannot be found: " + why, PostgresCodeMismatch);
        where += " AND " + Compared(c, i, params.Count());
    }
    text += " WHERE " + where + Returning(c);
    TPostgresResultPtr returned;
    if (!RunEdit(*this, text, params, "update", returned)) return false;
    // The RETURNING row replaces the stored row only when the cursor position lies inside the kept
    // rows and the statement returned fields.
    const int64_t row = RecNo();
    if (row >= c.FirstKept && row - c.FirstKept < static_cast<int64_t>(c.Rows.Count()) &&
        PostgresApi().PQnfields(returned.get()) > 0)
        TakeReturnedRow(*this, c, returned.get(), row);
    // After success, the edited row becomes the row as fetched, so a second update compares
    // against the new values; the written blob streams are dropped.
    std::memcpy(OldRowBuffer(), RowBuffer(), static_cast<size_t>(RecordSize()));
    std::memcpy(OldIndicatorBuffer(), IndicatorBuffer(), static_cast<size_t>(IndicatorSize()));
    BlobManager()->ClearBlobs();
    return true;
}

bool TPostgresSQL::InsertRow() {
    TPostgresCursor& c = EditableCursor(*this, FCursor, TEdit::Insert);
    TEditParams params;
    std::string why, names, marks;
    for (int32_t i = 0; i < FieldDefs()->GetCount(); ++i) {
        // Columns that are null or not from the table are left out, so the server fills in their
        // defaults.
        if (c.Origins[static_cast<size_t>(i)].empty() || IsNull(IndicatorBuffer(), i)) continue;
        const TLumraFieldDef* def = FieldDefs()->GetItem(i);
        // A blob takes part only with bytes written for the new row.
        if ((def->FieldType() == ntMemo || def->FieldType() == ntBlob) &&
            !BlobManager()->BlobByName(def->Name())->Modified())
            continue;
        std::string scratch;
        if (!params.Add(EditedValue(*this, i, scratch), c.Columns[static_cast<size_t>(i)].Type, why))
            RaiseLastError("Value for \"" + def->Name() + "\" cannot be sent: " + why, PostgresCodeMismatch);
        names += (names.empty() ? "" : ", ") + c.Origins[static_cast<size_t>(i)];
        marks += (marks.empty() ? "$" : ", $") + std::to_string(params.Count());
    }
    std::string text = "INSERT INTO " + c.Table;
    // With no column to send, the row is inserted from defaults alone.
    text += names.empty() ? " DEFAULT VALUES" : " (" + names + ") VALUES (" + marks + ")";
    text += Returning(c);
    TPostgresResultPtr returned;
    if (!RunEdit(*this, text, params, "insert", returned)) return false;
    // Generated keys and defaults go back into the row.
    if (PostgresApi().PQnfields(returned.get()) > 0) TakeInsertedValues(*this, c, returned.get());
    return true;
}

bool TPostgresSQL::DeleteRow() {
    // A delete needs no RETURNING; the cursor's stored rows are not changed here.
    TPostgresCursor& c = EditableCursor(*this, FCursor, TEdit::Delete);
    TEditParams params;
    std::string where, why;
    if (!KeyCondition(*this, c, params, where, why))
        RaiseLastError("The row cannot be found: " + why, PostgresCodeMismatch);
    TPostgresResultPtr returned;
    return RunEdit(*this, "DELETE FROM " + c.Table + " WHERE " + where, params, "delete", returned);
}
