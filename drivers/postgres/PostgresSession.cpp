// The PostgreSQL session: library reference, connection and server transaction.
#include "drivers/postgres/PostgresSession.h"

#include <cctype>

#include "drivers/common/DriverLibrary.h"
#include "drivers/postgres/PostgresErrors.h"
#include "drivers/postgres/PostgresLoader.h"
#include "drivers/postgres/PostgresStatement.h"
#include "host/SysUtils.h"

using TResultPtr = std::unique_ptr<PGresult, TPostgresResultClearer>;

// Both read the one shared library object, so every session gets the same handle and count.
void* PostgresDriverLibraryHandle() noexcept {
    return PostgresLibrary().Handle();
}
int32_t PostgresDriverLibraryRefCount() noexcept {
    return PostgresLibrary().RefCount();
}

namespace {

// Skips blanks, statement separators and comments (PostgreSQL's nest).
void SkipSpace(const char*& p, const char* end) {
    for (;;) {
        while (p < end && (std::isspace(static_cast<unsigned char>(*p)) || *p == ';'))
            ++p;
        // A line comment stops at its newline, which the next pass skips as a blank. Without a
        // newline, p runs to end.
        if (end - p >= 2 && p[0] == '-' && p[1] == '-') {
            while (p < end && *p != '\n')
                ++p;
        } else if (end - p >= 2 && p[0] == '/' && p[1] == '*') {
            int depth = 0;
            while (p < end) {
                if (end - p >= 2 && p[0] == '/' && p[1] == '*') {
                    ++depth;
                    p += 2;
                } else if (end - p >= 2 && p[0] == '*' && p[1] == '/') {
                    p += 2;
                    if (--depth == 0) break;
                } else {
                    ++p;
                }
            }
        } else {
            return;
        }
    }
}

// Returns the run of letters after the skipped space. Text that starts with a digit, quote or
// symbol gives an empty word, which matches no keyword.
std::string NextWord(const char*& p, const char* end) {
    SkipSpace(p, end);
    const char* word = p;
    while (p < end && std::isalpha(static_cast<unsigned char>(*p)))
        ++p;
    return std::string(word, static_cast<size_t>(p - word));
}

} // namespace

// Examples: "ROLLBACK WORK TO sp1" skips WORK, meets TO and returns false. A bare "ROLLBACK" gets
// an empty next word and returns true. "COMMIT PREPARED 'x'" returns true, because only ROLLBACK
// looks at a second word.
bool PostgresEndsTransaction(std::string_view sql) {
    const char* p = sql.data();
    const char* end = p + sql.size();
    const std::string first = NextWord(p, end);
    for (const char* w : {"BEGIN", "START", "COMMIT", "END", "ABORT"})
        if (host::SameText(first, w)) return true;
    if (!host::SameText(first, "ROLLBACK")) return false;
    // ROLLBACK [WORK | TRANSACTION] TO [SAVEPOINT] keeps the transaction open;
    // ROLLBACK PREPARED is not this session's transaction.
    std::string next = NextWord(p, end);
    // At most one of WORK or TRANSACTION is skipped before TO or PREPARED is looked for.
    if (host::SameText(next, "WORK") || host::SameText(next, "TRANSACTION")) next = NextWord(p, end);
    return !host::SameText(next, "TO") && !host::SameText(next, "PREPARED");
}

TPostgresSession::TPostgresSession(host::TComponent* owner) : TLumraSession(owner) {
    SetLibraryName("libpq.so.5");
}

// CloseConnection closes only a connection this session opened; a handle set from outside is just
// forgotten.
TPostgresSession::~TPostgresSession() {
    DestroySession();
    CloseConnection();
}

std::string TPostgresSession::LastSqlState() const {
    return PostgresCodeState(LastErrorCode());
}

// The first message wins: one built by RecordError, or one built here, is not rebuilt on later
// calls. The reason lookup is guarded because the fallback entry may raise. Streaming is cleared
// because no more rows will arrive.
void TPostgresSession::RecordLost() {
    FLost = true;
    if (FLostMessage.empty()) {
        std::string reason;
        try {
            reason = PostgresResultMessage(nullptr, FConn);
        } catch (...) {
        }
        FLostMessage =
            "The connection to the server was lost (" + reason + "); connect the session again to go on";
    }
    FStreaming = nullptr;
    SetLastError(FLostMessage, PostgresCodeConnection);
}

// FLost stays set until CloseConnection. Each later call records the saved message again, so
// LastError shows the loss and not some error in between. A null connection is not counted as lost
// here.
bool TPostgresSession::NoticeLost() {
    if (FLost) {
        SetLastError(FLostMessage, PostgresCodeConnection);
        return true;
    }
    if (FConn == nullptr || PostgresApi().PQstatus(FConn) == CONNECTION_OK) return false;
    RecordLost();
    return true;
}

void TPostgresSession::RecordError(const pg_result* res) {
    if (NoticeLost()) return;
    const std::string state = PostgresResultState(res);
    // The server ending the backend (an administrator, a shutdown) or a
    // broken link: the connection is gone even before libpq has noticed.
    if (state.rfind("08", 0) == 0 || state == "57P01" || state == "57P02" || state == "57P03") {
        // The message is set before RecordLost, which keeps a message that is already there. That
        // way the server's own reason is what every later call reports.
        FLostMessage = "The connection to the server was lost (" + PostgresResultMessage(res, FConn) +
                       "); connect the session again to go on";
        RecordLost();
        return;
    }
    // A SQLSTATE with no mapped code (PostgresStateCode gives 0) is recorded with the misuse code
    // instead of 0.
    const int32_t code = PostgresStateCode(state);
    SetLastError(PostgresResultMessage(res, FConn), code != 0 ? code : PostgresCodeMisuse);
}

bool TPostgresSession::RunCommand(const char* sql) {
    if (NoticeLost()) return false;
    // TResultPtr frees the result on every return. A null result from PQexec is treated as a fatal
    // status, and RecordError gets null.
    TResultPtr res(PostgresApi().PQexec(FConn, sql));
    const ExecStatusType status = res ? PostgresApi().PQresultStatus(res.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return true;
    RecordError(res.get());
    return false;
}

// The session's last error is saved before the drain and restored after it, so reading the other
// statement's rows leaves the caller's error state as it was. Nothing happens when nothing is
// streaming or the caller is the one streaming.
void TPostgresSession::FinishStreaming(TPostgresSQL* caller) noexcept {
    if (FStreaming == nullptr || FStreaming == caller) return;
    TPostgresSQL* other = FStreaming;
    // Its rows stay readable from its store; its own failure stays with it.
    const std::string msg = LastError();
    const int32_t code = LastErrorCode();
    other->DrainRows();
    FStreaming = nullptr;
    SetLastError(msg, code);
}

// The order matters. The connection carries one command at a time, so another statement's rows are
// drained first. Then a loss is checked. Transaction control is refused and BEGIN is sent only
// inside a unit of work.
bool TPostgresSession::BeforeStatement(std::string_view sql, TPostgresSQL* caller) {
    if (FConn == nullptr) {
        SetLastError(host::LoadResString(LUMRA_ERR_SESS_INVALID_HANDLE), PostgresCodeMisuse);
        return false;
    }
    FinishStreaming(caller);
    if (NoticeLost()) return false;
    if (!InUnitOfWork()) return true;
    if (PostgresEndsTransaction(sql)) {
        SetLastError(InTransaction() ? "Transaction control is not allowed as SQL inside a user transaction; "
                                       "end the transaction with Commit or Rollback"
                                     : "Transaction control is not allowed as SQL while AutoCommit is off; "
                                       "end the work with Commit or Rollback",
                     PostgresCodeMisuse);
        return false;
    }
    // BEGIN is sent only when the server is idle, so the first statement of a unit of work opens
    // the transaction and later ones join it. In an aborted transaction (INERROR) nothing is sent,
    // and the statement fails with the server's error.
    if (PostgresApi().PQtransactionStatus(FConn) == PQTRANS_IDLE) return RunCommand("BEGIN");
    return true;
}

// A null caller drains any statement still streaming. PGRES_EMPTY_QUERY counts as success, so text
// that holds only blanks or comments returns 0.
int32_t TPostgresSession::Execute(const std::string& sql) {
    if (!BeforeStatement(sql, nullptr)) return LastErrorCode();
    TResultPtr res(PostgresApi().PQexec(FConn, sql.c_str()));
    const ExecStatusType status = res ? PostgresApi().PQresultStatus(res.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY) return 0;
    RecordError(res.get());
    return LastErrorCode();
}

int32_t TPostgresSession::GetLibraryRefCount() {
    return PostgresLibrary().RefCount();
}
void TPostgresSession::SetLibraryRefCount(int32_t value) {
    PostgresLibrary().SetRefCount(value);
}

// Example: "/opt/pg/lib/libpq.so.5" gives an empty path. "libpq.so.5" gives the directory of the
// file in which PQconnectdb was found.
void TPostgresSession::GetLibraryPath(std::string& path) {
    if (LibraryName().rfind('/') != std::string::npos) {
        // LibraryName already carries its directory; the path adds nothing.
        path.clear();
        return;
    }
    path = PostgresLibrary().Directory("PQconnectdb");
}

void TPostgresSession::InternalLoadLibrary() {
    PostgresLoadLibrary(this, LibraryName());
}
void TPostgresSession::InternalFreeLibrary() {
    PostgresFreeLibrary();
}
void TPostgresSession::InternalInitLibrary() {
    PostgresInitLibrary(this);
}

// Clears the lost state along with the handle, so the next connection starts with no loss
// recorded. A handle this session does not own is dropped without PQfinish.
void TPostgresSession::CloseConnection() noexcept {
    if (FConn != nullptr && FOwnsConn) TPostgresConnCloser()(FConn);
    FConn = nullptr;
    FOwnsConn = false;
    FStreaming = nullptr;
    FLost = false;
    FLostMessage.clear();
}

// The old connection is closed first, so a failed connect leaves the session with none. The new
// one stays in its unique_ptr until every check has passed, so a raise at any step closes it. Only
// then is it released into FConn.
void TPostgresSession::InternalConnect(void*& handle) {
    const TPostgresApi& api = PostgresApi();
    CloseConnection();
    std::unique_ptr<PGconn, TPostgresConnCloser> conn(api.PQconnectdb(DatabaseName().c_str()));
    if (!conn) RaiseLastError("Out of memory while connecting to the server", PostgresCodeConnection);
    if (api.PQstatus(conn.get()) != CONNECTION_OK)
        RaiseLastError(PostgresResultMessage(nullptr, conn.get()), PostgresStateCode("08001"));
    // A library does not write to the program's stderr: the server's notices
    // ("drop cascades to ...") are dropped.
    api.PQsetNoticeProcessor(
        conn.get(), [](void*, const char*) {}, nullptr);
    // Text forms the row format reads back exactly: ISO dates, times in UTC
    // (a timestamp with time zone is one instant), and doubles in full.
    TResultPtr res(api.PQexec(conn.get(), "SET DateStyle TO ISO, YMD; SET TimeZone TO 'UTC'; "
                                          "SET IntervalStyle TO postgres; SET extra_float_digits TO 3"));
    // PQexec returns the result of the last command in the string, and an error stops the string
    // there. So checking one status covers all four SETs.
    if (!res || api.PQresultStatus(res.get()) != PGRES_COMMAND_OK)
        RaiseLastError(PostgresResultMessage(res.get(), conn.get()),
                       PostgresStateCode(PostgresResultState(res.get())));
    FConn = conn.release();
    FOwnsConn = true;
    handle = FConn;
}

void TPostgresSession::InternalDisconnect() {
    // Work still pending when the connection goes is given up, as the server does.
    CloseConnection();
}

// FOwnsConn false leaves closing this handle to whoever made it, in both CloseConnection and the
// destructor.
void TPostgresSession::InternalSetHandle(void* handle) {
    CloseConnection();
    FConn = static_cast<PGconn*>(handle);
    FOwnsConn = false;
}

// Always reports success; the driver checks nothing here.
bool TPostgresSession::InternalCheck(void*, int32_t, int32_t, bool) {
    return true;
}

// With automatic set, a lost connection returns with the error recorded. An explicit Commit raises
// it instead.
void TPostgresSession::InternalCommit(bool automatic) {
    if (FConn == nullptr) return;
    FinishStreaming(nullptr);
    // Work on a connection that broke is gone: never committed as if it were there.
    if (NoticeLost()) {
        if (automatic) return;
        throw ELumraException(LastError(), LastErrorCode(), 0);
    }
    // Idle means no statement of the unit of work ran, so there is no server transaction to end.
    const PGTransactionStatusType status = PostgresApi().PQtransactionStatus(FConn);
    if (status == PQTRANS_IDLE) return;
    if (status == PQTRANS_INERROR) {
        // COMMIT of an aborted transaction only rolls it back, and the server
        // calls that success.
        RunCommand("ROLLBACK");
        // The result of the ROLLBACK is not checked; the raise reports that the work is gone
        // either way.
        RaiseLastError("The server rolled the transaction back after an error; none of its changes were "
                       "kept",
                       PostgresCodeRolledBack);
    }
    if (!RunCommand("COMMIT")) throw ELumraException(LastError(), LastErrorCode(), 0);
}

void TPostgresSession::InternalRollback() {
    if (FConn == nullptr) return;
    FinishStreaming(nullptr);
    if (NoticeLost()) throw ELumraException(LastError(), LastErrorCode(), 0);
    // Idle: no statement opened a transaction, so there is nothing to roll back.
    if (PostgresApi().PQtransactionStatus(FConn) == PQTRANS_IDLE) return;
    if (!RunCommand("ROLLBACK")) throw ELumraException(LastError(), LastErrorCode(), 0);
}
