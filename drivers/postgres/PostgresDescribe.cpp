// Preparing and describing PostgreSQL statements: server-side prepared
// statements with the server's parameter types, the field type of each
// result column, and the table and key a cursor writes through.
#include <atomic>
#include <charconv>

#include "drivers/postgres/PostgresCursor.h"
#include "drivers/postgres/PostgresErrors.h"
#include "drivers/postgres/PostgresSession.h"
#include "host/SysUtils.h"

namespace {

// Shared by every session and thread: each prepare takes the next number, so server-side names
// ("lmr_1", "lmr_2", …) never repeat within the process, even on one connection.
std::atomic<uint64_t> GStatementNumber{0};

// Runs a catalogue query with one text parameter; null with the error recorded.
TPostgresResultPtr CatalogueQuery(TPostgresSession* session, const char* sql, const std::string& parameter) {
    const TPostgresApi& api = PostgresApi();
    const char* values[] = {parameter.c_str()};
    // With no parameter types the server infers the one parameter's type from the query (the
    // queries cast it, as "$1::oid"); the result comes back in text form.
    TPostgresResultPtr res(api.PQexecParams(session->Conn(), sql, 1, nullptr, values, nullptr, nullptr, 0));
    if (!res || api.PQresultStatus(res.get()) != PGRES_TUPLES_OK) {
        session->RecordError(res.get());
        return nullptr;
    }
    return res;
}

// How one result column is laid out in the row format and read: the field type, its slot size in
// bytes, the declared length and decimals, and the reading that turns its text into a stored
// value. The defaults describe a text memo.
struct TColumnType {
    TLumraFieldTypes FieldType = ntMemo;
    int32_t Size = 4;
    int32_t Length = 0;
    int32_t Decimals = 0;
    TPostgresReading Reading = TPostgresReading::Text;
};

// Picks the layout from the column's type OID and type modifier. Any type not listed, including
// arrays and JSON, is kept whole as a text memo.
TColumnType MapType(Oid type, int mod) {
    using R = TPostgresReading;
    switch (type) {
    case pgoid::Bool:
        return {ntBoolean, 1, 0, 0, R::Boolean};
    case pgoid::Int2:
    case pgoid::Int4:
        return {ntInteger, 4, 0, 0, R::Integer};
    // bigint and oid both get an 8-byte integer slot; int2 and int4 share the 4-byte one.
    case pgoid::Int8:
    case pgoid::OidType:
        return {ntInteger, 8, 0, 0, R::Integer};
    case pgoid::Float4:
        return {ntFloat, 8, 0, 0, R::Float4};
    case pgoid::Float8:
        return {ntFloat, 8, 0, 0, R::Float};
    case pgoid::Numeric: {
        // An unconstrained numeric has modifier -1, so it stays text. Otherwise the modifier is
        // ((precision << 16) | scale) + 4: numeric(10,2) gives 655366, so precision 10 and scale
        // 2. That yields an 8-byte currency. numeric(20,5) has more than 15 digits, so it becomes
        // a 24-byte string of length 23, read as text.
        if (mod < 4) return {ntMemo, 4, 0, 0, R::Text};
        const int precision = ((mod - 4) >> 16) & 0xFFFF;
        const int scale = (mod - 4) & 0xFFFF;
        if (precision > 15) return {ntString, precision + 4, precision + 3, scale, R::Text};
        return {scale <= 4 ? ntCurrency : ntFloat, 8, precision, scale, R::Float};
    }
    case pgoid::BpChar:
    case pgoid::VarChar:
        // For char(n) and varchar(n) the modifier is n + 4: varchar(10) has 14, giving length 10
        // and a 41-byte slot. Without a length it is a memo.
        if (mod > 4) return {ntString, 4 * (mod - 4) + 1, mod - 4, 0, R::Text};
        return {ntMemo, 4, 0, 0, R::Text};
    case pgoid::Bytea:
        return {ntBlob, 4, 0, 0, R::Bytes};
    case pgoid::Date:
        return {ntDate, 8, 0, 0, R::Text};
    case pgoid::Time:
        return {ntTime, 8, 0, 0, R::Text};
    case pgoid::Timestamp:
        return {ntDateTime, 8, 0, 0, R::Text};
    case pgoid::TimestampTz:
        // timestamp with time zone shares the date-time field but is read as an instant in UTC;
        // plain timestamp keeps its text reading.
        return {ntDateTime, 8, 0, 0, R::InstantUtc};
    default:
        return {ntMemo, 4, 0, 0, R::Text};
    }
}

// True for SQL whose first word makes it change data even when it returns rows.
bool WritesData(const std::string& sql) {
    size_t i = 0;
    for (;;) {
        while (i < sql.size() && (std::isspace(static_cast<unsigned char>(sql[i])) || sql[i] == '('))
            ++i;
        if (sql.compare(i, 2, "--") == 0) {
            i = sql.find('\n', i);
            if (i == std::string::npos) return false;
        } else if (sql.compare(i, 2, "/*") == 0) {
            i = sql.find("*/", i);
            if (i == std::string::npos) return false;
            i += 2;
        } else {
            break;
        }
    }
    // Only letters make the word, so text starting with a digit or symbol gives an empty word that
    // matches nothing.
    size_t k = i;
    while (k < sql.size() && std::isalpha(static_cast<unsigned char>(sql[k])))
        ++k;
    const std::string first = sql.substr(i, k - i);
    for (const char* w : {"INSERT", "UPDATE", "DELETE", "MERGE", "COPY", "CALL"})
        if (host::SameText(first, w)) return true;
    if (!host::SameText(first, "WITH")) return false;
    // A data-modifying WITH names its change as a word of its own.
    const std::string upper = host::AnsiUpperCase(sql);
    for (const char* w : {"INSERT", "UPDATE", "DELETE", "MERGE"}) {
        // Every occurrence of each word is tested for letters or digits on either side. In "WITH d
        // AS (DELETE FROM t RETURNING *) SELECT * FROM d" DELETE stands alone and counts, while
        // the UPDATE inside "UPDATED" does not.
        for (size_t at = upper.find(w); at != std::string::npos; at = upper.find(w, at + 1)) {
            const size_t end = at + std::char_traits<char>::length(w);
            const bool before = at == 0 || !std::isalnum(static_cast<unsigned char>(upper[at - 1]));
            const bool after = end >= upper.size() || !std::isalnum(static_cast<unsigned char>(upper[end]));
            if (before && after) return true;
        }
    }
    return false;
}

// True when sql holds nothing but blanks, semicolons and comments.
bool HoldsNoStatement(const std::string& sql) {
    size_t i = 0;
    while (i < sql.size()) {
        if (std::isspace(static_cast<unsigned char>(sql[i])) || sql[i] == ';') {
            ++i;
        } else if (sql.compare(i, 2, "--") == 0) {
            i = sql.find('\n', i);
            if (i == std::string::npos) return true;
        } else if (sql.compare(i, 2, "/*") == 0) {
            int depth = 0;
            while (i < sql.size()) {
                if (sql.compare(i, 2, "/*") == 0) {
                    ++depth;
                    i += 2;
                } else if (sql.compare(i, 2, "*/") == 0) {
                    i += 2;
                    if (--depth == 0) break;
                } else {
                    ++i;
                }
            }
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

std::string PostgresQuoteName(const std::string& name) {
    // Embedded double quotes are doubled: a"b becomes "a""b".
    std::string quoted = "\"";
    for (char c : name) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

// In order: rewrite host variables, reject empty or zero-byte text before any server traffic, run
// the session's pre-statement step, then prepare under a savepoint, describe, and release. On
// success out holds the name, the "$n" text and the server's parameter types.
bool PostgresPrepare(TPostgresSession* session, const std::string& sql, TPostgresPrepared& out,
                     TPostgresResultPtr* describe) {
    const TPostgresApi& api = PostgresApi();
    int parameters = 0;
    PostgresRewriteHostVariables(sql, out.Text, out.Variables, parameters);
    out.ParamTypes.clear();
    if (HoldsNoStatement(out.Text)) {
        session->SetLastError("The SQL text holds no statement", PostgresCodeMisuse);
        return false;
    }
    // The text goes to the server as a C string, so a zero byte would silently cut it short.
    if (out.Text.find('\0') != std::string::npos) {
        session->SetLastError("The SQL text holds a zero byte", PostgresCodeMismatch);
        return false;
    }
    if (!session->BeforeStatement(sql, nullptr)) return false;
    PGconn* conn = session->Conn();
    out.Name = "lmr_" + std::to_string(++GStatementNumber);
    // Inside a transaction a failed prepare would abort it: a savepoint keeps
    // the transaction as it was.
    const bool guarded = api.PQtransactionStatus(conn) == PQTRANS_INTRANS;
    if (guarded && !session->RunCommand("SAVEPOINT lmr_prepare")) return false;
    // Used on every failure after the savepoint. The prepare's error is saved and then restored,
    // so the rollback and release commands cannot replace it. On a lost connection no command is
    // sent.
    auto fail = [&](const PGresult* res) {
        session->RecordError(res);
        if (guarded && !session->ConnectionLost()) {
            const std::string msg = session->LastError();
            const int32_t code = session->LastErrorCode();
            session->RunCommand("ROLLBACK TO SAVEPOINT lmr_prepare");
            session->RunCommand("RELEASE SAVEPOINT lmr_prepare");
            session->SetLastError(msg, code);
        }
        return false;
    };
    // Zero means the server infers that parameter's type. Each retry fills in one slot.
    std::vector<Oid> types(static_cast<size_t>(parameters), 0);
    for (int attempt = 0;; ++attempt) {
        TPostgresResultPtr res(api.PQprepare(conn, out.Name.c_str(), out.Text.c_str(), parameters,
                                             types.empty() ? nullptr : types.data()));
        if (res && api.PQresultStatus(res.get()) == PGRES_COMMAND_OK) break;
        // A parameter whose type the text does not tell (":x IS NULL",
        // "SELECT :x") is taken as text, the server's type for a literal.
        // The server says so as an indeterminate type, or as an ambiguous
        // parameter when a variable used twice got a type at one place and
        // none at another (":x IS NULL OR :x = 'q'"); each such parameter is
        // declared once, so there are at most as many retries as parameters.
        const std::string message = PostgresResultMessage(res.get(), conn);
        const std::string state = PostgresResultState(res.get());
        const size_t dollar = message.find('$');
        int number = 0;
        // 42P18 (indeterminate datatype) and 42P08 (ambiguous parameter) carry "$n" in the
        // message. With "$1 IS NULL", $1 is reported, so types[0] becomes text and the prepare
        // runs again.
        if ((state == "42P18" || state == "42P08") && dollar != std::string::npos && attempt <= parameters) {
            std::from_chars(message.data() + dollar + 1, message.data() + message.size(), number);
        }
        // No readable number, a number out of range, or a parameter already given text ends the
        // loop with that failure, so a repeated complaint cannot loop forever.
        if (number < 1 || number > parameters || types[static_cast<size_t>(number - 1)] != 0)
            return fail(res.get());
        types[static_cast<size_t>(number - 1)] = pgoid::Text;
        // The failed prepare aborted the transaction. Rolling back to the savepoint makes it
        // usable for the retry, and the savepoint stays defined for later use.
        if (guarded && (!session->RunCommand("ROLLBACK TO SAVEPOINT lmr_prepare"))) return fail(nullptr);
    }
    // The description gives the final parameter types and the result columns the cursor reads.
    TPostgresResultPtr desc(api.PQdescribePrepared(conn, out.Name.c_str()));
    if (!desc || api.PQresultStatus(desc.get()) != PGRES_COMMAND_OK) {
        fail(desc.get());
        // The statement now exists on the server, so it is freed as well as the error being
        // recorded.
        PostgresDeallocate(session, out);
        return false;
    }
    const int n = api.PQnparams(desc.get());
    out.ParamTypes.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        out.ParamTypes[static_cast<size_t>(i)] = api.PQparamtype(desc.get(), i);
    if (guarded && !session->RunCommand("RELEASE SAVEPOINT lmr_prepare")) {
        PostgresDeallocate(session, out);
        return false;
    }
    // The description is handed over only on success; on failure the caller's pointer stays
    // untouched.
    if (describe != nullptr) *describe = std::move(desc);
    return true;
}

void PostgresDeallocate(TPostgresSession* session, TPostgresPrepared& prepared) noexcept {
    if (prepared.Name.empty()) return;
    // The name is cleared first, so a second call on the same statement does nothing.
    const std::string name = std::exchange(prepared.Name, std::string());
    try {
        if (session == nullptr || session->Conn() == nullptr || session->ConnectionLost()) return;
        const TPostgresApi& api = PostgresApi();
        // Any rows still streaming are finished first, so the connection can take the DEALLOCATE
        // command.
        session->FinishStreaming(nullptr);
        if (api.PQstatus(session->Conn()) != CONNECTION_OK ||
            api.PQtransactionStatus(session->Conn()) == PQTRANS_INERROR)
            return; // the server frees it with the connection
        // The result is discarded: errors here are neither reported nor thrown.
        TPostgresResultPtr res(api.PQexec(session->Conn(), ("DEALLOCATE " + name).c_str()));
    } catch (...) {
    }
}

bool PostgresDescribeKeys(TPostgresSQL& sql, TPostgresCursor& cursor, const PGresult* describe) {
    const TPostgresApi& api = PostgresApi();
    auto* session = sql.PostgresSession();
    const int n = static_cast<int>(cursor.Columns.size());
    cursor.Origins.assign(static_cast<size_t>(n), std::string());
    cursor.Table.clear();
    cursor.KeyColumns.clear();
    cursor.KeyIsEveryColumn = false;
    (void)describe;
    // Columns with no table (expressions, literals) are ignored. All others must come from one
    // table, or nothing is written through.
    Oid table = 0;
    for (const TPostgresColumn& column : cursor.Columns) {
        if (column.Table == 0) continue;
        if (table != 0 && column.Table != table) return true; // a join: no one table to write
        table = column.Table;
    }
    if (table == 0) return true;
    // The table OID travels as text and is cast back to oid in the query.
    const std::string oid = std::to_string(table);
    // One round trip: the table's name and kind with each of its columns and
    // its place in the primary key (int2vector counts from 0: read as text it
    // makes an array counted from 1).
    TPostgresResultPtr attrs =
        CatalogueQuery(session,
                       "SELECT a.attnum, quote_ident(a.attname), "
                       "coalesce(array_position(string_to_array(i.indkey::text, ' ')::int2[], a.attnum), 0), "
                       "quote_ident(n.nspname) || '.' || quote_ident(c.relname), c.relkind::text "
                       "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                       "JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped "
                       "LEFT JOIN pg_index i ON i.indrelid = c.oid AND i.indisprimary WHERE c.oid = $1::oid",
                       oid);
    if (!attrs) return false;
    if (api.PQntuples(attrs.get()) == 0) return true;
    const std::string kind = api.PQgetvalue(attrs.get(), 0, 4);
    // Only ordinary ("r") and partitioned ("p") tables are written through.
    if (kind != "r" && kind != "p") return true; // views and the like: not written through
    std::vector<std::pair<int, int>> key;        // (position in the key, column number)
    int keyColumns = 0;
    // Each attribute row carries its number, quoted name, place in the primary key (0 when not in
    // it), the table's quoted qualified name, and its kind. keyColumns counts the key's columns
    // over all attributes, whether selected or not.
    for (int r = 0; r < api.PQntuples(attrs.get()); ++r) {
        const int attnum = std::atoi(api.PQgetvalue(attrs.get(), r, 0));
        const int position = std::atoi(api.PQgetvalue(attrs.get(), r, 2));
        if (position > 0) ++keyColumns;
        for (int i = 0; i < n; ++i) {
            if (cursor.Columns[static_cast<size_t>(i)].Table != table ||
                cursor.Columns[static_cast<size_t>(i)].TableColumn != attnum)
                continue;
            // A column selected twice is written (and compared) once.
            bool again = false;
            for (int j = 0; j < i; ++j)
                again = again || cursor.Origins[static_cast<size_t>(j)] == api.PQgetvalue(attrs.get(), r, 1);
            if (again) continue;
            cursor.Origins[static_cast<size_t>(i)] = api.PQgetvalue(attrs.get(), r, 1);
            if (position > 0) key.emplace_back(position, i);
            break;
        }
    }
    cursor.Table = api.PQgetvalue(attrs.get(), 0, 3);
    if (keyColumns == 0) {
        // No primary key: a row is told by every column as fetched.
        cursor.KeyIsEveryColumn = true;
        for (int i = 0; i < n; ++i)
            if (!cursor.Origins[static_cast<size_t>(i)].empty()) cursor.KeyColumns.push_back(i);
        return true;
    }
    // Table stays set, but KeyColumns stays empty when some key column is not in the result.
    if (static_cast<int>(key.size()) != keyColumns) return true; // part of the key is not selected
    // Sorting by key position puts KeyColumns in key order. With primary key (b, a) and a selected
    // before b, the pairs (2, a's column) and (1, b's column) sort to b, then a.
    std::sort(key.begin(), key.end());
    for (const auto& [position, column] : key)
        cursor.KeyColumns.push_back(column);
    return true;
}

// The cursor is built aside and replaces FCursor only after every step succeeded. Each failure
// after the prepare frees the server statement through release.
bool TPostgresSQL::InternalPrepareOpen(const std::string& sql) {
    TPostgresSession* session = PostgresSession();
    if (session->Conn() == nullptr) {
        session->SetLastError(host::LoadResString(LUMRA_ERR_SESS_INVALID_HANDLE), PostgresCodeMisuse);
        return false;
    }
    const TPostgresApi& api = PostgresApi();
    auto cursor = std::make_unique<TPostgresCursor>();
    TPostgresResultPtr describe;
    if (!PostgresPrepare(session, sql, cursor->Stmt, &describe)) return false;
    auto release = [&] { PostgresDeallocate(session, cursor->Stmt); };
    cursor->SqlText = sql;
    cursor->Writes = WritesData(sql);
    const int n = api.PQnfields(describe.get());
    // A statement returning no columns, such as UPDATE without RETURNING, is rejected as not a
    // query.
    if (n == 0) {
        release();
        session->SetLastError(host::LoadResString(LUMRA_ERR_CURS_NOT_QUERY), PostgresCodeMisuse);
        return false;
    }
    cursor->Columns.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        TPostgresColumn& column = cursor->Columns[static_cast<size_t>(i)];
        column.Type = api.PQftype(describe.get(), i);
        column.Mod = api.PQfmod(describe.get(), i);
        column.Table = api.PQftable(describe.get(), i);
        column.TableColumn = api.PQftablecol(describe.get(), i);
    }
    if (!PostgresDescribeKeys(*this, *cursor, describe.get())) {
        release();
        return false;
    }
    FieldDefs()->Clear();
    cursor->Bytes.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        TPostgresColumn& column = cursor->Columns[static_cast<size_t>(i)];
        const TColumnType t = MapType(column.Type, column.Mod);
        column.Reading = t.Reading;
        // A column is flagged as a key field only for a real primary key. When every column
        // identifies the row, all fields stay regular, and the argument after Decimals is the
        // negation of this flag.
        bool key = false;
        for (int32_t k : cursor->KeyColumns)
            key = key || (k == i && !cursor->KeyIsEveryColumn);
        const char* name = api.PQfname(describe.get(), i);
        InternalAddFieldDef(FieldDefs(), name != nullptr ? name : "", t.FieldType,
                            static_cast<int32_t>(column.Type), t.Size, t.Length, t.Decimals, !key,
                            key ? kiKeyField : kiRegularField);
    }
    // Record and indicator sizes come from the field definitions just added, one indicator per
    // column. They must be set before the open buffer is allocated.
    SetRecordSize(FieldDefs()->Size());
    SetIndicatorSize(FieldDefs()->GetCount());
    SetFetchCount(1);
    InternalAllocOpenBuffer();
    FCursor = std::move(cursor);
    return TLumraSQL::InternalPrepareOpen(sql);
}
