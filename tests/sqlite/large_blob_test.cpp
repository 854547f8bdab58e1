// Large memo and blob values on a real SQLite file: values the driver reads
// from the table in pieces when asked for (rather than keeping a copy of
// every row's value) come back whole and exact through every way of reading
// them, a value that changes in the table after its row was read is reported
// instead of being served in part, tables the engine cannot read in pieces
// still give their values, and the engine's length limit refuses a value
// rather than storing part of it.
#include <gtest/gtest.h>

#include <string>

#include "LmrBase/LmrBlobs.h"
#include "LmrBase/LmrErrors.h"
#include "drivers/sqlite/SqliteCursor.h"
#include "drivers/sqlite/SqliteDataset.h"
#include "host/Fields.h"
#include "host/Streams.h"
#include "sqlite_fixture.h"

using namespace host;

namespace {

// Deterministic bytes that depend on position and seed. Byte i is (i*131 + i/251 + seed*17) &
// 0xff, so with seed 1, byte 0 is 17 and byte 1 is 148.
std::string Pattern(size_t size, unsigned seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 131 + i / 251 + seed * 17) & 0xff);
    return s;
}

// Non-ASCII UTF-8 text of at least `size` bytes.
std::string Text(size_t size) {
    // Multi-byte UTF-8 sequences that would break if a value were cut between bytes. Each
    // repetition appends the current length and a newline, so lines differ, and the result can
    // overshoot size by one line.
    const std::string word = "Gr\xC3\xBC\xC3\x9F"
                             "e \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x8E\x89 ";
    std::string s;
    while (s.size() < size)
        s += word + std::to_string(s.size()) + "\n";
    return s;
}

// Each test starts with an empty docs table whose body and data columns hold the large values.
class LargeBlob : public SqliteTest {
protected:
    void SetUp() override {
        SqliteTest::SetUp();
        Run("create table docs (id integer primary key, body text, data blob)");
    }
    // Stores values through a statement with bound host variables.
    void Store(int64_t id, const std::string& body, const std::string& data) {
        auto sql = NewStatement(Session.get());
        // The byte array takes data's length explicitly, so zero bytes inside data are kept. The
        // size is narrowed to int32_t.
        const Variant bytes = TLumraSQL::StrToVarByte(data.data(), static_cast<int32_t>(data.size()));
        ASSERT_TRUE(sql->Execute("insert into docs values (?, ?, ?)", {Variant(id), Variant(body), bytes}))
            << Session->LastError();
    }
    // Reads until Read returns 0 or less. The last piece may be shorter than piece, and only the
    // bytes returned are appended.
    static std::string ReadThrough(TStream& s, int32_t piece) {
        std::string out;
        std::string chunk(static_cast<size_t>(piece), '\0');
        for (int32_t n; (n = s.Read(chunk.data(), piece)) > 0;)
            out.append(chunk.data(), static_cast<size_t>(n));
        return out;
    }
};

// A 600 KiB text value and a blob of 2 MiB + 7 bytes sit in row 1, with a small row after it. The
// cursor is made scrollable so that FetchPrior can return to row 1.
TEST_F(LargeBlob, ValuesReadInPiecesComeBackWholeEveryWay) {
    const std::string body = Text(600 * 1024);
    const std::string data = Pattern(2 * 1024 * 1024 + 7, 1);
    Store(1, body, data);
    Store(2, "small", "tiny");
    Sql->SetUniDirectional(false);
    ASSERT_TRUE(Sql->OpenRead("select id, body, data from docs order by id"));

    TLumraBlobStream* blob = Sql->BlobManager()->BlobByName("data");
    EXPECT_EQ(blob->Size(), static_cast<int64_t>(data.size()));
    // Piece sizes range from 1 byte to 3 MiB, which is larger than the whole value, so the last
    // case reads everything at once.
    for (const int32_t piece : {1, 4096, 1024 * 1024, 3 * 1024 * 1024}) {
        blob->Seek(0, soFromBeginning);
        if (piece == 1) {
            // One-byte pieces over a stretch in the middle, then the rest.
            blob->Seek(1000000, soFromBeginning);
            std::string part;
            for (int i = 0; i < 5000; ++i) {
                char b;
                ASSERT_EQ(blob->Read(&b, 1), 1);
                part += b;
            }
            EXPECT_EQ(part, data.substr(1000000, 5000));
            continue;
        }
        // Comparing inside the assertion makes a failure print a bool rather than megabytes of
        // data.
        EXPECT_EQ(ReadThrough(*blob, piece) == data, true) << piece;
    }
    // Reading 8 bytes from 3 before the end returns only 3, the ones that exist.
    blob->Seek(static_cast<int64_t>(data.size()) - 3, soFromBeginning);
    char tail[8];
    EXPECT_EQ(blob->Read(tail, 8), 3);
    EXPECT_EQ(std::string(tail, 3), data.substr(data.size() - 3));

    EXPECT_EQ(Sql->GetFieldValue(Variant("body")).AsString() == body, true)
        << "a Variant takes the value whole";
    TStringStream out;
    Sql->BlobToStream(Variant("data"), &out);
    EXPECT_EQ(out.DataString() == data, true);

    // Moving to row 2 and back forces the 600 KiB body to be read again from the table.
    ASSERT_TRUE(Sql->FetchNext());
    EXPECT_EQ(Sql->GetFieldValue(Variant("body")).AsString(), "small");
    ASSERT_TRUE(Sql->FetchPrior()) << Session->LastError();
    TStringStream again;
    Sql->BlobToStream(Variant("body"), &again);
    EXPECT_EQ(again.DataString() == body, true) << "scrolling back reads it again";
}

// A dataset field must see the full value, with BlobSize equal to its byte count. A replacement
// written through a bmWrite blob stream must reach both the cursor and the file.
TEST_F(LargeBlob, ADatasetFieldReadsTheWholeValueAndStoresANewOne) {
    const std::string data = Pattern(1024 * 1024, 2);
    const std::string body = Text(300 * 1024);
    Store(1, body, data);
    TSqliteQuery q;
    q.SetSession(Session.get());
    q.SetReadOnly(false);
    q.SQL()->SetText("select id, body, data from docs");
    q.Open();
    EXPECT_EQ(q.FieldByName("body")->AsString() == body, true);
    EXPECT_EQ(q.FieldByName("data")->AsString() == data, true);
    EXPECT_EQ(static_cast<TBlobField*>(q.FieldByName("data"))->BlobSize(), static_cast<int32_t>(data.size()));

    const std::string replaced = Pattern(1500 * 1024, 3);
    // The blob stream is released at the closing brace, before UpdateRow runs.
    q.Edit();
    {
        std::unique_ptr<TStream> s = q.CreateBlobStream(q.FieldByName("data"), bmWrite);
        s->WriteBuffer(replaced.data(), static_cast<int32_t>(replaced.size()));
    }
    ASSERT_TRUE(q.Statement()->UpdateRow()) << Session->LastError();
    // The array's high bound plus one is its length, 1500 KiB.
    EXPECT_EQ(VarArrayHighBound(q.Statement()->GetFieldValue(Variant("data"))) + 1,
              static_cast<int32_t>(replaced.size()));
    TStringStream out;
    q.Statement()->BlobToStream(Variant("data"), &out);
    EXPECT_EQ(out.DataString() == replaced, true) << "the stored row serves the new value";
    EXPECT_EQ(Scalar("select length(data) from docs where id = 1").AsInt64(),
              static_cast<int64_t>(replaced.size()));
}

// Row 1 is replaced by a zero blob one byte longer after the cursor read it. The next read must
// raise an exception with a negative code and name the column, rather than return zeros.
TEST_F(LargeBlob, AValueChangedAfterItsRowWasReadIsReportedNotMixed) {
    Store(1, "b", Pattern(1024 * 1024, 4));
    ASSERT_TRUE(Sql->OpenRead("select id, data from docs"));
    TLumraBlobStream* blob = Sql->BlobManager()->BlobByName("data");
    Run("update docs set data = zeroblob(1024 * 1024 + 1) where id = 1");
    char b[16];
    blob->Seek(0, soFromBeginning);
    try {
        blob->Read(b, sizeof b);
        ADD_FAILURE() << "a changed value was served";
    } catch (const ELumraException& e) {
        EXPECT_EQ(e.Message(), "The stored value of \"data\" changed since its row was read");
        EXPECT_LT(e.ErrorCode(), 0);
    }
}

// The new value has the same size, so only its content differs. A read after the first 4096 bytes
// must fail rather than append zeros to old bytes.
TEST_F(LargeBlob, AValueChangedWhileItIsReadFailsTheRestOfTheRead) {
    Store(1, "b", Pattern(1024 * 1024, 5));
    ASSERT_TRUE(Sql->OpenRead("select id, data from docs"));
    TLumraBlobStream* blob = Sql->BlobManager()->BlobByName("data");
    blob->Seek(0, soFromBeginning);
    std::string first(4096, '\0');
    ASSERT_EQ(blob->Read(first.data(), 4096), 4096);
    Run("update docs set data = zeroblob(1024 * 1024) where id = 1"); // the same size
    char b[16];
    EXPECT_THROW(blob->Read(b, sizeof b), ELumraException) << "no zeros after the old bytes";
}

// The engine's incremental blob reads work only on rowid tables. A WITHOUT ROWID table and a view
// must therefore still yield the 700 KiB value whole, whether id is selected or not.
TEST_F(LargeBlob, TablesTheEngineCannotReadInPiecesStillGiveTheirValues) {
    const std::string data = Pattern(700 * 1024, 6);
    Run("create table wr (id integer primary key, data blob) without rowid");
    Run("create view v as select id, data from docs");
    Store(1, "x", data);
    Run("insert into wr select id, data from docs");
    for (const char* text : {"select id, data from wr", "select id, data from v", "select data from v"}) {
        SCOPED_TRACE(text);
        auto sql = NewStatement(Session.get());
        ASSERT_TRUE(sql->OpenRead(text)) << Session->LastError();
        TStringStream out;
        sql->BlobToStream(Variant("data"), &out);
        EXPECT_EQ(out.DataString() == data, true);
    }
}

// The length limit is lowered to 100000 after the cursor opens, and the value is one byte over it.
// UpdateRow fails with the negated SQLITE_TOOBIG, and the file still holds "old".
TEST_F(LargeBlob, AValueBeyondTheEnginesLengthLimitIsRefusedWhole) {
    Store(1, "b", "old");
    ASSERT_TRUE(Sql->OpenWrite("select id, data from docs"));
    SqliteApi().limit(Session->Db(), SQLITE_LIMIT_LENGTH, 100000);
    const std::string big = Pattern(100001, 7);
    TStringStream in(big);
    Sql->StreamToBlob(Variant("data"), &in);
    EXPECT_FALSE(Sql->UpdateRow());
    EXPECT_EQ(Session->LastErrorCode(), -SQLITE_TOOBIG) << Session->LastError();
    Sql->Close();
    EXPECT_EQ(Scalar("select cast(data as text) from docs").AsString(), "old") << "nothing of it was stored";
}

} // namespace
