// Loading libpq at run time and filling the driver's entry-point table. The
// table starts (and ends, after unloading) bound to the raising fallback, so
// a call made while no library is loaded raises instead of crashing.
#include "drivers/postgres/PostgresLoader.h"

#include "LmrBase/LmrErrors.h"
#include "LmrBase/LmrSession.h"
#include "drivers/common/DriverLibrary.h"

namespace {

// The one library object shared by every session of the driver. BindAll looks names up through it,
// so a lookup made before loading or after freeing finds nothing.
lmrdrv::TDriverLibrary GLibrary;

// Each table member is looked up under its own name: #member turns the field name into the symbol
// string. A name the library lacks gets LmrDummyProc. This runs at static start, after loading and
// after freeing, so the table follows the library's current state.
void BindAll(TPostgresApi& api) noexcept {
    auto find = [](const char* name) -> void* { return GLibrary.Find(name); };
#define LMR_REQUIRED(member) LmrAssignProcAddress(api.member, find(#member), LmrDummyProc)
    LMR_REQUIRED(PQlibVersion);
    LMR_REQUIRED(PQconnectdb);
    LMR_REQUIRED(PQfinish);
    LMR_REQUIRED(PQstatus);
    LMR_REQUIRED(PQerrorMessage);
    LMR_REQUIRED(PQtransactionStatus);
    LMR_REQUIRED(PQexec);
    LMR_REQUIRED(PQexecParams);
    LMR_REQUIRED(PQprepare);
    LMR_REQUIRED(PQdescribePrepared);
    LMR_REQUIRED(PQexecPrepared);
    LMR_REQUIRED(PQsendQueryPrepared);
    LMR_REQUIRED(PQsetSingleRowMode);
    LMR_REQUIRED(PQgetResult);
    LMR_REQUIRED(PQresultStatus);
    LMR_REQUIRED(PQresultErrorMessage);
    LMR_REQUIRED(PQresultErrorField);
    LMR_REQUIRED(PQclear);
    LMR_REQUIRED(PQntuples);
    LMR_REQUIRED(PQnfields);
    LMR_REQUIRED(PQfname);
    LMR_REQUIRED(PQftype);
    LMR_REQUIRED(PQfmod);
    LMR_REQUIRED(PQftable);
    LMR_REQUIRED(PQftablecol);
    LMR_REQUIRED(PQgetvalue);
    LMR_REQUIRED(PQgetlength);
    LMR_REQUIRED(PQgetisnull);
    LMR_REQUIRED(PQnparams);
    LMR_REQUIRED(PQparamtype);
    LMR_REQUIRED(PQcmdTuples);
    LMR_REQUIRED(PQsetNoticeProcessor);
#undef LMR_REQUIRED
}

// Binding before any library is loaded leaves every entry at the fallback, so GApi is usable
// before the first session exists.
TPostgresApi MakeUnboundApi() noexcept {
    TPostgresApi api{};
    BindAll(api);
    return api;
}

TPostgresApi GApi = MakeUnboundApi();

} // namespace

TPostgresApi& PostgresApi() noexcept {
    return GApi;
}

lmrdrv::TDriverLibrary& PostgresLibrary() noexcept {
    return GLibrary;
}

void PostgresLoadLibrary(TLumraSession* session, const std::string& fileName) {
    GLibrary.Load(session, fileName);
}

void PostgresInitLibrary(TLumraSession* session) {
    // The table is bound before the check so that PQlibVersion is a callable entry when the
    // library has it.
    BindAll(GApi);
    // Single-row mode and PQdescribePrepared came with libpq 9.2.
    const bool complete = GLibrary.Find("PQconnectdb") != nullptr &&
                          GLibrary.Find("PQsetSingleRowMode") != nullptr &&
                          GLibrary.Find("PQlibVersion") != nullptr;
    // && stops at the first missing name, so PQlibVersion is called only when it was found. A
    // library below the floor is freed before the raise, which leaves the table at its fallbacks.
    if (!complete || GApi.PQlibVersion() < 90200) {
        PostgresFreeLibrary();
        session->RaiseLastError(host::LoadResString(LUMRA_ERR_LIB_INIT_FAILED), 0);
    }
}

void PostgresFreeLibrary() noexcept {
    // The library is freed first and the table bound again after, so no entry keeps pointing into
    // the unloaded library.
    GLibrary.Free();
    BindAll(GApi);
}
