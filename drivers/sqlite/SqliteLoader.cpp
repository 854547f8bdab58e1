// Loading libsqlite3 at run time and filling the driver's entry-point table.
// The table starts (and ends, after unloading) bound to the raising fallback,
// so a call made while no library is loaded raises instead of crashing.
#include "drivers/sqlite/SqliteLoader.h"

#include <dlfcn.h>

#include "LmrBase/LmrErrors.h"
#include "LmrBase/LmrSession.h"
#include "drivers/common/DriverLibrary.h"

namespace {

// Loaded, bound and freed only under the session base's library lock (the
// first reference loads, the last one frees); read from any thread.
lmrdrv::TDriverLibrary GLibrary;

// Binds every entry point from lib; a null lib binds all fallbacks.
void BindAll(TSqliteApi& api, void* lib) noexcept {
    auto find = [lib](const char* name) -> void* { return lib != nullptr ? dlsym(lib, name) : nullptr; };
#define LMR_REQUIRED(member) LmrAssignProcAddress(api.member, find("sqlite3_" #member), LmrDummyProc)
#define LMR_OPTIONAL(member) LmrAssignProcAddress(api.member, find("sqlite3_" #member), LmrDummyProcNoExcept)
    LMR_REQUIRED(libversion_number);
    LMR_REQUIRED(initialize);
    LMR_REQUIRED(open_v2);
    LMR_REQUIRED(close_v2);
    LMR_REQUIRED(errmsg);
    LMR_REQUIRED(errstr);
    LMR_REQUIRED(extended_errcode);
    LMR_REQUIRED(prepare_v2);
    LMR_REQUIRED(finalize);
    LMR_REQUIRED(reset);
    LMR_REQUIRED(step);
    LMR_REQUIRED(column_count);
    LMR_REQUIRED(column_name);
    LMR_REQUIRED(column_decltype);
    LMR_REQUIRED(column_type);
    LMR_REQUIRED(column_int64);
    LMR_REQUIRED(column_double);
    LMR_REQUIRED(column_text);
    LMR_REQUIRED(column_blob);
    LMR_REQUIRED(column_bytes);
    LMR_REQUIRED(column_value);
    LMR_REQUIRED(value_type);
    LMR_REQUIRED(value_int64);
    LMR_REQUIRED(value_double);
    LMR_REQUIRED(value_text);
    LMR_REQUIRED(value_blob);
    LMR_REQUIRED(value_bytes);
    LMR_REQUIRED(bind_parameter_count);
    LMR_REQUIRED(bind_parameter_name);
    LMR_REQUIRED(bind_null);
    LMR_REQUIRED(bind_int64);
    LMR_REQUIRED(bind_double);
    LMR_REQUIRED(bind_text64);
    LMR_REQUIRED(bind_blob64);
    LMR_REQUIRED(stmt_readonly);
    LMR_REQUIRED(changes);
    LMR_REQUIRED(last_insert_rowid);
    LMR_REQUIRED(get_autocommit);
    LMR_REQUIRED(blob_open);
    LMR_REQUIRED(blob_close);
    LMR_REQUIRED(blob_bytes);
    LMR_REQUIRED(blob_read);
    LMR_OPTIONAL(extended_result_codes);
    LMR_OPTIONAL(busy_timeout);
    LMR_OPTIONAL(column_table_name);
    LMR_OPTIONAL(column_origin_name);
    LMR_OPTIONAL(column_database_name);
    LMR_OPTIONAL(limit);
#undef LMR_REQUIRED
#undef LMR_OPTIONAL
}

TSqliteApi MakeUnboundApi() noexcept {
    TSqliteApi api{};
    BindAll(api, nullptr);
    return api;
}

TSqliteApi GApi = MakeUnboundApi();

} // namespace

TSqliteApi& SqliteApi() noexcept {
    return GApi;
}

lmrdrv::TDriverLibrary& SqliteLibrary() noexcept {
    return GLibrary;
}

void* SqliteLibraryHandle() noexcept {
    return GLibrary.Handle();
}

void SqliteLoadLibrary(TLumraSession* session, const std::string& fileName) {
    GLibrary.Load(session, fileName);
}

void SqliteInitLibrary(TLumraSession* session) {
    void* lib = GLibrary.Handle();
    BindAll(GApi, lib);
    // A library that lacks the basic entry points is not SQLite 3.
    const bool complete = lib != nullptr && dlsym(lib, "sqlite3_libversion_number") != nullptr &&
                          dlsym(lib, "sqlite3_initialize") != nullptr &&
                          dlsym(lib, "sqlite3_open_v2") != nullptr;
    if (!complete || GApi.libversion_number() < 3007015 || GApi.initialize() != SQLITE_OK) {
        SqliteFreeLibrary();
        session->RaiseLastError(host::LoadResString(LUMRA_ERR_LIB_INIT_FAILED), 0);
    }
}

void SqliteFreeLibrary() noexcept {
    BindAll(GApi, nullptr);
    GLibrary.Free();
}

std::string SqliteLoadedLibraryDirectory() {
    return GLibrary.Directory("sqlite3_libversion_number");
}
