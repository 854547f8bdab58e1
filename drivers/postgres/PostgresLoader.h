// The PostgreSQL driver's entry-point table: one typed function pointer per
// libpq function the driver calls, filled by name when the library is
// loaded. Every engine call of the driver goes through this table, which
// makes it the one seam where tests replace an entry point.
//
// Internal header of the driver. It declares the few opaque libpq types and
// constants it needs itself (as libpq documents them), so the driver builds
// without libpq's headers; public headers never include it.
#pragma once

#include <cstdint>
#include <string>

class TLumraSession;
namespace lmrdrv {
class TDriverLibrary;
}

struct pg_conn;
struct pg_result;
using PGconn = pg_conn;
using PGresult = pg_result;
using Oid = unsigned int;

enum ConnStatusType : int { CONNECTION_OK = 0, CONNECTION_BAD = 1 };
enum ExecStatusType : int {
    PGRES_EMPTY_QUERY = 0,
    PGRES_COMMAND_OK = 1,
    PGRES_TUPLES_OK = 2,
    PGRES_COPY_OUT = 3,
    PGRES_COPY_IN = 4,
    PGRES_BAD_RESPONSE = 5,
    PGRES_NONFATAL_ERROR = 6,
    PGRES_FATAL_ERROR = 7,
    PGRES_COPY_BOTH = 8,
    PGRES_SINGLE_TUPLE = 9
};
enum PGTransactionStatusType : int {
    PQTRANS_IDLE = 0,
    PQTRANS_ACTIVE = 1,
    PQTRANS_INTRANS = 2,
    PQTRANS_INERROR = 3,
    PQTRANS_UNKNOWN = 4
};
inline constexpr int PG_DIAG_SQLSTATE = 'C';
inline constexpr int PG_DIAG_MESSAGE_PRIMARY = 'M';

struct TPostgresApi {
    // Required: bound to the raising fallback when missing.
    int (*PQlibVersion)();
    PGconn* (*PQconnectdb)(const char*);
    void (*PQfinish)(PGconn*);
    ConnStatusType (*PQstatus)(const PGconn*);
    char* (*PQerrorMessage)(const PGconn*);
    PGTransactionStatusType (*PQtransactionStatus)(const PGconn*);
    PGresult* (*PQexec)(PGconn*, const char*);
    PGresult* (*PQexecParams)(PGconn*, const char*, int, const Oid*, const char* const*, const int*,
                              const int*, int);
    PGresult* (*PQprepare)(PGconn*, const char*, const char*, int, const Oid*);
    PGresult* (*PQdescribePrepared)(PGconn*, const char*);
    PGresult* (*PQexecPrepared)(PGconn*, const char*, int, const char* const*, const int*, const int*, int);
    int (*PQsendQueryPrepared)(PGconn*, const char*, int, const char* const*, const int*, const int*, int);
    int (*PQsetSingleRowMode)(PGconn*);
    PGresult* (*PQgetResult)(PGconn*);
    ExecStatusType (*PQresultStatus)(const PGresult*);
    char* (*PQresultErrorMessage)(const PGresult*);
    char* (*PQresultErrorField)(const PGresult*, int);
    void (*PQclear)(PGresult*);
    int (*PQntuples)(const PGresult*);
    int (*PQnfields)(const PGresult*);
    char* (*PQfname)(const PGresult*, int);
    Oid (*PQftype)(const PGresult*, int);
    int (*PQfmod)(const PGresult*, int);
    Oid (*PQftable)(const PGresult*, int);
    int (*PQftablecol)(const PGresult*, int);
    char* (*PQgetvalue)(const PGresult*, int, int);
    int (*PQgetlength)(const PGresult*, int, int);
    int (*PQgetisnull)(const PGresult*, int, int);
    int (*PQnparams)(const PGresult*);
    Oid (*PQparamtype)(const PGresult*, int);
    char* (*PQcmdTuples)(PGresult*);
    using TNoticeProcessor = void (*)(void*, const char*);
    TNoticeProcessor (*PQsetNoticeProcessor)(PGconn*, TNoticeProcessor, void*);
};

// The table shared by all sessions of the driver. Valid while the library is
// loaded; tests may overwrite entries after a session has connected.
TPostgresApi& PostgresApi() noexcept;
// The library and the reference count of all the driver's sessions.
lmrdrv::TDriverLibrary& PostgresLibrary() noexcept;

// Loads the library file (raising the catalogue's path and load messages) and
// binds every entry point (raising the catalogue's initialisation message
// when the file is no libpq). Called for the first session only.
void PostgresLoadLibrary(TLumraSession* session, const std::string& fileName);
void PostgresInitLibrary(TLumraSession* session);
// Unloads the library and resets the table to the raising fallbacks.
void PostgresFreeLibrary() noexcept;

// Owners of engine handles: every PGconn and PGresult the driver makes lives
// in one of these. They run in destructors: an entry point that raises (the
// fallback of a library no longer loaded) must not end the process there.
struct TPostgresConnCloser {
    void operator()(PGconn* conn) const noexcept {
        try {
            PostgresApi().PQfinish(conn);
        } catch (...) {
        }
    }
};
struct TPostgresResultClearer {
    void operator()(PGresult* res) const noexcept {
        try {
            PostgresApi().PQclear(res);
        } catch (...) {
        }
    }
};
