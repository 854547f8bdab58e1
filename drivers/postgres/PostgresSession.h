// TPostgresSession: the PostgreSQL driver's session. It loads libpq at run
// time (LibraryName, "libpq.so.5" unless the application sets another file),
// keeps one library reference count for all its sessions, connects with
// DatabaseName as a libpq connection string or URI ("host=/tmp dbname=app",
// "postgresql://user@db1,db2/app", several hosts as libpq allows) and runs
// the transaction rules of the session contract on the server:
//
// - A unit of work is a user transaction (StartTransaction), or, with
//   AutoCommit off, whatever runs until the next Commit or Rollback. Its
//   server transaction (BEGIN) starts before its first statement of any kind,
//   reads included, so that what it read and what it writes are one
//   transaction. InternalCommit ends it with COMMIT, InternalRollback with
//   ROLLBACK.
// - Outside a unit of work every statement commits by itself, as the server
//   runs it.
// - The server aborts a transaction at its first error. The unit of work is
//   then lost: every later statement fails with the server's error, and a
//   Commit rolls back and raises instead of reporting success for work the
//   server has thrown away.
// - A connection that breaks (the server ended the backend, the network
//   went) is reported as lost, with libpq's message and code -08006 (the
//   SQLSTATE class of connection failures), and every later call fails the
//   same way until the session connects again.
// - The connection is set to DateStyle ISO, TimeZone UTC and exact float
//   output right after connecting, so that dates, times and doubles read back
//   exactly.
//
// Public header: no engine type appears here; the connection is an opaque handle.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "LmrBase/LmrSession.h"
#include "drivers/postgres/PostgresGeneration.h"

struct pg_conn;
struct pg_result;
class TPostgresSQL;

class TPostgresSession : public TLumraSession {
public:
    explicit TPostgresSession(host::TComponent* owner = nullptr);
    ~TPostgresSession() override;

    // The SQLSTATE of the last error recorded ("23505"), empty when the last
    // error had none.
    std::string LastSqlState() const;
    // True after the connection broke, until the session connects again.
    bool ConnectionLost() const noexcept { return FLost; }

    // The server connection, or null when not connected (for the driver's statements).
    pg_conn* Conn() const noexcept { return FConn; }
    // True inside a unit of work (a user transaction, or AutoCommit off).
    bool InUnitOfWork() const noexcept { return InTransaction() || !AutoCommit(); }

    // Called by the driver's statements before they send statement `sql` (by
    // `caller`): reads the rest of another statement's rows still arriving
    // (the connection carries one result at a time), refuses on a lost
    // connection, refuses transaction control as SQL inside a unit of work,
    // and opens the unit of work's transaction. False with the error recorded.
    bool BeforeStatement(std::string_view sql, TPostgresSQL* caller);
    // Reads the rest of the rows of the statement still receiving them (not
    // `caller`) into its store, so the connection can carry another command.
    void FinishStreaming(TPostgresSQL* caller) noexcept;
    // The statement whose rows are still arriving on the connection.
    void SetStreaming(TPostgresSQL* sql) noexcept { FStreaming = sql; }
    TPostgresSQL* Streaming() const noexcept { return FStreaming; }
    // Records the error of a failed result (res may be null): the server's
    // message and SQLSTATE, or, when the connection broke, the lost connection.
    void RecordError(const pg_result* res);
    // Records a lost connection when libpq says the connection is bad; true then.
    bool NoticeLost();
    // Runs one command without parameters and checks its result; false with
    // the error recorded.
    bool RunCommand(const char* sql);

    // Runs SQL text directly on the connection (one statement or several).
    // Returns 0, or the negative code after recording the error as LastError.
    int32_t Execute(const std::string& sql) override;

    // --- Driver contract ---------------------------------------------------------
    int32_t GetLibraryRefCount() override;
    void SetLibraryRefCount(int32_t value) override;
    void GetLibraryPath(std::string& path) override;
    void InternalLoadLibrary() override;
    void InternalFreeLibrary() override;
    void InternalInitLibrary() override;
    void InternalConnect(void*& handle) override;
    void InternalDisconnect() override;
    void InternalSetHandle(void* handle) override;
    bool InternalCheck(void* data, int32_t value1, int32_t value2, bool flag) override;
    void InternalCommit(bool automatic) override;
    void InternalRollback() override;

private:
    void RecordLost();
    void CloseConnection() noexcept;

    pg_conn* FConn = nullptr;
    bool FOwnsConn = false;
    bool FLost = false;
    std::string FLostMessage;
    TPostgresSQL* FStreaming = nullptr;
};

// True for SQL whose first word begins or ends the server transaction as a
// whole (BEGIN, START, COMMIT, END, ROLLBACK without TO, ABORT): inside a
// unit of work only the session may do that.
bool PostgresEndsTransaction(std::string_view sql);

// The driver's shared library state, for tests and diagnostics: the dlopen
// handle (null when unloaded) and the number of sessions holding it.
void* PostgresDriverLibraryHandle() noexcept;
int32_t PostgresDriverLibraryRefCount() noexcept;
