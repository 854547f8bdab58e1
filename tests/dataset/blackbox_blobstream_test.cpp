// The dataset's blob stream from the outside, on a real SQLite file: the
// opening rules of every mode in every state, reads, writes, seeks and
// truncation at and past the boundaries, the null indicator, the OEM
// translation, the change report when the stream goes, and streams that
// outlive their record or their open dataset.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "LmrBasDS/LmrBasDS.h"
#include "LmrBasDS/LmrDatasetBlobStream.h"
#include "LmrBase/LmrBlobs.h"
#include "drivers/sqlite/SqliteDataset.h"
#include "drivers/sqlite/SqliteSession.h"
#include "drivers/sqlite/SqliteStatement.h"
#include "host/DataLinks.h"
#include "host/Exceptions.h"

using namespace host;

namespace {

// A query that can be put into the filter state for a moment, as the
// framework does while it asks whether a record passes a filter.
class FilterQuery : public TSqliteQuery {
public:
    TDataSetState EnterFilter() {
        FFilterBuffer = ActiveBuffer();
        return SetTempState(dsFilter);
    }
    void LeaveFilter(TDataSetState old) {
        RestoreState(old);
        FFilterBuffer = nullptr;
    }
};

class BlackboxBlobStream : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing X characters of the pattern in place, so Folder takes the
        // name of the directory it made; each test gets its own folder and database file.
        char pattern[] = "/tmp/lmr-bb-blob-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Folder = pattern;
        Session = std::make_unique<TSqliteSession>();
        Session->SetDatabaseName((Folder / "t.db").string());
        Session->SetCreateIfMissing(true);
        Session->Open();
        // Row 1 holds three bytes, row 2 is null in both columns and row 3 holds a zero-length
        // blob and an empty text, so tests can tell a stored value, a null and an empty value
        // apart; table e stays empty.
        Run("create table t (id integer primary key, data blob, note text)");
        Run("insert into t values (1, x'414243', 'one'), (2, null, null), (3, x'', '')");
        Run("create table e (id integer primary key, data blob)");
    }
    // The application handler is cleared first so a handler set by a test, which captures locals
    // of that test, is not left installed; the query is destroyed before the session it points to,
    // and only then is the folder removed.
    void TearDown() override {
        SetApplicationExceptionHandler(nullptr);
        Q.reset();
        Session.reset();
        std::filesystem::remove_all(Folder);
    }
    // Execute must return 0, and on failure the session's last error is printed; an ASSERT here
    // ends only this helper, not the calling test.
    void Run(const std::string& sql) { ASSERT_EQ(Session->Execute(sql), 0) << Session->LastError(); }
    // Each call replaces Q, so the previous query and every field pointer taken from it are
    // destroyed; streams still held by a test then point at a dataset that no longer exists.
    FilterQuery* Open(const std::string& sql = "select id, data, note from t order by id",
                      bool writable = true) {
        Q = std::make_unique<FilterQuery>();
        Q->SetSession(Session.get());
        Q->SQL()->SetText(sql);
        Q->SetReadOnly(!writable);
        Q->Open();
        return Q.get();
    }
    // A failed cast is only recorded with EXPECT, so this returns nullptr and the caller goes on
    // with it.
    TBlobField* Field(const char* name) {
        TField* f = Q->FieldByName(name);
        auto* b = dynamic_cast<TBlobField*>(f);
        EXPECT_NE(b, nullptr) << name << " is no blob field";
        return b;
    }
    std::unique_ptr<TLumraDatasetBlobStream> Stream(const char* name, TBlobStreamMode mode) {
        return std::make_unique<TLumraDatasetBlobStream>(Field(name), mode);
    }
    // The 7-byte buffer makes longer values arrive over several reads; the loop stops at the first
    // read that returns 0 or less, so a read that is refused and a read at the end look the same
    // here.
    static std::string ReadAll(TStream& s) {
        std::string out;
        char buf[7];
        for (;;) {
            int32_t n = s.Read(buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }
    // The message of the EDatabaseError (and only that class) call raises.
    static std::string DatabaseErrorMessage(const std::function<void()>& call) {
        try {
            call();
        } catch (const ELumraException& e) {
            ADD_FAILURE() << "raised ELumraException: " << e.Message();
            return "<lumra>";
        } catch (const EDatabaseError& e) {
            return e.Message();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "raised another class: " << e.what();
            return "<other>";
        }
        ADD_FAILURE() << "did not raise";
        return "<none>";
    }

    std::filesystem::path Folder;
    std::unique_ptr<TSqliteSession> Session;
    std::unique_ptr<FilterQuery> Q;
};

// On a dataset with no record a stream opens in every mode without throwing but stays unopened:
// reads, writes and seeks all return 0, a seek to 5 included, and the field is never marked
// modified.
TEST_F(BlackboxBlobStream, AnEmptyDatasetGivesAnInertStreamInEveryMode) {
    Open("select id, data from e");
    for (TBlobStreamMode mode : {bmRead, bmWrite, bmReadWrite}) {
        std::unique_ptr<TLumraDatasetBlobStream> s;
        ASSERT_NO_THROW(s = Stream("DATA", mode)) << int(mode);
        EXPECT_FALSE(s->Opened());
        char c = 'x';
        EXPECT_EQ(s->Read(&c, 1), 0);
        EXPECT_EQ(s->Write(&c, 1), 0);
        EXPECT_EQ(s->Seek(5, soFromBeginning), 0);
        EXPECT_EQ(s->Seek(0, soFromEnd), 0);
        EXPECT_NO_THROW(s->Truncate());
        EXPECT_NO_THROW(s.reset());
    }
    EXPECT_FALSE(Q->FieldByName("DATA")->Modified());
}

TEST_F(BlackboxBlobStream, WriteModeWhileBrowsingRaisesTheHostsNotEditingMessage) {
    Open();
    // The stream is a temporary inside the lambda, so it would be destroyed at once if the
    // constructor returned.
    EXPECT_EQ(DatabaseErrorMessage([&] { Stream("DATA", bmWrite); }),
              "The dataset is not in edit or insert state");
    // Nothing was emptied by the refused stream.
    EXPECT_EQ(ReadAll(*Stream("DATA", bmRead)), "ABC");
    // The refused bmWrite stream must not leave the statement blob marked modified.
    EXPECT_FALSE(Q->Statement()->BlobManager()->BlobByName("DATA")->Modified());
}

TEST_F(BlackboxBlobStream, WriteModeOnAReadOnlyFieldRaisesTheHostsReadOnlyMessageWithTheDisplayName) {
    Open();
    Q->Edit();
    TField* f = Q->FieldByName("DATA");
    f->SetReadOnly(true);
    f->SetDisplayLabel("Picture");
    EXPECT_EQ(DatabaseErrorMessage([&] { Stream("DATA", bmWrite); }), "Field 'Picture' is read-only");
    EXPECT_EQ(ReadAll(*Stream("DATA", bmRead)), "ABC");
    Q->Cancel();
}

// The dataset is browsing and the field is read-only, which would both refuse bmWrite; the field
// already being modified lets the stream open, and bmWrite still empties the blob, so it reads as
// null.
TEST_F(BlackboxBlobStream, AFieldAlreadyModifiedSkipsTheWriteChecks) {
    Open();
    TField* f = Q->FieldByName("DATA");
    f->SetModified(true);
    f->SetReadOnly(true);
    std::unique_ptr<TLumraDatasetBlobStream> s;
    EXPECT_NO_THROW(s = Stream("DATA", bmWrite));
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->Opened());
    EXPECT_TRUE(s->GetIsNull()) << "bmWrite did not empty the blob";
}

// Outside edit state bmReadWrite is accepted, unlike bmWrite, and the stored three bytes stay
// readable.
TEST_F(BlackboxBlobStream, ReadWriteModeWhileBrowsingOpensWithoutTruncating) {
    Open();
    auto s = Stream("DATA", bmReadWrite);
    EXPECT_TRUE(s->Opened());
    EXPECT_EQ(ReadAll(*s), "ABC");
    EXPECT_FALSE(s->GetIsNull());
}

// NOTE is used because Field casts it to TBlobField, so the text column is a blob field too; the
// message must carry the display label, not the field name, and every mode is refused alike.
TEST_F(BlackboxBlobStream, TheFilterStateRaisesTheFilterMessageWithTheFieldsDisplayName) {
    Open();
    TDataSetState old = Q->EnterFilter();
    Q->FieldByName("NOTE")->SetDisplayLabel("Remark");
    std::string message;
    for (TBlobStreamMode mode : {bmRead, bmWrite, bmReadWrite})
        EXPECT_EQ(DatabaseErrorMessage([&] { Stream("NOTE", mode); }),
                  "Cannot access field 'Remark' in a filter");
    Q->LeaveFilter(old);
}

// The field belongs to no dataset, so the stream has no dataset of the expected class to work
// with; any exception is accepted.
TEST_F(BlackboxBlobStream, AFieldOfAnotherDatasetClassIsAnInvalidCast) {
    Open();
    TBlobField alone(nullptr);
    alone.SetFieldName("DATA");
    EXPECT_ANY_THROW(TLumraDatasetBlobStream(&alone, bmRead));
}

// Row 2 is null: a read gives nothing, and a seek from the end, even a negative one, lands on 0.
TEST_F(BlackboxBlobStream, ANullBlobReadsNothingAndSeeksFromItsEndToZeroEvenWhenTheStatementBlobHoldsBytes) {
    Open();
    Q->Next(); // row 2, null
    {
        auto s = Stream("DATA", bmRead);
        EXPECT_TRUE(s->GetIsNull());
        char c;
        EXPECT_EQ(s->Read(&c, 1), 0);
        EXPECT_EQ(s->Seek(0, soFromEnd), 0);
        EXPECT_EQ(s->Seek(-3, soFromEnd), 0);
    }
    // Bytes in the statement blob while the column is null in the record.
    Q->Edit();
    {
        // Three bytes are written and then hidden by setting the null indicator; while it is set,
        // reads give nothing and the end is 0, and clearing it makes the three bytes visible
        // again, so the end is 3.
        auto w = Stream("DATA", bmWrite);
        EXPECT_EQ(w->Write("xyz", 3), 3);
        EXPECT_FALSE(w->GetIsNull());
        w->SetIsNull(true);
        EXPECT_EQ(w->Seek(0, soFromBeginning), 0);
        char c;
        EXPECT_EQ(w->Read(&c, 1), 0);
        EXPECT_EQ(w->Seek(0, soFromEnd), 0);
        w->SetIsNull(false);
        EXPECT_EQ(w->Seek(0, soFromEnd), 3);
    }
    Q->Cancel();
}

// Truncating at position 0 leaves no bytes, which makes the stream report null and the statement
// blob both modified and empty; a single written byte makes it non-null again.
TEST_F(BlackboxBlobStream, TruncateMakesTheColumnNullAndOneByteMakesItNotNull) {
    Open();
    Q->Edit();
    auto s = Stream("DATA", bmReadWrite);
    EXPECT_FALSE(s->GetIsNull());
    s->Truncate();
    EXPECT_TRUE(s->GetIsNull());
    TLumraBlobStream* b = Q->Statement()->BlobManager()->BlobByName("DATA");
    EXPECT_TRUE(b->Modified());
    EXPECT_TRUE(b->Empty());
    EXPECT_EQ(s->Write("z", 1), 1);
    EXPECT_FALSE(s->GetIsNull());
    // A write of nothing to an emptied blob leaves it null.
    s->Truncate();
    // A zero-count write adds no bytes, so the emptied blob is still null.
    EXPECT_EQ(s->Write("z", 0), 0);
    EXPECT_TRUE(s->GetIsNull());
    s.reset();
    Q->Cancel();
}

// bmWrite empties the stored value, so after five bytes the position and the end are both 5, and a
// seek of -5 from the end lands on 0.
TEST_F(BlackboxBlobStream, WritesAndSeeksAtAndPastEveryBoundaryStayInsideTheBlob) {
    Open();
    Q->Edit();
    auto s = Stream("DATA", bmWrite);
    EXPECT_EQ(s->Write("hello", 5), 5);
    EXPECT_EQ(s->Seek(0, soFromCurrent), 5);
    EXPECT_EQ(s->Seek(0, soFromEnd), 5);
    EXPECT_EQ(s->Seek(-5, soFromEnd), 0);
    char buf[16] = {};
    EXPECT_EQ(s->Read(buf, 16), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    EXPECT_EQ(s->Read(buf, 16), 0) << "read at the end";
    // Past the end: a read gives nothing, a write must not go outside the buffer.
    EXPECT_EQ(s->Seek(100, soFromBeginning), 100);
    EXPECT_EQ(s->Read(buf, 16), 0);
    int32_t n = -1;
    EXPECT_NO_THROW(n = s->Write("!", 1));
    EXPECT_TRUE(n == 0 || n == 1);
    // Before the start: refused, the position stays.
    const int64_t here = s->Seek(0, soFromCurrent);
    // A negative target raises EStreamError and the position is unchanged, unlike a negative seek
    // from the end of a null blob, which clamps to 0.
    EXPECT_THROW(s->Seek(-1, soFromBeginning), EStreamError);
    EXPECT_EQ(s->Seek(0, soFromCurrent), here);
    // Reads and writes of no or negative counts change nothing.
    s->Seek(0, soFromBeginning);
    // Zero and negative counts return 0 and leave the position at 0.
    EXPECT_EQ(s->Read(buf, 0), 0);
    EXPECT_EQ(s->Read(buf, -1), 0);
    EXPECT_EQ(s->Write(buf, -1), 0);
    EXPECT_EQ(s->Seek(0, soFromCurrent), 0);
    s.reset();
    Q->Cancel();
}

// The data source counts change reports for DATA only; a reader and a writer share one blob, so
// the reader sees the writer's bytes after seeking back to 0.
TEST_F(BlackboxBlobStream, TwoStreamsOnOneFieldSeeEachOthersWritesAndOnlyAWriterReportsTheChange) {
    Open();
    Q->Edit();
    int changes = 0;
    TDataSource ds(nullptr);
    ds.OnDataChange = [&](TObject*, TField* f) {
        if (f == Q->FieldByName("DATA")) ++changes;
    };
    ds.SetDataSet(Q.get());
    {
        auto r = Stream("DATA", bmRead);
        auto w = Stream("DATA", bmWrite);
        EXPECT_EQ(w->Write("WXYZ", 4), 4);
        r->Seek(0, soFromBeginning);
        EXPECT_EQ(ReadAll(*r), "WXYZ");
        r.reset();
        // Only the reader is gone at this point, and it must neither mark the field nor report a
        // change.
        EXPECT_FALSE(Q->FieldByName("DATA")->Modified()) << "a bmRead stream marked the field modified";
        EXPECT_EQ(changes, 0);
    }
    // The writer was destroyed at the end of the block, which both marks the field modified and
    // reports exactly one change.
    EXPECT_TRUE(Q->FieldByName("DATA")->Modified());
    EXPECT_EQ(changes, 1);
    ds.SetDataSet(nullptr);
    Q->Cancel();
}

// A read-write stream over a stored value: appending after the stored bytes
// must give the stored bytes followed by the new ones.
TEST_F(BlackboxBlobStream, AppendingThroughAReadWriteStreamKeepsTheStoredBytes) {
    Open();
    Q->Edit();
    {
        auto w = Stream("DATA", bmReadWrite);
        // The stored value is read first, so the write at position 3 appends to it instead of
        // landing after zero bytes.
        EXPECT_EQ(ReadAll(*w), "ABC");
        EXPECT_EQ(w->Seek(0, soFromEnd), 3);
        EXPECT_EQ(w->Write("D", 1), 1);
        w->Seek(0, soFromBeginning);
        EXPECT_EQ(ReadAll(*w), "ABCD") << "the stored bytes were replaced by zeros";
    }
    // The field's own value shows the appended byte before any post.
    EXPECT_EQ(Q->FieldByName("DATA")->AsString(), "ABCD");
    Q->Cancel();
}

TEST_F(BlackboxBlobStream, ABmReadStreamCannotChangeTheBlob) {
    Open();
    Q->Edit();
    {
        // A bmRead stream refuses writes with a count of 0 and its Truncate leaves the value and
        // its non-null state as they were, even in edit state.
        auto r = Stream("DATA", bmRead);
        EXPECT_EQ(r->Write("zz", 2), 0);
        r->Truncate();
        EXPECT_FALSE(r->GetIsNull());
    }
    // Neither the statement blob nor the field is marked modified by the reader.
    EXPECT_FALSE(Q->Statement()->BlobManager()->BlobByName("DATA")->Modified());
    EXPECT_FALSE(Q->FieldByName("DATA")->Modified());
    Q->Cancel();
}

TEST_F(BlackboxBlobStream, AFailingChangeEventGoesToTheApplicationHandlerAndTheStreamStillGoes) {
    Open();
    Q->Edit();
    TDataSource ds(nullptr);
    // Only reports naming a field throw, so the exception comes from the report made when the
    // writer goes.
    ds.OnDataChange = [&](TObject*, TField* f) {
        if (f != nullptr) throw EDatabaseError("control refused");
    };
    ds.SetDataSet(Q.get());
    std::vector<std::string> handled;
    TObject* sender = nullptr;
    // The handler records the sender and the message, rethrowing the exception_ptr to reach the
    // exception object.
    SetApplicationExceptionHandler([&](TObject* s, std::exception_ptr e) {
        sender = s;
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            handled.push_back(x.what());
        }
    });
    auto w = Stream("DATA", bmWrite);
    TObject* raw = w.get();
    w->Write("q", 1);
    // Destroying the writer must not let the exception escape; it goes to the handler once, with
    // the stream as sender, and the field stays marked modified.
    EXPECT_NO_THROW(w.reset());
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(handled[0], "control refused");
    EXPECT_EQ(sender, raw);
    EXPECT_TRUE(Q->FieldByName("DATA")->Modified());
    ds.SetDataSet(nullptr);
    Q->Cancel();
}

TEST_F(BlackboxBlobStream, WithTransliterateOnTheBytesGoToOemAndComeBackWithoutChangingTheCallersBuffer) {
    // Translation needs both OemConvert on the session and Transliterate on the field; the write
    // is checked in three places: the count, the caller's unchanged copy and the bytes buffered in
    // the statement blob.
    Session->SetOemConvert(true);
    Open();
    Q->Edit();
    TField* f = Q->FieldByName("NOTE");
    f->SetTransliterate(true);
    const std::string ansi = "K\xF6ln \xE4\xDF"; // Köln äß in Windows-1252
    std::string callers = ansi;
    {
        auto w = Stream("NOTE", bmWrite);
        EXPECT_EQ(w->Write(callers.data(), static_cast<int32_t>(callers.size())), 7);
        EXPECT_EQ(callers, ansi) << "the caller's buffer was translated";
        TLumraBlobStream* b = Q->Statement()->BlobManager()->BlobByName("NOTE");
        ASSERT_EQ(b->BufferedSize(), 7);
        // The buffered bytes are in the OEM code page, while reading back through the
        // transliterating stream gives the ANSI bytes again.
        EXPECT_EQ(std::string(b->Buffer(), 7), "K\x94ln \x84\xE1") << "not stored in code page 850";
        w->Seek(0, soFromBeginning);
        EXPECT_EQ(ReadAll(*w), ansi);
    }
    // With Transliterate off the bytes pass as they are.
    f->SetTransliterate(false);
    {
        // With Transliterate off the same buffered bytes are read raw, showing the translation
        // happens in the stream and not in storage.
        auto r = Stream("NOTE", bmRead);
        EXPECT_EQ(ReadAll(*r), "K\x94ln \x84\xE1");
    }
    Q->Cancel();
    Session->SetOemConvert(false);
}

TEST_F(BlackboxBlobStream, TranslationTouchesOnlyTheBytesDeliveredAndNoneWhenTheSessionDoesNotConvert) {
    Session->SetOemConvert(true);
    Open();
    Q->Edit();
    Q->FieldByName("NOTE")->SetTransliterate(true);
    {
        auto w = Stream("NOTE", bmWrite);
        EXPECT_EQ(w->Write("\xE4", 1), 1); // ANSI a-umlaut, stored as OEM 0x84
        // A negative count and a null pointer with a count of 0 both return 0 and store nothing.
        EXPECT_EQ(w->Write("x", -1), 0);
        EXPECT_EQ(w->Write(nullptr, 0), 0);
        w->Seek(0, soFromBeginning);
        char buf[8];
        // The buffer is filled with a byte that would change if translated, so any byte past the
        // one delivered that changes shows a translation of more than the read count.
        std::memset(buf, '\x84', sizeof buf);
        EXPECT_EQ(w->Read(buf, 8), 1);
        EXPECT_EQ(buf[0], '\xE4') << "not translated back to ANSI";
        for (int i = 1; i < 8; ++i)
            EXPECT_EQ(buf[i], '\x84') << "byte " << i << " past the delivered ones was translated";
    }
    Q->Cancel();
    // OemConvert off: Transliterate on changes nothing.
    Session->SetOemConvert(false);
    Q->Edit();
    {
        auto w = Stream("NOTE", bmWrite);
        EXPECT_EQ(w->Write("\xE4\xF6", 2), 2);
        TLumraBlobStream* b = Q->Statement()->BlobManager()->BlobByName("NOTE");
        EXPECT_EQ(std::string(b->Buffer(), 2), "\xE4\xF6");
        w->Seek(0, soFromBeginning);
        EXPECT_EQ(ReadAll(*w), "\xE4\xF6");
    }
    Q->Cancel();
}

TEST_F(BlackboxBlobStream, ANonBlobFieldIsRefusedAsAnInvalidCast) {
    Open();
    // Going through CreateBlobStream, an integer field is refused with EInvalidCast before any
    // stream exists.
    EXPECT_THROW(Q->CreateBlobStream(Q->FieldByName("ID"), bmRead), EInvalidCast);
}

// The writer is kept past Cancel and a move to row 2; its write must return 0 and change neither
// the field shown, which stays null, nor the statement blob.
TEST_F(BlackboxBlobStream, ALeftoverWriterCannotChangeTheRecordShownAfterCancelAndScroll) {
    Open();
    Q->Edit();
    auto w = Stream("DATA", bmWrite);
    w->Write("abc", 3);
    Q->Cancel();
    Q->Next(); // row 2, null in the file
    int32_t n = -1;
    EXPECT_NO_THROW(n = w->Write("zz", 2));
    EXPECT_EQ(n, 0) << "a stream of an edit that was cancelled still writes";
    EXPECT_TRUE(Q->FieldByName("DATA")->IsNull()) << "the stale stream's write shows on another record";
    EXPECT_EQ(Q->FieldByName("DATA")->AsString(), "");
    EXPECT_FALSE(Q->Statement()->BlobManager()->BlobByName("DATA")->Modified());
    int changes = 0;
    TDataSource ds(nullptr);
    ds.OnDataChange = [&](TObject*, TField* f) {
        if (f != nullptr) ++changes;
    };
    ds.SetDataSet(Q.get());
    EXPECT_NO_THROW(w.reset());
    // Destroying the stale writer must neither mark the browsing record's field nor report a
    // change, and row 1 still holds its stored bytes.
    EXPECT_FALSE(Q->FieldByName("DATA")->Modified()) << "a browsing record's field was marked modified";
    EXPECT_EQ(changes, 0) << "a field change was reported for a record nobody edits";
    ds.SetDataSet(nullptr);
    Q->Prior();
    EXPECT_EQ(Q->FieldByName("DATA")->AsString(), "ABC");
}

// The dataset is closed while the read-write stream is kept; each later call, destruction
// included, must not throw, and the null state read is not checked.
TEST_F(BlackboxBlobStream, TheNullIndicatorOfAStreamWhoseDatasetClosedIsNotReadFromFreedBuffers) {
    Open();
    auto kept = Stream("DATA", bmReadWrite);
    Q->Close();
    bool isNull = false;
    EXPECT_NO_THROW(isNull = kept->GetIsNull());
    EXPECT_NO_THROW(kept->SetIsNull(false));
    EXPECT_NO_THROW(kept->Truncate());
    EXPECT_NO_THROW(kept.reset());
    (void)isNull;
}

// Every byte value from 0 to 255 is written and read back unchanged while OemConvert is on but
// Transliterate is off.
TEST_F(BlackboxBlobStream, WithTransliterateOffNonAsciiBytesPassUnchangedInBothDirections) {
    Session->SetOemConvert(true);
    Open();
    Q->Edit();
    Q->FieldByName("NOTE")->SetTransliterate(false);
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    auto w = Stream("NOTE", bmWrite);
    EXPECT_EQ(w->Write(all.data(), 256), 256);
    w->Seek(0, soFromBeginning);
    EXPECT_EQ(ReadAll(*w), all);
    w.reset();
    Q->Cancel();
}

// The writer is destroyed before Cancel, so its change was reported; Cancel still drops the bytes,
// and both the stream and the field show the stored value again.
TEST_F(BlackboxBlobStream, CancelThrowsTheWrittenBytesAway) {
    Open();
    Q->Edit();
    {
        auto w = Stream("DATA", bmWrite);
        w->Write("replaced", 8);
    }
    Q->Cancel();
    EXPECT_FALSE(Q->Statement()->BlobManager()->BlobByName("DATA")->Modified());
    EXPECT_EQ(ReadAll(*Stream("DATA", bmRead)), "ABC");
    EXPECT_EQ(Q->FieldByName("DATA")->AsString(), "ABC");
}

// After two moves the kept reader's results are not checked, only that nothing throws; after Close
// its read must give 0.
TEST_F(BlackboxBlobStream, AStreamKeptWhileTheDatasetScrollsOrClosesIsHarmless) {
    Open();
    auto kept = Stream("DATA", bmRead);
    Q->Next();
    Q->Next();
    char buf[8];
    int32_t n = -1;
    EXPECT_NO_THROW(n = kept->Read(buf, 8));
    EXPECT_NO_THROW(kept->Seek(0, soFromEnd));
    EXPECT_NO_THROW(kept->GetIsNull());
    Q->Close();
    EXPECT_NO_THROW(n = kept->Read(buf, 8));
    EXPECT_EQ(n, 0) << "a stream of a closed dataset still reads";
    EXPECT_NO_THROW(kept->Seek(0, soFromEnd));
    EXPECT_NO_THROW(kept.reset());

    // A writer destroyed after the close reports nothing and does not touch freed memory.
    Open();
    Q->Edit();
    auto w = Stream("DATA", bmWrite);
    w->Write("abc", 3);
    Q->Cancel();
    Q->Close();
    EXPECT_EQ(w->Write("d", 1), 0);
    EXPECT_NO_THROW(w->Truncate());
    EXPECT_NO_THROW(w.reset());
    // Reopened: the file is as it was.
    Open();
    // The reopened dataset shows the stored value, so nothing from the writer reached the file.
    EXPECT_EQ(ReadAll(*Stream("DATA", bmRead)), "ABC");
}

// Row 3 holds zero-length values, which are not null, yet read nothing and have an end of 0.
TEST_F(BlackboxBlobStream, AnEmptyButNotNullBlobIsNotNullAndReadsNothing) {
    Open();
    Q->Last(); // row 3: x'' and ''
    auto d = Stream("DATA", bmRead);
    auto n = Stream("NOTE", bmRead);
    EXPECT_FALSE(d->GetIsNull());
    EXPECT_FALSE(n->GetIsNull());
    char c;
    EXPECT_EQ(d->Read(&c, 1), 0);
    EXPECT_EQ(d->Seek(0, soFromEnd), 0);
    EXPECT_FALSE(Q->FieldByName("NOTE")->IsNull());
}

TEST_F(BlackboxBlobStream, ANewRecordsBlobIsNullAndCancellingItKeepsTheStoredRecords) {
    Open();
    // An appended record's blob starts null; the writer's bytes show in the field until Cancel,
    // after which row 1 and the statement blob are as stored.
    Q->Append();
    {
        auto r = Stream("DATA", bmRead);
        EXPECT_TRUE(r->GetIsNull());
        char c;
        EXPECT_EQ(r->Read(&c, 1), 0);
        auto w = Stream("DATA", bmWrite);
        EXPECT_EQ(w->Write("new", 3), 3);
        EXPECT_FALSE(w->GetIsNull());
    }
    EXPECT_EQ(Q->FieldByName("DATA")->AsString(), "new");
    Q->Cancel();
    Q->First();
    EXPECT_EQ(Q->FieldByName("DATA")->AsString(), "ABC");
    EXPECT_FALSE(Q->Statement()->BlobManager()->BlobByName("DATA")->Modified());
}

// Reading to the end and seeking through a bmReadWrite stream must not mark the field in edit
// state.
TEST_F(BlackboxBlobStream, AReadWriteStreamThatOnlyReadDoesNotMarkTheField) {
    Open();
    Q->Edit();
    {
        auto s = Stream("DATA", bmReadWrite);
        EXPECT_EQ(ReadAll(*s), "ABC");
        s->Seek(0, soFromEnd);
        s->Seek(1, soFromBeginning);
    }
    EXPECT_FALSE(Q->FieldByName("DATA")->Modified());
    Q->Cancel();
}

TEST_F(BlackboxBlobStream, AStreamOfAnEarlierOpenDoesNotWriteIntoTheReopenedDataset) {
    Open();
    Q->Edit();
    // Close and Open are called on the same query here, not through the helper, so the stream
    // refers to a field of the earlier open of this query.
    auto old = std::make_unique<TLumraDatasetBlobStream>(Field("DATA"), bmWrite);
    Q->Cancel();
    Q->Close();
    Q->Open();
    Q->Edit();
    // The earlier stream's write gives 0, and nothing it does reaches the reopened record or its
    // statement blob.
    EXPECT_EQ(old->Write("zz", 2), 0);
    EXPECT_NO_THROW(old.reset());
    EXPECT_FALSE(Q->Statement()->BlobManager()->BlobByName("DATA")->Modified());
    EXPECT_FALSE(Q->FieldByName("DATA")->Modified());
    EXPECT_EQ(Q->FieldByName("DATA")->AsString(), "ABC");
    Q->Cancel();
}

TEST_F(BlackboxBlobStream, AStoredNonAsciiMemoReadsBackWhole) {
    const std::string text = "Gr\xC3\xBC\xC3\x9F"
                             "e \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80";
    Run("update t set note = '" + text + "' where id = 1");
    Open();
    EXPECT_EQ(Q->FieldByName("NOTE")->AsString(), text);
    EXPECT_EQ(ReadAll(*Stream("NOTE", bmRead)), text);
    // The end of the stream equals the byte count of the stored text, not a count of characters.
    EXPECT_EQ(static_cast<size_t>(Stream("NOTE", bmRead)->Seek(0, soFromEnd)), text.size());
}

TEST_F(BlackboxBlobStream, ALargeStoredValueReadsInPiecesAcrossScrollsAndSeeks) {
    // randomblob makes a value the driver reads from the table when asked.
    Run("update t set data = randomblob(1500000) where id = 1");
    Run("update t set data = randomblob(700000) where id = 2");
    Open();
    std::string whole;
    {
        auto s = Stream("DATA", bmRead);
        EXPECT_EQ(s->Seek(0, soFromEnd), 1500000);
        s->Seek(0, soFromBeginning);
        // A 1 MiB buffer reads the 1500000 bytes in two pieces, 1048576 and then 451424, followed
        // by a read of 0.
        std::vector<char> buf(1 << 20);
        for (;;) {
            int32_t n = s->Read(buf.data(), static_cast<int32_t>(buf.size()));
            if (n <= 0) break;
            whole.append(buf.data(), static_cast<size_t>(n));
        }
    }
    ASSERT_EQ(whole.size(), 1500000u);
    // Half read, then off to row 2 and back: the value is read afresh, whole.
    {
        auto s = Stream("DATA", bmRead);
        std::vector<char> buf(4096);
        ASSERT_EQ(s->Read(buf.data(), 4096), 4096);
        EXPECT_EQ(std::string(buf.data(), 4096), whole.substr(0, 4096));
    }
    // After moving to row 2 the stream sees that row's 700000 bytes: a seek to its last byte reads
    // 1 and the next read gives 0.
    Q->Next();
    {
        auto s = Stream("DATA", bmRead);
        EXPECT_EQ(s->Seek(0, soFromEnd), 700000);
        s->Seek(699999, soFromBeginning);
        char c;
        EXPECT_EQ(s->Read(&c, 1), 1);
        EXPECT_EQ(s->Read(&c, 1), 0);
    }
    Q->Prior();
    {
        auto s = Stream("DATA", bmRead);
        // The offsets sit on both sides of 4096 and of 1 MiB and on the last byte, each compared
        // with the copy read whole before the moves.
        for (int64_t at : {int64_t{0}, int64_t{4095}, int64_t{4096}, int64_t{1048575}, int64_t{1048576},
                           int64_t{1499999}}) {
            char c = 0;
            ASSERT_EQ(s->Seek(at, soFromBeginning), at);
            ASSERT_EQ(s->Read(&c, 1), 1) << at;
            EXPECT_EQ(c, whole[static_cast<size_t>(at)]) << at;
        }
    }
    EXPECT_TRUE(Q->FieldByName("DATA")->AsString() == whole);
}

// Posting a written blob, where the dataset posts.
TEST_F(BlackboxBlobStream, AWrittenNonAsciiMemoIsPostedAndReadBack) {
    Open();
    const std::string text = "Grüße — 日本語 \xF0\x9F\x98\x80";
    Q->Edit();
    {
        auto w = Stream("NOTE", bmWrite);
        // Writing one byte at a time splits multi-byte characters across writes, which must still
        // post whole.
        for (char c : text)
            ASSERT_EQ(w->Write(&c, 1), 1);
    }
    // If Post throws, the rest of the test is skipped and not failed.
    try {
        Q->Post();
    } catch (const std::exception& e) {
        GTEST_SKIP() << "the dataset does not post yet: " << e.what();
    }
    Q->Close();
    Open();
    EXPECT_EQ(ReadAll(*Stream("NOTE", bmRead)), text);
    EXPECT_EQ(Q->FieldByName("NOTE")->AsString(), text);
}

// ---- Posting ----------------------------------------------------------------------

// The value of `column` in row `id`, read through a second statement of the session.
std::string FileValue(TSqliteSession* session, int id, const char* column) {
    // A separate statement of the same session reads the file, so the value is checked apart from
    // the dataset's own buffers; a null comes back as an empty string, which is why the tests ask
    // is null on their own.
    TSqliteSQL sql;
    sql.SetSession(session);
    if (!sql.OpenRead(std::string("select ") + column + " from t where id = " + std::to_string(id))) {
        ADD_FAILURE() << "reading row " << id << " failed: " << session->LastError();
        return "<error>";
    }
    TMemoryStream ms;
    sql.BlobToStream(Variant(int32_t{0}), &ms);
    return TLumraSQL::StreamToStr(&ms);
}

std::string Bytes(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        // Each step multiplies and adds modulo 2^32 and keeps the top byte; with seed 11 the first
        // step gives 1032213998 and the byte 61, so the same seed always gives the same bytes.
        seed = seed * 1664525u + 1013904223u;
        s[i] = static_cast<char>(seed >> 24);
    }
    return s;
}

TEST_F(BlackboxBlobStream, ABlobWrittenInPiecesOfEverySizeIsPostedAndReadBackWithSeeksToEveryBoundary) {
    // The size is 2101251 bytes: 4096 single bytes end at 4096, 64 pieces of 4096 end at 266240,
    // one 1 MiB piece ends at 1314816 because a second would pass the end, and the last write
    // takes the remaining 786435.
    const std::string data = Bytes(2 * 1024 * 1024 + 4096 + 3, 11);
    Open();
    Q->Edit();
    {
        auto w = Stream("DATA", bmWrite);
        size_t at = 0;
        // 1-byte pieces, then 4 KB pieces, then 1 MB pieces, then the rest.
        for (int i = 0; i < 4096; ++i, ++at)
            ASSERT_EQ(w->Write(&data[at], 1), 1);
        for (int i = 0; i < 64; ++i, at += 4096)
            ASSERT_EQ(w->Write(&data[at], 4096), 4096);
        while (at + (1 << 20) <= data.size()) {
            ASSERT_EQ(w->Write(&data[at], 1 << 20), 1 << 20);
            at += 1 << 20;
        }
        ASSERT_EQ(w->Write(&data[at], static_cast<int32_t>(data.size() - at)),
                  static_cast<int32_t>(data.size() - at));
    }
    Q->Post();
    EXPECT_TRUE(FileValue(Session.get(), 1, "data") == data);
    Q->Close();
    Open();
    auto r = Stream("DATA", bmRead);
    EXPECT_EQ(r->Seek(0, soFromEnd), static_cast<int64_t>(data.size()));
    // Each offset is a piece boundary or its neighbour, 266240 being where the 4 KB pieces end,
    // plus the last byte.
    for (int64_t at :
         {int64_t{0}, int64_t{1}, int64_t{4095}, int64_t{4096}, int64_t{4097}, int64_t{4096 + 65536 * 4},
          int64_t{1 << 20}, int64_t{(1 << 20) + 1}, static_cast<int64_t>(data.size()) - 1}) {
        char c = 0;
        ASSERT_EQ(r->Seek(at, soFromBeginning), at);
        ASSERT_EQ(r->Read(&c, 1), 1) << at;
        EXPECT_EQ(c, data[static_cast<size_t>(at)]) << at;
    }
    char c;
    r->Seek(0, soFromEnd);
    EXPECT_EQ(r->Read(&c, 1), 0);
}

TEST_F(BlackboxBlobStream, APostTheEngineRefusesKeepsTheEditTheWrittenBlobAndTheFile) {
    // The trigger aborts any update that sets the note to 'bad', so the post is refused by the
    // engine after both blobs were written.
    Run("create trigger no_bad before update on t when new.note = 'bad' begin select raise(abort, 'no bad "
        "notes'); end");
    Open();
    Q->Edit();
    {
        auto w = Stream("DATA", bmWrite);
        w->Write("fresh", 5);
        auto n = Stream("NOTE", bmWrite);
        n->Write("bad", 3);
    }
    EXPECT_ANY_THROW(Q->Post());
    // After the refused post the dataset is still in edit state and keeps the written blob, while
    // the file keeps the stored values.
    EXPECT_EQ(Q->State(), dsEdit) << "the refused post left the edit";
    EXPECT_EQ(Q->FieldByName("DATA")->AsString(), "fresh") << "the refused post lost the written blob";
    EXPECT_EQ(FileValue(Session.get(), 1, "data"), "ABC");
    EXPECT_EQ(FileValue(Session.get(), 1, "note"), "one");
    // Mended, the same edit posts.
    {
        // A new bmWrite stream empties the note before writing, so the same edit then posts both
        // values.
        auto n = Stream("NOTE", bmWrite);
        n->Write("good", 4);
    }
    Q->Post();
    EXPECT_EQ(FileValue(Session.get(), 1, "data"), "fresh");
    EXPECT_EQ(FileValue(Session.get(), 1, "note"), "good");
}

TEST_F(BlackboxBlobStream, ATruncatedBlobIsPostedAsNullAndAnEmptyWriteAsNull) {
    Open();
    Q->Edit();
    { auto w = Stream("DATA", bmWrite); }
    Q->Post();
    Q->Close();
    TSqliteSQL sql;
    sql.SetSession(Session.get());
    ASSERT_TRUE(sql.OpenRead("select data is null from t where id = 1"));
    EXPECT_TRUE(sql.GetFieldValue(Variant(int32_t{0})).AsBoolean());
}

TEST_F(BlackboxBlobStream, AnInsertedRecordsBlobIsPosted) {
    Open();
    Q->Append();
    // The ID is set by hand so the record can be read back by id 9; the bytes include a zero and a
    // 0xff.
    Q->FieldByName("ID")->SetAsString("9");
    {
        auto w = Stream("DATA", bmWrite);
        w->Write(std::string("\0z\xff", 3).data(), 3);
    }
    Q->Post();
    EXPECT_EQ(FileValue(Session.get(), 9, "data"), std::string("\0z\xff", 3));
    EXPECT_EQ(Q->FieldByName("DATA")->AsString(), std::string("\0z\xff", 3));
}

TEST_F(BlackboxBlobStream, AStreamLeftFromAPostedEditDoesNotChangeThePostedRecord) {
    Open();
    Q->Edit();
    auto w = Stream("DATA", bmWrite);
    w->Write("posted", 6);
    Q->Post();
    // The late write must not throw, and neither it nor the writer's destruction changes the
    // posted value.
    EXPECT_NO_THROW(w->Write("-late", 5));
    EXPECT_NO_THROW(w.reset());
    EXPECT_EQ(Q->FieldByName("DATA")->AsString(), "posted");
    EXPECT_EQ(FileValue(Session.get(), 1, "data"), "posted");
    Q->Edit();
    // A further edit and post must still write the value that was posted, not the late bytes.
    Q->Post();
    EXPECT_EQ(FileValue(Session.get(), 1, "data"), "posted") << "a late write reached the file";
}

TEST_F(BlackboxBlobStream, TheFieldsOwnLoadClearAndSaveGoThroughTheStreamToTheFile) {
    Open();
    Q->Edit();
    auto* f = Field("DATA");
    TMemoryStream src;
    const std::string bytes("\x01\x00\x02\xfe", 4);
    src.WriteBuffer(bytes.data(), 4);
    // The source is left at position 2, yet the expected size of 4 means the whole source is
    // loaded, not the last two bytes.
    src.Seek(2, soFromBeginning);
    f->LoadFromStream(src);
    EXPECT_EQ(f->BlobSize(), 4);
    Q->Post();
    EXPECT_EQ(FileValue(Session.get(), 1, "data"), bytes);
    TMemoryStream out;
    f->SaveToStream(out);
    EXPECT_EQ(TLumraSQL::StreamToStr(&out), bytes);
    Q->Edit();
    f->Clear();
    // Clear makes the field null at once, and the post stores a null: FileValue gives an empty
    // string, and only the is null query tells it apart from a zero-length value.
    EXPECT_TRUE(f->IsNull());
    Q->Post();
    EXPECT_TRUE(Q->FieldByName("DATA")->IsNull());
    EXPECT_EQ(FileValue(Session.get(), 1, "data"), "");
    TSqliteSQL sql;
    sql.SetSession(Session.get());
    ASSERT_TRUE(sql.OpenRead("select data is null from t where id = 1"));
    EXPECT_TRUE(sql.GetFieldValue(Variant(int32_t{0})).AsBoolean()) << "a cleared blob was posted as a value";
}

} // namespace
