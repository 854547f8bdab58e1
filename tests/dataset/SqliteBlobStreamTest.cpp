// The dataset's blob stream on a real SQLite file: a window onto the
// statement blob of a column and onto the column's null indicator in the
// record it was made for. Opening rules by mode and state, reading, writing,
// seeking and truncating, the null indicator, transliteration, the
// field-change report when a writing stream goes away, and large values
// written in pieces and stored.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "LmrBasDS/LmrDatasetBlobStream.h"
#include "LmrBase/LmrBlobs.h"
#include "LmrBase/LmrErrors.h"
#include "drivers/sqlite/SqliteDataset.h"
#include "drivers/sqlite/SqliteSession.h"
#include "host/Exceptions.h"
#include "host/Fields.h"
#include "host/Streams.h"

using namespace host;

namespace {

// Records the field-change events it is sent, and can fail them.
class TRecordingQuery : public TSqliteQuery {
public:
    // The pointer is recorded before the throw, so a refused change is still counted. When
    // FailFieldChange is set, the base class never sees the event.
    void DataEvent(TDataEvent event, intptr_t info) override {
        if (event == deFieldChange) {
            FieldChanges.push_back(reinterpret_cast<TField*>(info));
            if (FailFieldChange) throw EDatabaseError("the control refused the change");
        }
        TSqliteQuery::DataEvent(event, info);
    }
    // Stands the filter buffer on the active record, as a filter does.
    void EnterFilter() {
        // The filter buffer is pointed at the active record before the state changes to dsFilter.
        // LeaveFilter undoes the two steps in reverse order.
        FFilterBuffer = ActiveBuffer();
        FSaved = SetTempState(dsFilter);
    }
    void LeaveFilter() {
        RestoreState(FSaved);
        FFilterBuffer = nullptr;
    }

    std::vector<TField*> FieldChanges;
    bool FailFieldChange = false;

private:
    TDataSetState FSaved = dsInactive;
};

class SqliteBlobStream : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX part of the pattern in place. A failed ASSERT in SetUp stops
        // the test before it uses the folder.
        char pattern[] = "/tmp/lmr-blobstream-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Folder = pattern;
        Session = std::make_unique<TSqliteSession>();
        Session->SetDatabaseName((Folder / "blobs.db").string());
        Session->SetCreateIfMissing(true);
        Session->Open();
        // Row 1 holds a text body and a 10-byte blob of bytes 0 to 9, and the tests compare
        // against that value. Row 2 is null in both columns for the null-indicator tests.
        Run("create table docs (id integer primary key, body text, data blob)");
        Run("insert into docs values (1, 'stored body', x'00010203040506070809')");
        Run("insert into docs values (2, null, null)");
    }
    void TearDown() override {
        // The query goes first because it holds the session's pointer. The handler is cleared last
        // so that a lambda capturing a test's locals does not outlive that test.
        Query.reset();
        Session.reset();
        std::filesystem::remove_all(Folder);
        SetApplicationExceptionHandler(nullptr);
    }

    void Run(const std::string& sql) { ASSERT_EQ(Session->Execute(sql), 0) << Session->LastError(); }

    // Each call replaces the previous query. SetReadOnly(false) lets the tests Edit, Append and
    // Post.
    TRecordingQuery& Open(const std::string& sql = "select id, body, data from docs order by id") {
        Query = std::make_unique<TRecordingQuery>();
        Query->SetSession(Session.get());
        Query->SetReadOnly(false);
        Query->SQL()->SetText(sql);
        Query->Open();
        return *Query;
    }

    // Ownership moves to the typed pointer only after the cast succeeds. If the cast fails, s
    // still owns the stream and deletes it when the exception leaves.
    std::unique_ptr<TLumraDatasetBlobStream> Stream(const char* field, TBlobStreamMode mode) {
        std::unique_ptr<TStream> s = Query->CreateBlobStream(Query->FieldByName(field), mode);
        auto* typed = dynamic_cast<TLumraDatasetBlobStream*>(s.get());
        if (typed == nullptr) throw std::runtime_error("the dataset gave another kind of stream");
        s.release();
        return std::unique_ptr<TLumraDatasetBlobStream>(typed);
    }

    static std::string ReadAll(TStream& s) {
        std::string out;
        // The small chunk makes every read cross pieces. A 10-byte blob reads as 7 bytes, then 3,
        // then 0, which ends the loop.
        char chunk[7];
        for (int32_t n; (n = s.Read(chunk, sizeof chunk)) > 0;)
            out.append(chunk, static_cast<size_t>(n));
        return out;
    }

    // The stored value of a column through a fresh statement.
    std::string Stored(const std::string& column, int64_t id) {
        // A separate statement sees what the table holds, not what sits in the dataset's record
        // buffer. "<null>" marks a null column.
        TSqliteSQL sql;
        sql.SetSession(Session.get());
        if (!sql.OpenRead("select " + column + " from docs where id = " + std::to_string(id)))
            throw std::runtime_error("no row " + std::to_string(id) + ": " + Session->LastError());
        if (sql.IsFieldNull(Variant(int32_t{0}))) return "<null>";
        TStringStream out;
        sql.BlobToStream(Variant(int32_t{0}), &out);
        return out.DataString();
    }

    TLumraBlobStream* StatementBlob(const char* column) {
        return Query->Statement()->BlobManager()->BlobByName(column);
    }

    static std::string Pattern(size_t size) {
        std::string s(size, '\0');
        // Gives deterministic bytes whose i/251 term breaks the 256-byte period of i*131. For
        // example, i=1 gives 131 and i=251 gives (32881+1)&0xff = 114.
        for (size_t i = 0; i < size; ++i)
            s[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
        return s;
    }

    std::filesystem::path Folder;
    std::unique_ptr<TSqliteSession> Session;
    std::unique_ptr<TRecordingQuery> Query;
};

TEST_F(SqliteBlobStream, ReadWriteWhileBrowsingOpensWithoutTheEditCheckAndKeepsTheValue) {
    Open();
    auto s = Stream("data", bmReadWrite);
    EXPECT_TRUE(s->Opened());
    // bmReadWrite does not truncate, so the stored 10 bytes are all visible.
    EXPECT_EQ(s->Size(), 10);
    EXPECT_EQ(ReadAll(*s), std::string("\0\1\2\3\4\5\6\7\x08\x09", 10));
    EXPECT_FALSE(StatementBlob("data")->Modified()) << "not truncated";
}

TEST_F(SqliteBlobStream, WriteModeOutsideEditingIsRefusedUnlessTheFieldIsAlreadyModified) {
    TRecordingQuery& q = Open();
    try {
        Stream("data", bmWrite);
        ADD_FAILURE() << "bmWrite opened while browsing";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(std::string(e.what()), "The dataset is not in edit or insert state");
    }
    // Once the field is marked modified, bmWrite opens even in browse state.
    q.FieldByName("data")->SetModified(true);
    EXPECT_TRUE(Stream("data", bmWrite)->Opened()) << "a modified field skips the checks";
}

TEST_F(SqliteBlobStream, WriteModeOnAReadOnlyFieldIsRefused) {
    TRecordingQuery& q = Open();
    q.Edit();
    // The field is marked read-only after Edit, so the dataset state check passes and only the
    // field's own flag can refuse bmWrite.
    q.FieldByName("body")->SetReadOnly(true);
    try {
        Stream("body", bmWrite);
        ADD_FAILURE() << "bmWrite opened on a read-only field";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(std::string(e.what()), "Field 'body' is read-only");
    }
    EXPECT_TRUE(Stream("body", bmRead)->Opened()) << "reading is allowed";
}

TEST_F(SqliteBlobStream, AFilterCannotReachTheField) {
    TRecordingQuery& q = Open();
    q.EnterFilter();
    try {
        Stream("body", bmRead);
        ADD_FAILURE() << "opened in a filter";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot access field 'body' in a filter");
    }
    q.LeaveFilter();
}

TEST_F(SqliteBlobStream, WithoutAnActiveRecordTheStreamIsInert) {
    // The condition matches no row, so there is no active record.
    Open("select id, body, data from docs where id < 0");
    auto s = Stream("data", bmReadWrite);
    EXPECT_FALSE(s->Opened());
    char b[4];
    EXPECT_EQ(s->Read(b, 4), 0);
    EXPECT_EQ(s->Write("ab", 2), 0);
    EXPECT_EQ(s->Seek(3, soFromBeginning), 0);
    EXPECT_EQ(s->Size(), 0);
}

TEST_F(SqliteBlobStream, ANullBlobReadsAsNothingEvenWhenTheStatementBlobHoldsBytes) {
    TRecordingQuery& q = Open();
    q.Next(); // id 2: both null
    ASSERT_EQ(q.FieldByName("id")->AsInteger(), 2);
    // Bytes are put into the statement blob while the column's null indicator still says null. The
    // stream follows the indicator, not those bytes.
    StatementBlob("data")->Write("leftover", 8);
    auto s = Stream("data", bmReadWrite);
    char b[8];
    EXPECT_TRUE(s->GetIsNull());
    EXPECT_EQ(s->Read(b, 8), 0);
    EXPECT_EQ(s->Seek(0, soFromEnd), 0) << "no end to seek to";
    // On a null blob, seeks from the end give 0 instead of raising an error, unlike the seek
    // before the start at the end of this file.
    EXPECT_EQ(s->Seek(-2, soFromEnd), 0);
    EXPECT_TRUE(q.FieldByName("data")->IsNull());
}

TEST_F(SqliteBlobStream, TruncateMakesTheColumnNullAndAWriteMakesItNotNull) {
    TRecordingQuery& q = Open();
    q.Edit();
    auto s = Stream("data", bmReadWrite);
    ASSERT_FALSE(s->GetIsNull());
    // Truncate both marks the statement blob modified and sets the null indicator. The 1-byte
    // write clears the indicator and leaves a size of 1.
    s->Truncate();
    EXPECT_TRUE(s->GetIsNull());
    EXPECT_TRUE(StatementBlob("data")->Modified());
    EXPECT_EQ(s->Write("x", 1), 1);
    EXPECT_FALSE(s->GetIsNull());
    EXPECT_EQ(s->Seek(0, soFromEnd), 1);

    // Opened while s is still alive. bmWrite truncates the shared blob.
    auto w = Stream("data", bmWrite);
    EXPECT_TRUE(w->GetIsNull()) << "bmWrite starts from an empty, null blob";
    EXPECT_EQ(w->Size(), 0);
}

TEST_F(SqliteBlobStream, TwoStreamsOnOneFieldShareTheBlob) {
    TRecordingQuery& q = Open();
    q.Edit();
    auto a = Stream("body", bmWrite);
    auto b = Stream("body", bmRead);
    // Both streams sit over the same statement blob, so b sees a's bytes after seeking to 0.
    a->WriteBuffer("shared", 6);
    EXPECT_EQ(b->Seek(0, soFromBeginning), 0);
    EXPECT_EQ(ReadAll(*b), "shared");
}

TEST_F(SqliteBlobStream, AReadStreamNeverWritesNorReportsAChange) {
    TRecordingQuery& q = Open();
    q.Edit();
    {
        auto r = Stream("body", bmRead);
        // A bmRead stream returns 0 from Write, and its Truncate changes nothing.
        EXPECT_EQ(r->Write("zz", 2), 0);
        r->Truncate();
        EXPECT_FALSE(StatementBlob("body")->Modified());
        auto w = Stream("body", bmReadWrite);
        w->WriteBuffer("via another", 11);
        // The modified flag and the recorded events are reset here, so that whatever follows comes
        // only from destroying r.
        q.FieldByName("body")->SetModified(false);
        q.FieldChanges.clear();
        r.reset();
        EXPECT_TRUE(q.FieldChanges.empty()) << "the read stream reports nothing";
        EXPECT_FALSE(q.FieldByName("body")->Modified());
    }
}

TEST_F(SqliteBlobStream, AWritingStreamReportsTheChangeWhenItGoesAway) {
    TRecordingQuery& q = Open();
    q.Edit();
    TField* body = q.FieldByName("body");
    // Edit may already have produced events; they are cleared so only the stream's report is
    // counted.
    q.FieldChanges.clear();
    {
        auto s = Stream("body", bmWrite);
        s->WriteBuffer("new", 3);
        EXPECT_TRUE(q.FieldChanges.empty()) << "nothing is reported while writing";
    }
    ASSERT_EQ(q.FieldChanges.size(), 1u);
    EXPECT_EQ(q.FieldChanges[0], body);
    EXPECT_TRUE(body->Modified());
    EXPECT_EQ(body->AsString(), "new") << "the field reads what was written";

    // An unmodified blob reports nothing.
    q.FieldChanges.clear();
    // After Clear the test expects the blob to count as unmodified, so destroying the bmReadWrite
    // stream reports nothing.
    StatementBlob("data")->Clear();
    Stream("data", bmReadWrite).reset();
    EXPECT_TRUE(q.FieldChanges.empty());
}

TEST_F(SqliteBlobStream, AFailingFieldChangeEventGoesToTheApplicationAndTheStreamStillCloses) {
    TRecordingQuery& q = Open();
    q.Edit();
    std::vector<std::string> handled;
    SetApplicationExceptionHandler([&](TObject*, std::exception_ptr e) {
        try {
            // The exception is rethrown only to read its message.
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            handled.push_back(x.what());
        }
    });
    // The exception raised by DataEvent while the stream is destroyed does not escape. It reaches
    // the handler once, and the field stays modified.
    q.FailFieldChange = true;
    {
        auto s = Stream("body", bmWrite);
        s->WriteBuffer("x", 1);
    }
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(handled[0], "the control refused the change");
    EXPECT_TRUE(q.FieldByName("body")->Modified());
}

TEST_F(SqliteBlobStream, TransliterationTurnsMemoBytesBetweenCodePagesOnlyWhenAsked) {
    TRecordingQuery& q = Open();
    q.Edit();
    const std::string ansi = "caf\xE9"; // é in the ANSI code page
    const std::string oem = "caf\x82";  // and in the OEM one
    // Turning on OEM conversion in the session is what makes the memo field transliterate, as the
    // assertion checks.
    Session->SetOemConvert(true);
    {
        auto s = Stream("body", bmWrite);
        ASSERT_TRUE(q.FieldByName("body")->Transliterate());
        // A copy, so the test can show that conversion happens in the stream's own buffer.
        std::string mine = ansi;
        s->WriteBuffer(mine.data(), 4);
        EXPECT_EQ(mine, ansi) << "the caller's bytes are not changed";
        TLumraBlobStream* blob = StatementBlob("body");
        EXPECT_EQ(std::string(blob->Buffer(), 4), oem) << "stored in the OEM code page";
        s->Seek(0, soFromBeginning);
        EXPECT_EQ(ReadAll(*s), ansi) << "read back in the ANSI code page";
    }
    q.FieldByName("body")->SetTransliterate(false);
    {
        // This new bmWrite stream truncates the OEM bytes written before.
        auto s = Stream("body", bmWrite);
        s->WriteBuffer(ansi.data(), 4);
        EXPECT_EQ(std::string(StatementBlob("body")->Buffer(), 4), ansi)
            << "unchanged without transliteration";
        s->Seek(0, soFromBeginning);
        EXPECT_EQ(ReadAll(*s), ansi);
    }
}

TEST_F(SqliteBlobStream, ASeekBeforeTheStartIsRefusedAndKeepsThePosition) {
    Open();
    auto s = Stream("data", bmRead);
    EXPECT_EQ(s->Seek(4, soFromBeginning), 4);
    // The seek would reach -1. It throws and position 4 is kept. Then -3 from the end of 10 bytes
    // gives 7.
    EXPECT_THROW(s->Seek(-5, soFromCurrent), EStreamError);
    EXPECT_EQ(s->Position(), 4);
    EXPECT_EQ(s->Seek(-3, soFromEnd), 7);
}

TEST_F(SqliteBlobStream, PiecesOfEverySizeReadBackWithSeeksToEveryBoundaryAndAreStored) {
    TRecordingQuery& q = Open();
    // 3158073 bytes. Each 1 / 4096 / 1048576 cycle covers 1049673 bytes, so three cycles leave
    // 9054, written as 1, then 4096, then a final piece cut to 4957: twelve pieces in all.
    const std::string value = Pattern(3 * 1024 * 1024 + 12345);
    // 1-byte, 4 KB and 1 MB pieces, in turns, to the end of the value.
    std::vector<size_t> bounds{0};
    const size_t sizes[] = {1, 4096, 1024 * 1024};
    q.Edit();
    {
        auto s = Stream("data", bmWrite);
        for (size_t at = 0, k = 0; at < value.size(); ++k) {
            const size_t n = std::min(sizes[k % 3], value.size() - at);
            ASSERT_EQ(s->Write(value.data() + at, static_cast<int32_t>(n)), static_cast<int32_t>(n));
            at += n;
            bounds.push_back(at);
        }
        EXPECT_EQ(s->Size(), static_cast<int64_t>(value.size()));
        for (size_t i = 0; i + 1 < bounds.size(); ++i) {
            const size_t n = bounds[i + 1] - bounds[i];
            ASSERT_EQ(s->Seek(static_cast<int64_t>(bounds[i]), soFromBeginning),
                      static_cast<int64_t>(bounds[i]));
            std::string piece(n + 1, '\0');
            ASSERT_EQ(s->Read(piece.data(), static_cast<int32_t>(n)), static_cast<int32_t>(n)) << i;
            ASSERT_EQ(piece.substr(0, n), value.substr(bounds[i], n)) << "piece " << i;
        }
        EXPECT_EQ(s->Seek(0, soFromEnd), static_cast<int64_t>(value.size()));
        char past;
        EXPECT_EQ(s->Read(&past, 1), 0);
    }
    q.Post();
    // Comparing to a bool keeps gtest from printing megabytes of data on failure.
    EXPECT_EQ(Stored("data", 1) == value, true) << "stored whole";
}

TEST_F(SqliteBlobStream, AMemoWithTextBeyondAsciiIsKeptAsWritten) {
    TRecordingQuery& q = Open();
    // UTF-8 text. No OEM conversion is set in this test, so the bytes must come back unchanged.
    const std::string text = "Gr\xC3\xBC\xC3\x9F"
                             "e, \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x8E\x89 \xE2\x82\xAC";
    q.Edit();
    {
        auto s = Stream("body", bmWrite);
        s->WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
    }
    EXPECT_EQ(q.FieldByName("body")->AsString(), text);
    q.Post();
    EXPECT_EQ(Stored("body", 1), text);
}

TEST_F(SqliteBlobStream, ALargeBlobWrittenThroughTheStreamIsPostedAndReadBackEqual) {
    TRecordingQuery& q = Open();
    // 64 full 65536-byte pieces and a final 3-byte piece.
    const std::string value = Pattern(4 * 1024 * 1024 + 3);
    q.Edit();
    {
        auto s = Stream("data", bmWrite);
        for (size_t at = 0; at < value.size(); at += 65536)
            s->WriteBuffer(value.data() + at,
                           static_cast<int32_t>(std::min<size_t>(65536, value.size() - at)));
    }
    q.Post();
    EXPECT_EQ(q.State(), dsBrowse);
    EXPECT_EQ(Stored("data", 1) == value, true) << "stored whole";
    EXPECT_EQ(q.FieldByName("data")->AsString() == value, true) << "the posted record reads the new value";

    // Read back through a fresh dataset, with a seek into the middle.
    Query.reset();
    TRecordingQuery& again = Open();
    auto s = Stream("data", bmRead);
    EXPECT_EQ(s->Size(), static_cast<int64_t>(value.size()));
    EXPECT_EQ(ReadAll(*s) == value, true);
    s->Seek(3 * 1024 * 1024 + 1, soFromBeginning);
    char b[2];
    ASSERT_EQ(s->Read(b, 2), 2);
    EXPECT_EQ(std::string(b, 2), value.substr(3 * 1024 * 1024 + 1, 2));
    EXPECT_EQ(again.FieldByName("id")->AsInteger(), 1);
}

TEST_F(SqliteBlobStream, AMemoBeyondAsciiIsPostedAndReadBack) {
    TRecordingQuery& q = Open();
    const std::string text = "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80";
    q.Edit();
    {
        auto s = Stream("body", bmWrite);
        s->WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
    }
    q.Post();
    EXPECT_EQ(Stored("body", 1), text);
    Query.reset();
    EXPECT_EQ(Open().FieldByName("body")->AsString(), text);
}

TEST_F(SqliteBlobStream, CancelDiscardsWhatWasWritten) {
    TRecordingQuery& q = Open();
    q.Edit();
    {
        auto s = Stream("data", bmWrite);
        s->WriteBuffer("discard me", 10);
    }
    EXPECT_EQ(q.FieldByName("data")->AsString(), "discard me");
    // Cancel throws away the written value. The statement blob ends unmodified and the field reads
    // the stored bytes again.
    q.Cancel();
    EXPECT_FALSE(StatementBlob("data")->Modified());
    EXPECT_EQ(q.FieldByName("data")->AsString(), std::string("\0\1\2\3\4\5\6\7\x08\x09", 10));
    EXPECT_EQ(Stored("data", 1), std::string("\0\1\2\3\4\5\6\7\x08\x09", 10)) << "nothing reached the table";
}

TEST_F(SqliteBlobStream, ANullBlobReadsZeroBytesAndAPostedTruncationStoresNull) {
    TRecordingQuery& q = Open();
    q.Next();
    auto r = Stream("data", bmRead);
    char b[4];
    EXPECT_EQ(r->Read(b, 4), 0);
    r.reset();
    q.First();
    q.Edit();
    // bmWrite truncates and sets the null indicator. With nothing written, Post stores NULL.
    Stream("data", bmWrite).reset(); // truncated, nothing written
    q.Post();
    EXPECT_EQ(Stored("data", 1), "<null>");
}

TEST_F(SqliteBlobStream, ABlobWrittenForANewRecordIsInserted) {
    TRecordingQuery& q = Open();
    // A new record with id 7. Its blob is written in one call and must arrive through the insert.
    q.Append();
    q.FieldByName("id")->SetAsInteger(7);
    const std::string value = Pattern(1024 * 1024);
    {
        auto s = Stream("data", bmWrite);
        s->WriteBuffer(value.data(), static_cast<int32_t>(value.size()));
    }
    q.Post();
    EXPECT_EQ(Stored("data", 7) == value, true);
}

TEST_F(SqliteBlobStream, AFieldThatIsNoBlobFieldIsRefused) {
    TRecordingQuery& q = Open();
    // An integer field has no blob, so CreateBlobStream raises EInvalidCast.
    EXPECT_THROW(q.CreateBlobStream(q.FieldByName("id"), bmRead), EInvalidCast);
}

} // namespace
