// The search workload (W8): 200 Locate calls for a name near the end of a
// 100,000-row unsorted result, against the same walk on the engine's C API:
// the rows read once into an array, then the array scanned 200 times. The
// names come from the items rows, in a table of their own whose name column
// has a declared length (a string field, as a search key must be).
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

// The row count is also part of the people file's name, so a file built for another count is never
// taken for this one.
constexpr int64_t SearchRows = 100000;
// Each variant runs this many searches and adds one to Rows for each search that finds the name,
// so a complete run reports 200 rows.
constexpr int32_t Searches = 200;
// The row searched for: near the end, so every search walks nearly all rows.
constexpr int64_t TargetFromEnd = 10;
// There is no ORDER BY. Both variants run this same statement and walk the rows in whatever order
// the engine returns them.
constexpr const char* SelectPeople = "SELECT id, name FROM people";

// The deleter that lets TDb close the connection on every early return. unique_ptr calls it only
// for a non-null handle.
struct TDbCloser {
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct TStmtFinalizer {
    void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
};
using TDb = std::unique_ptr<sqlite3, TDbCloser>;
using TStmt = std::unique_ptr<sqlite3_stmt, TStmtFinalizer>;

// Runs the SQL without a row callback. On failure, error holds the statement followed by the
// engine's message for the connection.
bool Exec(sqlite3* db, const char* sql, std::string& error) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    error = std::string(sql) + ": " + sqlite3_errmsg(db);
    return false;
}

// The people file for the context's seed, written (outside any timing) when missing.
bool EnsurePeople(const TBenchContext& context, std::string& path, std::string& error) {
    // The seed is also part of the name. The file is shared by both variants and by all runs, and
    // whichever calls first writes it.
    path = context.ScratchDir + "/search-" + std::to_string(SearchRows) + "-" + std::to_string(context.Seed) +
           ".db";
    // A file at path only exists once it is complete, because the rows are written to the .partial
    // name and renamed at the end. So its existence alone is enough.
    if (std::filesystem::exists(path)) return true;
    const std::string temp = path + ".partial";
    // Any file left at the temporary name is removed first; otherwise CREATE TABLE would fail on
    // it.
    std::filesystem::remove(temp);
    {
        sqlite3* raw = nullptr;
        const int rc =
            sqlite3_open_v2(temp.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        // The handle is owned even when the open failed, since the engine can hand back a
        // connection that still has to be closed.
        TDb db(raw);
        if (rc != SQLITE_OK) {
            error = "open " + temp;
            return false;
        }
        // All 100,000 inserts run inside one transaction, so the engine commits once rather than
        // once per row.
        if (!Exec(db.get(), "CREATE TABLE people (id INTEGER PRIMARY KEY, name VARCHAR(32))", error) ||
            !Exec(db.get(), "BEGIN", error))
            return false;
        sqlite3_stmt* rawStmt = nullptr;
        if (sqlite3_prepare_v2(db.get(), "INSERT INTO people VALUES(?,?)", -1, &rawStmt, nullptr) !=
            SQLITE_OK) {
            error = sqlite3_errmsg(db.get());
            return false;
        }
        TStmt insert(rawStmt);
        TBenchRow row;
        for (int64_t id = 1; id <= SearchRows; ++id) {
            // TargetName later calls this again with the same seed and id to get the name stored
            // here.
            BenchMakeRow(context.Seed, id, row);
            sqlite3_bind_int64(insert.get(), 1, id);
            // SQLITE_STATIC leaves the text in row.Name. That is enough because row.Name only
            // changes on the next iteration, and the new name is bound again before that row's
            // step.
            sqlite3_bind_text(insert.get(), 2, row.Name.data(), static_cast<int>(row.Name.size()),
                              SQLITE_STATIC);
            if (sqlite3_step(insert.get()) != SQLITE_DONE) {
                error = sqlite3_errmsg(db.get());
                return false;
            }
            sqlite3_reset(insert.get());
        }
        // The insert statement is finalized here, so none is open when COMMIT runs.
        insert.reset();
        if (!Exec(db.get(), "COMMIT", error)) return false;
    }
    std::error_code ec;
    // The inner block has already closed the connection, so the renamed file is complete on disk.
    std::filesystem::rename(temp, path, ec);
    if (ec) error = "rename " + temp + ": " + ec.message();
    return !ec;
}

// Recomputes the stored name of row 99,990 (100,000 minus 10) from the seed. If the same name is
// also on an earlier row, the C API variant stops at that earlier row.
std::string TargetName(const TBenchContext& context) {
    TBenchRow row;
    BenchMakeRow(context.Seed, SearchRows - TargetFromEnd, row);
    return row.Name;
}

TBenchResult LocateCApi(const TBenchContext& context) {
    TBenchResult r;
    std::string path;
    if (!EnsurePeople(context, path, r.Error)) return r;
    const std::string target = TargetName(context);
    // The clock starts after the file and the target exist, so the open, prepare, load and scans
    // are measured.
    const TBenchTimer timer;
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    TDb db(raw);
    if (rc != SQLITE_OK) {
        r.Error = "open";
        return r;
    }
    sqlite3_stmt* rawStmt = nullptr;
    if (sqlite3_prepare_v2(db.get(), SelectPeople, -1, &rawStmt, nullptr) != SQLITE_OK) {
        r.Error = sqlite3_errmsg(db.get());
        return r;
    }
    TStmt stmt(rawStmt);
    struct TPerson {
        int64_t Id;
        std::string Name;
    };
    // The whole result is copied into memory once. The 200 searches then compare strings in the
    // array without going back to the engine.
    std::vector<TPerson> people;
    // sqlite3_column_text is called before sqlite3_column_bytes, so the length is that of the text
    // just fetched.
    while (sqlite3_step(stmt.get()) == SQLITE_ROW)
        people.push_back({sqlite3_column_int64(stmt.get(), 0),
                          std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 1)),
                                      static_cast<size_t>(sqlite3_column_bytes(stmt.get(), 1)))});
    // Each scan starts at the first element and breaks at the first match. A miss adds nothing and
    // is not an error. When every search finds row 99,990, the checksum is 200 × 99,990 =
    // 19,998,000, the same as the dataset variant's sum.
    for (int32_t i = 0; i < Searches; ++i) {
        for (const TPerson& p : people)
            if (p.Name == target) {
                r.Checksum += static_cast<uint64_t>(p.Id);
                ++r.Rows;
                break;
            }
    }
    timer.Stop(r);
    return r;
}

TBenchResult LocateDataset(const TBenchContext& context) {
    TBenchResult r;
    std::string path;
    if (!EnsurePeople(context, path, r.Error)) return r;
    // The search key is built as a host::Variant before the clock starts, so only Open and the
    // searches are timed.
    const host::Variant target(TargetName(context));
    const TBenchTimer timer;
    TSqliteSession session;
    session.SetDatabaseName(path);
    TSqliteQuery query;
    query.SetSession(&session);
    query.SQL()->SetText(SelectPeople);
    query.Open();
    // The field is looked up once. After each Locate it is read as the id of the row the cursor
    // stands on.
    host::TField* id = query.FieldByName("id");
    for (int32_t i = 0; i < Searches; ++i) {
        // From the first record, so that each search walks the rows again.
        query.First();
        // Locate is called with empty options. A false result ends the variant with an error
        // instead of being counted.
        if (!query.Locate("name", target, {})) {
            r.Error = "the name was not found";
            return r;
        }
        r.Checksum += static_cast<uint64_t>(id->AsLargeInt());
        ++r.Rows;
    }
    query.Close();
    timer.Stop(r);
    return r;
}

} // namespace

// Reference is empty in both variants, so the ratio divides by W8's C API. The dataset's target of
// 5.0 is checked against the paired CPU ratio.
void BenchAddSearchVariants(std::vector<TBenchVariant>& list) {
    TBenchVariant reference;
    reference.Workload = "W8";
    reference.Name = "C API";
    reference.Note = "rows read once into an array, then 200 scans of it for a name near the end";
    reference.Run = LocateCApi;
    list.push_back(reference);
    TBenchVariant dataset;
    dataset.Workload = "W8";
    dataset.Name = "dataset";
    dataset.Target = 5.0;
    dataset.Note =
        "TSqliteQuery: Open, then 200 times First and Locate of a name near the end of 100,000 unsorted rows";
    dataset.Run = LocateDataset;
    list.push_back(dataset);
}
