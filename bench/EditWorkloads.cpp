// The editing workload W8: 100 edit-and-post cycles on rows spread over a
// result of 100,000 rows, through the query dataset (Edit with its
// changed-row check, Post writing the row and re-opening the cursor at the
// same record) beside the same UPDATEs and re-queries to the same position
// on the engine's C API. Each variant edits its own copy of the first
// 100,000 items, made before its clock starts.
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchData.h"
#include "bench/BenchHarness.h"
#include "drivers/sqlite/SqliteDataset.h"
#include "drivers/sqlite/SqliteSession.h"
#include "host/Fields.h"

namespace {

constexpr int64_t ResultRows = 100000;
constexpr int Cycles = 100;
constexpr const char* SelectItems = "SELECT id, name, amount, created, flag, note FROM items ORDER BY id";

struct TDbCloser {
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct TStmtFinalizer {
    void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
};
using TDb = std::unique_ptr<sqlite3, TDbCloser>;
using TStmt = std::unique_ptr<sqlite3_stmt, TStmtFinalizer>;

bool Exec(sqlite3* db, const std::string& sql, std::string& error) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
    error = sql + ": " + (message != nullptr ? message : sqlite3_errmsg(db));
    sqlite3_free(message);
    return false;
}

// The zero-based row number edited in cycle k: spread over the result, in
// an order that jumps back and forth.
int64_t Position(int k) {
    return static_cast<int64_t>((k * 37) % Cycles) * (ResultRows / Cycles) + 500;
}

// A fresh copy of the first rows of items at path; false with the reason.
bool CopyItems(const TBenchContext& context, const std::string& path, std::string& error) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    TDb db(raw);
    if (rc != SQLITE_OK) {
        error = "open " + path;
        return false;
    }
    return Exec(db.get(), "ATTACH '" + context.Database + "' AS src", error) &&
           Exec(db.get(),
                "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, amount REAL, created TEXT, flag "
                "INTEGER, note TEXT)",
                error) &&
           Exec(db.get(),
                "INSERT INTO items SELECT * FROM src.items WHERE id <= " + std::to_string(ResultRows), error);
}

void Count(TBenchResult& r, int64_t id, int64_t flag) {
    TBenchHasher h;
    h.Int(id);
    h.Int(flag);
    r.Checksum += h.Value();
    ++r.Rows;
}

// Per cycle: UPDATE the row by its key, then run the query again and step to
// the same position, reading that row.
TBenchResult EditCApi(const TBenchContext& context) {
    TBenchResult r;
    const std::string path = context.ScratchDir + "/edit-capi.db";
    if (!CopyItems(context, path, r.Error)) return r;
    const TBenchTimer timer;
    sqlite3* raw = nullptr;
    sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    TDb db(raw);
    if (!Exec(db.get(), "PRAGMA synchronous = OFF", r.Error)) return r;
    sqlite3_stmt* rawStmt = nullptr;
    sqlite3_prepare_v2(db.get(), "UPDATE items SET flag = flag + 1 WHERE id = ?", -1, &rawStmt, nullptr);
    TStmt update(rawStmt);
    sqlite3_prepare_v2(db.get(), SelectItems, -1, &rawStmt, nullptr);
    TStmt select(rawStmt);
    if (!update || !select) {
        r.Error = sqlite3_errmsg(db.get());
        return r;
    }
    for (int k = 0; k < Cycles; ++k) {
        const int64_t position = Position(k);
        sqlite3_bind_int64(update.get(), 1, position + 1);
        if (sqlite3_step(update.get()) != SQLITE_DONE) {
            r.Error = sqlite3_errmsg(db.get());
            return r;
        }
        sqlite3_reset(update.get());
        for (int64_t i = 0; i <= position; ++i)
            if (sqlite3_step(select.get()) != SQLITE_ROW) {
                r.Error = "the row is missing";
                return r;
            }
        Count(r, sqlite3_column_int64(select.get(), 0), sqlite3_column_int64(select.get(), 4));
        sqlite3_reset(select.get());
    }
    timer.Stop(r);
    return r;
}

// Per cycle: RecNo to the row, Edit (which reads the row again and compares),
// the new value, Post (which writes the row and re-opens the cursor at it).
TBenchResult EditDataset(const TBenchContext& context) {
    TBenchResult r;
    const std::string path = context.ScratchDir + "/edit-dataset.db";
    if (!CopyItems(context, path, r.Error)) return r;
    const TBenchTimer timer;
    try {
        TSqliteSession session;
        session.SetDatabaseName(path);
        session.Open();
        if (session.Execute("PRAGMA synchronous = OFF") != 0) {
            r.Error = session.LastError();
            return r;
        }
        TSqliteQuery query;
        query.SetSession(&session);
        query.SQL()->SetText(SelectItems);
        query.SetReadOnly(false);
        query.Open();
        host::TField* id = query.Fields()->Fields(0);
        host::TField* flag = query.Fields()->Fields(4);
        for (int k = 0; k < Cycles; ++k) {
            const int64_t position = Position(k);
            query.SetRecNoValue(static_cast<int32_t>(position + 1));
            query.Edit();
            flag->SetAsLargeInt(flag->AsLargeInt() + 1);
            query.Post();
            if (id->AsLargeInt() != position + 1) {
                r.Error = "the post left the cursor on row " + std::to_string(id->AsLargeInt());
                return r;
            }
            Count(r, id->AsLargeInt(), flag->AsLargeInt());
        }
        query.Close();
    } catch (const std::exception& e) {
        r.Error = e.what();
        return r;
    }
    timer.Stop(r);
    return r;
}

} // namespace

void BenchAddEditVariants(std::vector<TBenchVariant>& list) {
    list.push_back({"W8", "C API", "", 0, 0,
                    "100 times: UPDATE one row by key, run the query again and step to that row", EditCApi});
    list.push_back({"W8", "dataset", "", 2.0, 0,
                    "TSqliteQuery over 100,000 rows, 100 times: RecNo, Edit, set a field, Post",
                    EditDataset});
}
