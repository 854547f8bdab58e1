// The blob variants: one 50 MB value written through the dataset's blob
// stream and stored, and read back through it, each judged by how far the
// process's resident set rises over the value's size. The value is made and
// checked piece by piece, so the program holds no copy of its own.
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchData.h"
#include "bench/BenchHarness.h"
#include "drivers/sqlite/SqliteDataset.h"
#include "drivers/sqlite/SqliteSession.h"
#include "host/Fields.h"
#include "host/Streams.h"

namespace {

constexpr int64_t BlobBytes = 50 * 1024 * 1024;
constexpr int32_t Piece = 1024 * 1024;

// Piece number k of the value.
void FillPiece(std::string& piece, int64_t k) {
    piece.resize(static_cast<size_t>(Piece));
    for (size_t i = 0; i < piece.size(); ++i)
        piece[i] = static_cast<char>((i * 131 + static_cast<size_t>(k) * 7 + i / 4093) & 0xff);
}

// The checksum of the whole value, as the variants compute it piece by piece.
uint64_t ExpectedChecksum() {
    TBenchHasher h;
    std::string piece;
    for (int64_t k = 0; k < BlobBytes / Piece; ++k) {
        FillPiece(piece, k);
        h.Text(piece);
    }
    return h.Value();
}

// Starts the peak resident set afresh, so setting the file up is not counted.
void ResetPeak() {
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

std::string MakeTable(const TBenchContext& context, const char* name) {
    const std::string file = context.ScratchDir + "/" + name;
    std::filesystem::remove(file);
    TSqliteSession session;
    session.SetDatabaseName(file);
    session.SetCreateIfMissing(true);
    session.Open();
    session.Execute("CREATE TABLE blobs (id INTEGER PRIMARY KEY, data BLOB)");
    session.Execute("INSERT INTO blobs VALUES (1, x'00')");
    return file;
}

std::unique_ptr<TSqliteQuery> OpenBlobs(TSqliteSession& session, const std::string& file) {
    session.SetDatabaseName(file);
    session.Open();
    auto query = std::make_unique<TSqliteQuery>();
    query->SetSession(&session);
    query->SetReadOnly(false);
    query->SQL()->SetText("SELECT id, data FROM blobs");
    query->Open();
    return query;
}

TBenchResult WriteBlob(const TBenchContext& context) {
    TBenchResult r;
    const std::string file = MakeTable(context, "blob-write.db");
    ResetPeak();
    const TBenchTimer timer;
    TSqliteSession session;
    std::unique_ptr<TSqliteQuery> q = OpenBlobs(session, file);
    q->Edit();
    std::string piece;
    {
        std::unique_ptr<host::TStream> s = q->CreateBlobStream(q->FieldByName("data"), host::bmWrite);
        for (int64_t k = 0; k < BlobBytes / Piece; ++k) {
            FillPiece(piece, k);
            s->WriteBuffer(piece.data(), Piece);
        }
    }
    q->Post();
    q->Close();
    timer.Stop(r);
    // Checked by the engine's own reading, outside the measured part.
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_blob* blob = nullptr;
    TBenchHasher h;
    if (sqlite3_blob_open(db, "main", "blobs", "data", 1, 0, &blob) != SQLITE_OK ||
        sqlite3_blob_bytes(blob) != BlobBytes) {
        r.Error = "the stored value is not the one written";
    } else {
        for (int64_t k = 0; k < BlobBytes / Piece; ++k) {
            sqlite3_blob_read(blob, piece.data(), Piece, static_cast<int>(k * Piece));
            h.Text(piece);
        }
    }
    sqlite3_blob_close(blob);
    sqlite3_close(db);
    r.Checksum = h.Value();
    if (r.Error.empty() && r.Checksum != ExpectedChecksum())
        r.Error = "the stored value differs from the one written";
    r.Rows = 1;
    return r;
}

TBenchResult ReadBlob(const TBenchContext& context) {
    TBenchResult r;
    // The value is put in place with the engine's incremental writes, which
    // hold one piece at a time.
    const std::string file = MakeTable(context, "blob-read.db");
    {
        sqlite3* db = nullptr;
        sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_exec(db, "UPDATE blobs SET data = zeroblob(52428800) WHERE id = 1", nullptr, nullptr,
                     nullptr);
        sqlite3_blob* blob = nullptr;
        sqlite3_blob_open(db, "main", "blobs", "data", 1, 1, &blob);
        std::string piece;
        for (int64_t k = 0; k < BlobBytes / Piece; ++k) {
            FillPiece(piece, k);
            sqlite3_blob_write(blob, piece.data(), Piece, static_cast<int>(k * Piece));
        }
        sqlite3_blob_close(blob);
        sqlite3_close(db);
    }
    ResetPeak();
    const TBenchTimer timer;
    TSqliteSession session;
    std::unique_ptr<TSqliteQuery> q = OpenBlobs(session, file);
    TBenchHasher h;
    std::string piece(static_cast<size_t>(Piece), '\0');
    {
        std::unique_ptr<host::TStream> s = q->CreateBlobStream(q->FieldByName("data"), host::bmRead);
        if (s->Size() != BlobBytes) {
            r.Error = "the value read has another size";
            return r;
        }
        for (int64_t k = 0; k < BlobBytes / Piece; ++k) {
            s->ReadBuffer(piece.data(), Piece);
            h.Text(piece);
        }
    }
    q->Close();
    timer.Stop(r);
    r.Checksum = h.Value();
    if (r.Checksum != ExpectedChecksum()) r.Error = "the value read differs from the one stored";
    r.Rows = 1;
    return r;
}

} // namespace

void BenchAddBlobVariants(std::vector<TBenchVariant>& list) {
    TBenchVariant write{"B1",
                        "dataset",
                        "",
                        0,
                        0,
                        "a 50 MB blob written through the dataset's blob stream in 1 MB pieces and stored "
                        "(Post); growth over the blob's size judged",
                        WriteBlob};
    write.GrowthTarget = 3.0;
    write.GrowthOf = BlobBytes;
    list.push_back(write);
    TBenchVariant read{"B2",
                       "dataset",
                       "",
                       0,
                       0,
                       "the same 50 MB blob read back through the dataset's blob stream in 1 MB pieces; "
                       "growth over the blob's size judged",
                       ReadBlob};
    read.GrowthTarget = 3.0;
    read.GrowthOf = BlobBytes;
    list.push_back(read);
}
