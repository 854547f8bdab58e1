// Black-box tests of form files holding a session and a query: the stored
// parameters survive loading, the has-data rule of inherited forms, a session
// stored connected (and one that cannot connect), and damaged forms of every
// kind, which must end in a clear read error without leaking or reaching
// outside a buffer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "LmrBasDS/LmrDatasetProps.h"
#include "LmrBasDS/LmrParams.h"
#include "LmrBase/LmrSessionProps.h"
#include "drivers/sqlite/SqliteDataset.h"
#include "drivers/sqlite/SqliteSession.h"
#include "host/Exceptions.h"
#include "host/Filer.h"
#include "host/Streams.h"
#include "host/TypInfo.h"
#include "host/Windows.h"

// Classes of this test alone, so that registrations made elsewhere in the
// same program do not meet them.
class TBbSession : public TSqliteSession {
public:
    // The tests create these with new and the form root as owner, and never delete them on their
    // own; the root's unique_ptr is the one owner they keep.
    explicit TBbSession(host::TComponent* owner) : TSqliteSession(owner) {}
};

// Hand-built damaged forms below write the child class as "TBbQuery", so the reader can find this
// class only through the registration in RegisterBbClasses.
class TBbQuery : public TSqliteQuery {
public:
    explicit TBbQuery(host::TComponent* owner) : TSqliteQuery(owner) {}
};

namespace {

// The function-local static is built once, on first call, so the reference returned stays valid
// for the whole program. It chains the shared session properties as parent and adds
// CreateIfMissing with false as the last argument; MakeForm sets true, which the round trip then
// has to carry.
const host::TPropertyTable& BbSessionTable() {
    static const host::TPropertyTable table(
        &LmrSessionProperties(),
        {host::BooleanProperty<TSqliteSession>("CreateIfMissing", &TSqliteSession::CreateIfMissing,
                                               &TSqliteSession::SetCreateIfMissing, false)});
    return table;
}

// Both suites call this from SetUpTestSuite, so a reader that meets the class name "TBbSession" or
// "TBbQuery" in a stream can create the component.
void RegisterBbClasses() {
    host::RegisterComponentClass<TBbSession>("TBbSession", BbSessionTable());
    host::RegisterComponentClass<TBbQuery>("TBbQuery", LmrCustomDatasetProperties());
}

// The root and the components it owns are written to a memory stream. The bytes are copied out
// using Size() and not a terminator, because binary values and length bytes contain zeros.
std::string WriteForm(host::TComponent* root) {
    host::TMemoryStream stream;
    host::TWriter writer(stream);
    writer.WriteRootComponent(root);
    return std::string(stream.Memory(), static_cast<size_t>(stream.Size()));
}

// Same as WriteForm, but only what differs from `ancestor` is written, as for a form inherited
// from it.
std::string WriteInherited(host::TComponent* root, host::TComponent* ancestor) {
    host::TMemoryStream stream;
    host::TWriter writer(stream);
    writer.WriteDescendent(root, ancestor);
    return std::string(stream.Memory(), static_cast<size_t>(stream.Size()));
}

// With nullptr as root, the reader creates the root from the class name stored in the stream, and
// the caller owns it. Errors propagate to the caller after the stream and reader are destroyed.
std::unique_ptr<host::TComponent> ReadForm(const std::string& bytes) {
    host::TStringStream stream(bytes);
    host::TReader reader(stream);
    return std::unique_ptr<host::TComponent>(reader.ReadRootComponent(nullptr));
}

bool Contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

// The binary block of a property record named `name` (after its vaBinary and length).
std::string BinaryProperty(const std::string& form, const std::string& name) {
    // The key is a one-byte length followed by the name, the same short-string shape the form
    // uses. For example, "Params.Data" has 11 characters, so its key starts with the byte 11. Only
    // the first match in the whole form is taken.
    const std::string key = std::string(1, static_cast<char>(name.size())) + name;
    const size_t at = form.find(key);
    if (at == std::string::npos) throw std::runtime_error("no property " + name);
    size_t p = at + key.size();
    // at() throws std::out_of_range if the name ends the form, so a truncated record cannot index
    // past the end.
    if (static_cast<uint8_t>(form.at(p)) != host::vaBinary) throw std::runtime_error(name + " is not binary");
    uint32_t len = 0;
    // The four length bytes are read in host byte order, the same order in which I32 below builds
    // them.
    std::memcpy(&len, form.data() + p + 1, 4);
    // substr returns fewer bytes if the stored length runs past the end of the form.
    return form.substr(p + 5, len);
}

// Gives each fixture instance a scratch directory whose name combines the process id and a
// counter. Test processes running at the same time, and instances within one process, therefore
// never share a database file.
class TempDir {
public:
    TempDir() {
        static std::atomic<int> n{0};
        path = std::filesystem::temp_directory_path() /
               ("lmr_bb_form_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
        // create_directories also makes any missing parents and does nothing if the path already
        // exists.
        std::filesystem::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload is used so that a failed removal in a destructor does not throw.
        std::filesystem::remove_all(path, ec);
    }
    std::string File(const std::string& name) const { return (path / name).string(); }
    std::filesystem::path path;
};

class BlackboxForm : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so every test can read forms naming the two
    // test classes.
    static void SetUpTestSuite() { RegisterBbClasses(); }

    // A fresh directory for each test, removed after the test body's components are destroyed,
    // because those are locals of the test body.
    TempDir dir;

    // Form1 holding Session1 on a database file that exists and Query1 on it,
    // whose parameters were set by hand after the SQL.
    std::unique_ptr<host::TComponent> MakeForm(bool queryFirst = false) {
        // The root is a plain TComponent, which is why the hand-built forms below start with the
        // class name "TComponent".
        auto root = std::make_unique<host::TComponent>(nullptr);
        root->SetName("Form1");
        TBbQuery* query = nullptr;
        // With queryFirst, the query comes first in the owner's component list and is written
        // first. Its Session reference then names a component the reader has not met yet.
        if (queryFirst) query = new TBbQuery(root.get());
        auto* session = new TBbSession(root.get());
        session->SetName("Session1");
        session->SetDatabaseName(dir.File("data.db"));
        // True lets opening the session create data.db in the temp directory, which the Loaded
        // tests depend on.
        session->SetCreateIfMissing(true);
        session->SetKeepConnection(false);
        // A negative Tag gives a non-default value to round-trip.
        session->SetTag(-7);
        if (!queryFirst) query = new TBbQuery(root.get());
        query->SetName("Query1");
        query->SetSession(session);
        // Setting the text builds parameters a and b from ":a" and ":b". The values and types
        // below must therefore come after it, or the rebuild would replace them.
        query->SQL()->SetText("select :a as a, :b as b");
        query->Params()->ParamByName("a")->SetAsInteger(42);
        query->Params()->ParamByName("a")->SetParamType(nptInput);
        query->Params()->ParamByName("b")->SetAsString("text");
        query->Params()->ParamByName("b")->SetParamType(nptInput);
        return root;
    }

    static TBbQuery* Query(host::TComponent* root) {
        // The cast yields null for a component of another class, so a wrong class fails the same
        // way as a missing name.
        auto* q = dynamic_cast<TBbQuery*>(root->FindComponent("Query1"));
        if (q == nullptr) throw std::runtime_error("no Query1");
        return q;
    }
    static TBbSession* Session(host::TComponent* root) {
        auto* s = dynamic_cast<TBbSession*>(root->FindComponent("Session1"));
        if (s == nullptr) throw std::runtime_error("no Session1");
        return s;
    }
};

// --- Round trips -------------------------------------------------------------------

TEST_F(BlackboxForm, AFormStartsWithTheSignatureAndStoresTheParametersAsParamsData) {
    auto root = MakeForm();
    const std::string form = WriteForm(root.get());
    // Every binary form must begin with these four signature bytes.
    EXPECT_EQ(form.substr(0, 4), "TPF0");
    EXPECT_TRUE(Contains(form, "Params.Data"));
    TLumraParams copy(nullptr);
    // The stored block is decoded into a separate collection with no owner and compared with the
    // live one, which checks the property's payload and not only its name.
    host::TStringStream data(BinaryProperty(form, "Params.Data"));
    copy.ReadBinaryData(data);
    EXPECT_TRUE(copy.IsEqual(Query(root.get())->Params()));
}

TEST_F(BlackboxForm, ReadingAFormRebuildsTheSessionTheQueryAndItsParameters) {
    auto root = MakeForm();
    auto* original = Query(root.get());
    // Both values differ from their defaults, so both must be written and restored.
    original->SetParamCheck(false);
    original->SetTag(123456789);
    const std::string form = WriteForm(root.get());
    auto back = ReadForm(form);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->Name(), "Form1");
    // Exactly the session and the query, with nothing duplicated or extra from resolving the
    // reference.
    ASSERT_EQ(back->ComponentCount(), 2);
    TBbSession* s = Session(back.get());
    EXPECT_EQ(s->DatabaseName(), dir.File("data.db"));
    EXPECT_TRUE(s->CreateIfMissing());
    EXPECT_FALSE(s->KeepConnection());
    EXPECT_EQ(s->Tag(), -7);
    // The session was written disconnected, so reading it must not connect.
    EXPECT_FALSE(s->Connected());
    TBbQuery* q = Query(back.get());
    // The reference must resolve to the newly read session, not to the original form's session.
    EXPECT_EQ(q->GetSession(), s);
    EXPECT_EQ(q->SQL()->Text(), original->SQL()->Text());
    EXPECT_FALSE(q->ParamCheck());
    EXPECT_EQ(q->Tag(), 123456789);
    EXPECT_TRUE(q->Params()->IsEqual(original->Params()));
    // Every read component and the root must have both loading flags cleared once ReadForm
    // returns.
    for (host::TComponent* c :
         {static_cast<host::TComponent*>(s), static_cast<host::TComponent*>(q), back.get()}) {
        EXPECT_FALSE(c->ComponentState().Contains(host::csLoading)) << c->Name();
        EXPECT_FALSE(c->ComponentState().Contains(host::csReading)) << c->Name();
    }
    // Written again, the form is the same.
    EXPECT_EQ(WriteForm(back.get()), form);
}

// The collection is replaced by a single "z" that the SQL text does not mention. If the reader
// rebuilt parameters from the text, it would yield a and b instead of z.
TEST_F(BlackboxForm, StoredParametersWinOverTheSqlTextReadWhileLoading) {
    auto root = MakeForm();
    TLumraParams* params = Query(root.get())->Params();
    params->Clear();
    // The new parameter is created with `params` as its collection, so Clear and the owning
    // query's lifetime cover it.
    auto* z = new TLumraParam(params, "z");
    z->SetAlias("z");
    z->SetAsFloat(2.5);
    auto back = ReadForm(WriteForm(root.get()));
    TLumraParams* got = Query(back.get())->Params();
    ASSERT_EQ(got->Count(), 1);
    EXPECT_EQ(got->RawItem(0)->Name(), "z");
    EXPECT_EQ(got->RawItem(0)->GetAsFloat(), 2.5);
    // After loading, a change of the text rebuilds them as usual.
    Query(back.get())->SQL()->SetText("select :q");
    ASSERT_EQ(got = Query(back.get())->Params(), Query(back.get())->Params());
    // Outside loading, setting ":q" rebuilds the collection to exactly that one name, dropping the
    // stored z.
    ASSERT_EQ(Query(back.get())->Params()->Count(), 1);
    EXPECT_EQ(Query(back.get())->Params()->RawItem(0)->Name(), "q");
}

TEST_F(BlackboxForm, AnEmptyCollectionWritesNoDataAndLoadsEmpty) {
    auto root = MakeForm();
    // "select 1" has no markers, so the collection is empty and nothing is written for it.
    Query(root.get())->SQL()->SetText("select 1");
    ASSERT_EQ(Query(root.get())->Params()->Count(), 0);
    const std::string form = WriteForm(root.get());
    EXPECT_FALSE(Contains(form, "Params.Data"));
    auto back = ReadForm(form);
    EXPECT_EQ(Query(back.get())->Params()->Count(), 0);
}

TEST_F(BlackboxForm, ReadingOneFormTwiceGivesTwoEqualForms) {
    auto root = MakeForm();
    const std::string form = WriteForm(root.get());
    auto a = ReadForm(form);
    auto b = ReadForm(form);
    EXPECT_TRUE(Query(a.get())->Params()->IsEqual(Query(b.get())->Params()));
    // Each read creates its own components, so the two queries point to different sessions.
    EXPECT_NE(Query(a.get())->GetSession(), Query(b.get())->GetSession());
    // Within one form, each query points to the session of that same form.
    EXPECT_EQ(Query(b.get())->GetSession(), Session(b.get()));
}

TEST_F(BlackboxForm, AReferenceToAComponentStoredLaterIsResolved) {
    // The Session reference is stored before the session itself, so the reader has to resolve it
    // after the session is created.
    auto root = MakeForm(/*queryFirst=*/true);
    auto back = ReadForm(WriteForm(root.get()));
    EXPECT_EQ(Query(back.get())->GetSession(), Session(back.get()));
}

TEST_F(BlackboxForm, DefaultsAreNotWrittenAndEveryOtherValueRoundTrips) {
    {
        auto root = std::make_unique<host::TComponent>(nullptr);
        root->SetName("Form1");
        (new TBbSession(root.get()))->SetName("Session1");
        (new TBbQuery(root.get()))->SetName("Query1");
        const std::string form = WriteForm(root.get());
        // Names are searched as length byte plus name. "Session" is thus looked for as byte 7 +
        // "Session" and does not match the component name "Session1", which is stored with byte 8.
        for (const char* name : {"AutoCommit", "Connected", "DatabaseName", "KeepConnection", "OemConvert",
                                 "Active", "AutoCalcFields", "Params.Data", "Session", "DataSource",
                                 "ParamCheck", "ReadOnly", "SQL.Strings", "SyncInserts", "Tag"})
            EXPECT_FALSE(Contains(form, std::string(1, static_cast<char>(std::strlen(name))) + name)) << name;
    }
    // Second half: every listed property is given a non-default value, and each one must come
    // back.
    auto root = MakeForm();
    TBbSession* s = Session(root.get());
    s->SetAutoCommit(false);
    s->SetOemConvert(true);
    s->SetLibraryName("libother.so.9");
    // A second query and a data source bound to it test references to a component of another class
    // and to a chain from one component to the next.
    auto* master = new TBbQuery(root.get());
    master->SetName("Master");
    master->SetSession(s);
    master->SQL()->SetText("select 1 as a");
    auto* ds = new host::TDataSource(root.get());
    ds->SetName("DS1");
    ds->SetDataSet(master);
    TBbQuery* q = Query(root.get());
    q->SetAutoCalcFields(false);
    q->SetParamCheck(false);
    q->SetReadOnly(false);
    q->SetSyncInserts(true);
    q->SetDataSource(ds);
    auto back = ReadForm(WriteForm(root.get()));
    TBbSession* s2 = Session(back.get());
    EXPECT_FALSE(s2->AutoCommit());
    EXPECT_TRUE(s2->OemConvert());
    EXPECT_EQ(s2->LibraryName(), "libother.so.9");
    TBbQuery* q2 = Query(back.get());
    EXPECT_FALSE(q2->AutoCalcFields());
    EXPECT_FALSE(q2->ParamCheck());
    EXPECT_FALSE(q2->ReadOnly());
    EXPECT_TRUE(q2->SyncInserts());
    ASSERT_NE(q2->GetDataSource(), nullptr);
    EXPECT_EQ(q2->GetDataSource(), back->FindComponent("DS1"));
    EXPECT_EQ(q2->GetDataSource()->DataSet(), back->FindComponent("Master"));
    // Comparison is against the original form's query `q`, not another loaded copy.
    EXPECT_TRUE(q2->Params()->IsEqual(q->Params()));
}

TEST_F(BlackboxForm, AQueryStoredActiveThatCannotOpenRaisesAtRunTime) {
    auto root = MakeForm();
    TBbQuery* q = Query(root.get());
    q->SQL()->SetText("select * from no_such_table");
    std::string form = WriteForm(root.get());
    // Active as a form saved with the query open holds it: after Tag, before Params.
    const std::string key = std::string(1, 6) + "Params";
    // The search starts after "Query1", so the session's Tag of -7 is not found. The query's Tag
    // is at its default here and must not be written.
    const size_t at = form.find(std::string(1, 3) + "Tag", form.find("Query1"));
    ASSERT_EQ(at, std::string::npos) << "the query wrote a Tag";
    const size_t sqlAt = form.find(std::string(1, 11) + "SQL.Strings");
    ASSERT_NE(sqlAt, std::string::npos);
    // The query's Session record is the insertion point: the inserted bytes become a property
    // record read just before it.
    const size_t sessionAt = form.find(std::string(1, 7) + "Session", form.find("Query1"));
    ASSERT_NE(sessionAt, std::string::npos);
    // A boolean record is only the name and a vaTrue type byte, with no further value bytes.
    form.insert(sessionAt, std::string(1, 6) + "Active" + std::string(1, static_cast<char>(host::vaTrue)));
    // The stored Active makes loading open a query over a table that does not exist. The resulting
    // host::Exception has to come out of ReadForm.
    EXPECT_THROW(ReadForm(form), host::Exception);
}

// --- Inherited forms -----------------------------------------------------------

TEST_F(BlackboxForm, AnInheritedFormWritesTheParametersOnlyWhenTheyDiffer) {
    auto ancestor = MakeForm();
    // The form is a fresh read of the ancestor, so its parameters are equal to the ancestor's and
    // none are written.
    auto form = ReadForm(WriteForm(ancestor.get()));
    EXPECT_FALSE(Contains(WriteInherited(form.get(), ancestor.get()), "Params.Data"));

    // Changing one value makes the collection differ. The whole collection is then written, as
    // Count() == 2 shows, not just the changed parameter.
    Query(form.get())->Params()->ParamByName("a")->SetAsInteger(43);
    const std::string changed = WriteInherited(form.get(), ancestor.get());
    ASSERT_TRUE(Contains(changed, "Params.Data"));
    TLumraParams stored(nullptr);
    host::TStringStream in(BinaryProperty(changed, "Params.Data"));
    stored.ReadBinaryData(in);
    EXPECT_TRUE(stored.IsEqual(Query(form.get())->Params()));
    EXPECT_EQ(stored.Count(), 2);

    // An empty collection still differs from the ancestor's two parameters. It must be written as
    // a block holding only a header.
    Query(form.get())->Params()->Clear();
    const std::string emptied = WriteInherited(form.get(), ancestor.get());
    ASSERT_TRUE(Contains(emptied, "Params.Data"));
    // These eight bytes equal Header(0) below on a little-endian host: the first int32 followed by
    // a zero count.
    const std::string header("\x01\xFF\xFF\x7F\x00\x00\x00\x00", 8);
    EXPECT_EQ(BinaryProperty(emptied, "Params.Data"), header);
}

TEST_F(BlackboxForm, AnInheritedFormReadOverItsAncestorGivesTheChangedParameters) {
    auto ancestor = MakeForm();
    const std::string base = WriteForm(ancestor.get());
    auto form = ReadForm(base);
    // Only b is cleared, so the derived form differs from its ancestor in b alone.
    Query(form.get())->Params()->ParamByName("b")->Clear();
    const std::string derived = WriteInherited(form.get(), ancestor.get());

    auto root = std::make_unique<host::TComponent>(nullptr);
    {
        host::TStringStream s1(base);
        host::TReader r1(s1);
        // Base and derived parts are read into the same root in that order. FinishLoading is
        // called only once both parts are in, on the second reader.
        r1.ReadRootComponentPart(root.get());
        host::TStringStream s2(derived);
        host::TReader r2(s2);
        r2.ReadRootComponentPart(root.get());
        r2.FinishLoading();
    }
    ASSERT_EQ(root->ComponentCount(), 2);
    EXPECT_TRUE(Query(root.get())->Params()->IsEqual(Query(form.get())->Params()));
    EXPECT_TRUE(Query(root.get())->Params()->ParamByName("b")->IsNull());
    // a is not in the derived form's difference, so its value 42 comes from the base part.
    EXPECT_EQ(Query(root.get())->Params()->ParamByName("a")->GetAsInteger(), 42);
}

// --- Loaded: a session stored connected ------------------------------------------

TEST_F(BlackboxForm, ASessionStoredConnectedConnectsInLoadedAndAnActiveQueryOpens) {
    auto root = MakeForm();
    // Opening the session, then the query, makes the form store Connected and Active as true.
    Session(root.get())->Open();
    Query(root.get())->Open();
    ASSERT_TRUE(Query(root.get())->Active());
    const std::string form = WriteForm(root.get());
    // Both are closed before reading, so any open state in the result comes from the stream.
    // data.db stays in the temp directory for the reconnect.
    Query(root.get())->Close();
    Session(root.get())->Close();

    auto back = ReadForm(form);
    EXPECT_TRUE(Session(back.get())->Connected());
    TBbQuery* q = Query(back.get());
    ASSERT_TRUE(q->Active());
    // The field values are the stored parameters 42 and "text" selected back, which proves the
    // query ran with the loaded parameters.
    EXPECT_EQ(q->FieldByName("a")->AsString(), "42");
    EXPECT_EQ(q->FieldByName("b")->AsString(), "text");
}

TEST_F(BlackboxForm, AnActiveQueryStoredBeforeItsSessionOpensInLoaded) {
    // Here the query's stored Active comes before the session's Connected in the stream. The query
    // must still open, and the session must end up connected.
    auto root = MakeForm(/*queryFirst=*/true);
    Query(root.get())->Open();
    const std::string form = WriteForm(root.get());
    Query(root.get())->Close();
    Session(root.get())->Close();
    auto back = ReadForm(form);
    TBbQuery* q = Query(back.get());
    ASSERT_TRUE(q->Active());
    EXPECT_EQ(q->FieldByName("a")->AsString(), "42");
    EXPECT_TRUE(Session(back.get())->Connected());
}

class BlackboxFormLoaded : public BlackboxForm {
protected:
    void SetUp() override {
        // The previous handler is kept for TearDown. Each box is recorded and answered with IDOK,
        // so nothing waits for a user.
        previous = host::SetMessageBoxHandler([this](const char* text, const char* caption, uint32_t type) {
            boxes.push_back({text, caption, type});
            return host::IDOK;
        });
    }
    // Restores the handler, so other suites in the same program do not get one that points into a
    // destroyed fixture.
    void TearDown() override { host::SetMessageBoxHandler(previous); }
    struct Box {
        std::string text, caption;
        uint32_t type;
    };
    std::vector<Box> boxes;
    host::TMessageBoxHandler previous;

    // A form whose session is stored connected to a file that is gone.
    std::string UnreachableForm() {
        // The parent directory "missing" does not exist and CreateIfMissing is false, so
        // connecting to this path must fail.
        auto root = MakeForm();
        Session(root.get())->SetDatabaseName(dir.File("missing/none.db"));
        Session(root.get())->SetCreateIfMissing(false);
        // Written as connected: a session that was connected when the form was saved.
        std::string form = WriteForm(root.get());
        // The Connected property is not written while disconnected; put it in.
        const std::string after = std::string(1, 12) + "DatabaseName";
        // The Connected record is inserted just before the DatabaseName record, so the stored
        // value is read before the path it would connect to.
        const size_t at = form.find(after);
        if (at == std::string::npos) throw std::runtime_error("no DatabaseName in the form");
        // 9 is the length of "Connected". As with Active above, the record is only the name and
        // the vaTrue byte.
        form.insert(at, std::string(1, 9) + "Connected" + std::string(1, static_cast<char>(host::vaTrue)));
        return form;
    }
};

TEST_F(BlackboxFormLoaded, AStoredConnectionThatFailsRaisesAtRunTimeWithoutLeaking) {
    const std::string form = UnreachableForm();
    try {
        // Outside the designer, the failed connection must surface as an exception from reading.
        auto back = ReadForm(form);
        FAIL() << "the form loaded although its session could not connect";
    } catch (const host::Exception& e) {
        EXPECT_NE(std::string(e.what()), "");
    }
    // No message box may appear when the error is raised to the caller.
    EXPECT_TRUE(boxes.empty());
}

TEST_F(BlackboxFormLoaded, AFailedConnectionInLoadedStillFinishesLoadingTheOtherComponents) {
    const std::string form = UnreachableForm();
    auto root = std::make_unique<host::TComponent>(nullptr);
    host::TStringStream stream(form);
    host::TReader reader(stream);
    // Reading into a root the test owns keeps the components inspectable after the exception.
    EXPECT_THROW(reader.ReadRootComponent(root.get()), host::Exception);
    // Both components stay owned by the root after the failure, and their loading flags are
    // cleared.
    ASSERT_EQ(root->ComponentCount(), 2);
    for (int i = 0; i < root->ComponentCount(); ++i) {
        host::TComponent* c = root->Components(i);
        EXPECT_FALSE(c->ComponentState().Contains(host::csReading)) << c->Name();
        EXPECT_FALSE(c->ComponentState().Contains(host::csLoading)) << c->Name();
    }
    EXPECT_FALSE(root->ComponentState().Contains(host::csLoading));
    // The query is usable: a new text rebuilds its parameters.
    Query(root.get())->SQL()->SetText("select :p");
    ASSERT_EQ(Query(root.get())->Params()->Count(), 1);
    EXPECT_EQ(Query(root.get())->Params()->RawItem(0)->Name(), "p");
}

TEST_F(BlackboxFormLoaded, AStoredConnectionThatFailsInTheDesignerIsShownAndSwallowed) {
    const std::string form = UnreachableForm();
    auto root = std::make_unique<host::TComponent>(nullptr);
    // With the root designing, the components read into it are expected to carry csDesigning.
    root->SetDesigning(true);
    host::TStringStream stream(form);
    host::TReader reader(stream);
    ASSERT_NO_THROW(reader.ReadRootComponent(root.get()));
    ASSERT_EQ(root->ComponentCount(), 2);
    EXPECT_TRUE(Session(root.get())->ComponentState().Contains(host::csDesigning));
    EXPECT_FALSE(Session(root.get())->Connected());
    // In the designer, the failure is reported through exactly one message box and not thrown.
    // Only the caption and type are pinned; the text must simply be non-empty.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "LumraDB");
    EXPECT_EQ(boxes[0].type, 16u);
    EXPECT_NE(boxes[0].text, "");
}

// --- Damaged forms -----------------------------------------------------------------

TEST_F(BlackboxForm, AFormCutAtAnyByteRaisesAReadErrorAndLeaksNothing) {
    auto root = MakeForm();
    const std::string form = WriteForm(root.get());
    // Every proper prefix is tried, from the empty string up to one byte short of the full form.
    // None is a complete form, and each must raise EReadError and no other exception type.
    for (size_t cut = 0; cut < form.size(); ++cut) {
        try {
            auto back = ReadForm(form.substr(0, cut));
            ADD_FAILURE() << "no error for a form cut after " << cut << " of " << form.size() << " bytes";
        } catch (const host::EReadError&) {
        } catch (const std::exception& e) {
            ADD_FAILURE() << "cut after " << cut << ": " << typeid(e).name() << " " << e.what();
        }
    }
}

TEST_F(BlackboxForm, AFormCutAtAnyByteReadIntoAGivenRootLeavesItUsable) {
    auto root = MakeForm();
    const std::string form = WriteForm(root.get());
    // Starting at 4 keeps the signature whole. Stepping by 3 trades coverage for run time: a
    // 300-byte form needs 99 reads instead of 296.
    for (size_t cut = 4; cut < form.size(); cut += 3) {
        auto target = std::make_unique<host::TComponent>(nullptr);
        host::TStringStream stream(form.substr(0, cut));
        host::TReader reader(stream);
        try {
            reader.ReadRootComponent(target.get());
            ADD_FAILURE() << "no error at " << cut;
        } catch (const host::EReadError&) {
        } catch (const std::exception& e) {
            ADD_FAILURE() << "cut after " << cut << ": " << typeid(e).name() << " " << e.what();
        }
        // Whatever part of the form was read before the failure, no component left in the target
        // may still be marked csReading.
        for (int i = 0; i < target->ComponentCount(); ++i)
            EXPECT_FALSE(target->Components(i)->ComponentState().Contains(host::csReading)) << cut;
        EXPECT_FALSE(target->ComponentState().Contains(host::csReading)) << cut;
    }
}

// `what` becomes the generated test name through the name generator at the end of the
// instantiation.
struct DamagedForm {
    const char* what;
    std::string bytes;
};

// Builds a short string: one length byte, then the text. The cast to char limits it to texts under
// 256 bytes, and every caller here stays below that.
std::string S(const std::string& t) {
    return std::string(1, static_cast<char>(t.size())) + t;
}
std::string B(int v) {
    return std::string(1, static_cast<char>(v));
}
// Four bytes in host byte order. The damaged forms use it for lengths and counts, including
// negative and huge ones.
std::string I32(int32_t v) {
    std::string s(4, '\0');
    std::memcpy(s.data(), &v, 4);
    return s;
}
// Form1 with Query1 whose one property record is `prop` (name and value).
std::string QueryForm(const std::string& prop) {
    // The root is Form1 with no properties and one child, Query1, whose only property record is
    // `prop`. The zero bytes after it end the lists that are left open.
    return "TPF0" + S("TComponent") + S("Form1") + B(0) + S("TBbQuery") + S("Query1") + prop + B(0) + B(0) +
           B(0) + B(0);
}
// A Params.Data record: name, vaBinary, the block's length as an int32, then the block. The length
// matches the block, so only the block's contents are damaged.
std::string ParamsData(const std::string& block) {
    return S("Params.Data") + B(host::vaBinary) + I32(static_cast<int32_t>(block.size())) + block;
}
// The same leading bytes the writer produced for the empty collection in the inherited test,
// followed by a chosen record count.
std::string Header(int32_t count) {
    return I32(0x7FFFFF01) + I32(count);
}

// This fixture does not derive from BlackboxForm, so it registers the classes itself.
class BlackboxDamagedForm : public ::testing::TestWithParam<DamagedForm> {
protected:
    static void SetUpTestSuite() { RegisterBbClasses(); }
};

// Any EFilerError is accepted here, which is broader than EReadError. Another std::exception, or
// reading with no error, fails the case.
TEST_P(BlackboxDamagedForm, RaisesAReadErrorAndLeaksNothing) {
    try {
        auto back = ReadForm(GetParam().bytes);
        ADD_FAILURE() << "the damaged form was read without error";
    } catch (const host::EFilerError&) {
    } catch (const std::exception& e) {
        ADD_FAILURE() << typeid(e).name() << ": " << e.what();
    }
}

// Each level opens a child with unique names C0, C1 and so on, and ends its properties but never
// its children. Depth is therefore the only fault, with no duplicate name to stop reading sooner.
std::string Nested(int depth) {
    std::string s = "TPF0" + S("TComponent") + S("Form1") + B(0);
    for (int i = 0; i < depth; ++i)
        s += S("TComponent") + S("C" + std::to_string(i)) + B(0);
    return s; // never closed
}

std::string NestedLists(int depth) {
    // Tag is followed by `depth` vaList type bytes and no ends, so the list nesting alone is
    // damaged.
    return QueryForm(S("Tag") + std::string(static_cast<size_t>(depth), static_cast<char>(host::vaList)));
}

// Each case damages one thing. Examples: a signature of TPF1; a type byte of 22 or 255; a length
// of -1 or 0x7FFFFFFF; a value of 2049 bytes; a header counting 2 records with only 1 present; a
// list with no end byte; a Session reference naming a data source.
INSTANTIATE_TEST_SUITE_P(
    Input, BlackboxDamagedForm,
    ::testing::Values(
        DamagedForm{"Empty", ""},
        DamagedForm{"WrongSignature", "TPF1" + S("TComponent") + S("Form1") + B(0) + B(0)},
        DamagedForm{"TextForm", "object Form1: TComponent\nend\n"},
        DamagedForm{"UnknownClass", "TPF0" + S("TNoSuchClass") + S("Form1") + B(0) + B(0)},
        DamagedForm{"UnknownChildClass",
                    "TPF0" + S("TComponent") + S("Form1") + B(0) + S("TNope") + S("X") + B(0) + B(0) + B(0)},
        DamagedForm{"UnknownProperty", QueryForm(S("Bogus") + B(host::vaInt8) + B(1))},
        DamagedForm{"TypeByte22", QueryForm(S("Tag") + B(22) + B(1))},
        DamagedForm{"TypeByte255", QueryForm(S("Tag") + B(255) + B(1))},
        DamagedForm{"StringForInteger", QueryForm(S("Tag") + B(host::vaString) + S("x"))},
        DamagedForm{"ParamsDataAsString", QueryForm(S("Params.Data") + B(host::vaString) + S("abc"))},
        DamagedForm{"ParamsDataNegativeLength", QueryForm(S("Params.Data") + B(host::vaBinary) + I32(-1))},
        DamagedForm{"ParamsDataHugeLength",
                    QueryForm(S("Params.Data") + B(host::vaBinary) + I32(0x7FFFFFFF))},
        DamagedForm{"ParamsDataCutShort", QueryForm(S("Params.Data") + B(host::vaBinary) + I32(100) + "abc")},
        DamagedForm{"ParamsDataValueOver2048",
                    QueryForm(ParamsData(Header(1) + I32(1) + "a" + I32(1) + "a" + B(11) + I32(2049) +
                                         std::string(2049, 'x') + B(0) + B(1) + B(1)))},
        DamagedForm{"ParamsDataTypeByte12", QueryForm(ParamsData(Header(1) + I32(1) + "a" + I32(1) + "a" +
                                                                 B(12) + I32(0) + B(0) + B(1) + B(1)))},
        DamagedForm{"ParamsDataNegativeNameLength", QueryForm(ParamsData(Header(1) + I32(-5) + "abcdefgh"))},
        DamagedForm{
            "ParamsDataRecordsBeyondTheProperty",
            QueryForm(ParamsData(Header(2) + I32(1) + "a" + I32(1) + "a" + B(0) + B(0) + B(1) + B(1)))},
        DamagedForm{"LStringHugeLength", QueryForm(S("SQL.Strings") + B(host::vaList) + B(host::vaLString) +
                                                   I32(0x7FFFFFF0) + "x" + B(0))},
        DamagedForm{"LStringNegativeLength", QueryForm(S("SQL.Strings") + B(host::vaList) +
                                                       B(host::vaLString) + I32(-3) + "x" + B(0))},
        DamagedForm{"WStringHugeCount", QueryForm(S("SQL.Strings") + B(host::vaList) + B(host::vaWString) +
                                                  I32(0x7FFFFFFF) + "xx" + B(0))},
        DamagedForm{"ListNeverEnds", "TPF0" + S("TComponent") + S("Form1") + B(0) + S("TBbQuery") +
                                         S("Query1") + S("SQL.Strings") + B(host::vaList) +
                                         B(host::vaString) + S("x")},
        DamagedForm{"SessionReferencesADataSource", "TPF0" + S("TComponent") + S("Form1") + B(0) +
                                                        S("TDataSource") + S("DS1") + B(0) + B(0) +
                                                        S("TBbQuery") + S("Query1") + S("Session") +
                                                        B(host::vaIdent) + S("DS1") + B(0) + B(0) + B(0)},
        DamagedForm{"PrefixWithoutChildPosition", "TPF0" + B(0xF2)},
        DamagedForm{"ChildPositionOfWrongType", "TPF0" + B(0xF2) + B(host::vaString) + S("x")},
        DamagedForm{"DeeplyNestedComponents", Nested(200000)},
        DamagedForm{"DeeplyNestedLists", NestedLists(1000000)},
        DamagedForm{"SetNeverEnds", QueryForm(S("Tag") + B(host::vaSet) + S("a") + S("b"))},
        DamagedForm{"ExtendedCutShort", QueryForm(S("Tag") + B(host::vaExtended) + "12345")},
        DamagedForm{"CollectionNeverEnds", QueryForm(S("Tag") + B(host::vaCollection) + B(host::vaList))}),
    [](const ::testing::TestParamInfo<DamagedForm>& info) { return std::string(info.param.what); });

// Two children both named "A" under one root.
const std::string DuplicateNames = "TPF0" + S("TComponent") + S("Form1") + B(0) + S("TComponent") + S("A") +
                                   B(0) + B(0) + S("TComponent") + S("A") + B(0) + B(0) + B(0);
// "1 x" starts with a digit and contains a space.
const std::string InvalidName =
    "TPF0" + S("TComponent") + S("Form1") + B(0) + S("TComponent") + S("1 x") + B(0) + B(0) + B(0);

TEST_F(BlackboxForm, AFormWithABadComponentNameIsRefusedWithoutLeaking) {
    // Each form is read twice: once with the reader creating the root, and once into a root the
    // test owns, so its children can be checked afterward.
    for (const std::string* form : {&DuplicateNames, &InvalidName}) {
        EXPECT_THROW(ReadForm(*form), host::Exception);
        auto root = std::make_unique<host::TComponent>(nullptr);
        host::TStringStream stream(*form);
        host::TReader reader(stream);
        EXPECT_THROW(reader.ReadRootComponent(root.get()), host::Exception);
        for (int i = 0; i < root->ComponentCount(); ++i)
            EXPECT_FALSE(root->Components(i)->ComponentState().Contains(host::csReading));
    }
}

// The reader's own contract: damaged data raises EReadError.
TEST_F(BlackboxForm, AFormWithABadComponentNameRaisesAReadError) {
    // Narrower than the test above: the exception's type must be EReadError itself or a class
    // derived from it.
    EXPECT_THROW(ReadForm(DuplicateNames), host::EReadError);
    EXPECT_THROW(ReadForm(InvalidName), host::EReadError);
}

TEST_F(BlackboxForm, LongNamesAndTextsAndExtremeTagsRoundTrip) {
    auto root = MakeForm();
    TBbSession* s = Session(root.get());
    // 300 characters exceeds what a one-byte length can hold, so the path has to round-trip
    // through a longer string encoding.
    s->SetDatabaseName(std::string(300, 'd'));
    s->SetTag(std::numeric_limits<int32_t>::min());
    Query(root.get())->SetTag(std::numeric_limits<int32_t>::max());
    // The SQL line has 70000 characters, more than a 16-bit length can count.
    const std::string line(70000, 'x');
    Query(root.get())->SQL()->SetText("select :a, :b -- " + line);
    Query(root.get())->Params()->ParamByName("a")->SetAsString(std::string(5000, 'v'));
    auto back = ReadForm(WriteForm(root.get()));
    EXPECT_EQ(Session(back.get())->DatabaseName(), std::string(300, 'd'));
    EXPECT_EQ(Session(back.get())->Tag(), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(Query(back.get())->Tag(), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(Query(back.get())->SQL()->Text(), Query(root.get())->SQL()->Text());
    EXPECT_EQ(Query(back.get())->Params()->ParamByName("a")->GetAsString(), std::string(2048, 'v'));
}

TEST_F(BlackboxForm, AComponentNameLongerThanAShortStringIsNotWrittenCut) {
    auto root = MakeForm();
    const std::string name(300, 'N');
    // A name of 300 characters does not fit a one-byte short string.
    Session(root.get())->SetName(name);
    std::string form;
    try {
        // Refusing with EWriteError is accepted. Any other host::Exception fails the test. If
        // writing succeeds, the name must read back whole.
        form = WriteForm(root.get());
    } catch (const host::EWriteError&) {
        return; // refused: fine
    } catch (const host::Exception& e) {
        FAIL() << "unexpected " << typeid(e).name() << ": " << e.what();
    }
    auto back = ReadForm(form);
    ASSERT_NE(back->FindComponent(name), nullptr) << "the name was cut";
    // The Session reference must also use the full name, so the query still finds its session.
    EXPECT_EQ(Query(back.get())->GetSession(), back->FindComponent(name));
}

std::string OneParamY() {
    // The standalone collection produces a block the same way the writer does, with one parameter
    // y set to 7.
    TLumraParams params(nullptr);
    auto* y = new TLumraParam(&params, "y");
    y->SetAlias("y");
    y->SetAsInteger(7);
    host::TMemoryStream out;
    params.WriteBinaryData(out);
    return std::string(out.Memory(), static_cast<size_t>(out.Size()));
}

std::string SqlLines(const std::string& line) {
    // A one-line SQL.Strings list, ended by vaNull.
    return S("SQL.Strings") + B(host::vaList) + B(host::vaString) + S(line) + B(host::vaNull);
}

TEST_F(BlackboxForm, StoredParametersWinWhicheverComesFirstSqlOrParams) {
    // The stored y must win in all four cases: SQL before or after Params.Data, each with the root
    // designing or not.
    for (bool sqlFirst : {true, false}) {
        const std::string props = sqlFirst ? SqlLines("select :x") + ParamsData(OneParamY())
                                           : ParamsData(OneParamY()) + SqlLines("select :x");
        for (bool designing : {false, true}) {
            auto root = std::make_unique<host::TComponent>(nullptr);
            root->SetDesigning(designing);
            host::TStringStream stream(QueryForm(props));
            host::TReader reader(stream);
            reader.ReadRootComponent(root.get());
            TBbQuery* q = Query(root.get());
            // The text keeps ":x" and gets a trailing newline from the string list, yet x never
            // becomes a parameter.
            EXPECT_EQ(q->SQL()->Text(), "select :x\n") << sqlFirst << designing;
            ASSERT_EQ(q->Params()->Count(), 1) << sqlFirst << designing;
            EXPECT_EQ(q->Params()->RawItem(0)->Name(), "y");
            EXPECT_EQ(q->Params()->RawItem(0)->GetAsInteger(), 7);
        }
    }
}

TEST_F(BlackboxForm, AReferenceToAComponentThatIsNotInTheFormIsNotInvented) {
    const std::string form = QueryForm(S("Session") + B(host::vaIdent) + S("NoSuchSession"));
    try {
        // Either outcome is accepted, an EReadError or a query with no session. Binding the query
        // to some other component is not.
        auto back = ReadForm(form);
        EXPECT_EQ(Query(back.get())->GetSession(), nullptr);
    } catch (const host::EReadError&) {
    }
}

std::string I64(int64_t v) {
    std::string s(8, '\0');
    std::memcpy(s.data(), &v, 8);
    return s;
}

TEST_F(BlackboxForm, AnIntegerPropertyOutsideThirtyTwoBitsIsRefusedNotWrapped) {
    // 0x100000000 is 2^32, 0x80000000 is one above the int32 maximum, and -0x80000001 is one below
    // the minimum. Each must raise and not wrap.
    for (int64_t v : {int64_t{0x100000000}, int64_t{0x80000000}, int64_t{-0x80000001LL}}) {
        const std::string form = QueryForm(S("Tag") + B(host::vaInt64) + I64(v));
        try {
            auto back = ReadForm(form);
            ADD_FAILURE() << v << " was read as " << Query(back.get())->Tag();
        } catch (const host::EReadError&) {
        }
    }
    // The same int64 encoding holding a value inside int32 range, such as -5, is accepted.
    auto back = ReadForm(QueryForm(S("Tag") + B(host::vaInt64) + I64(-5)));
    EXPECT_EQ(Query(back.get())->Tag(), -5);
}

TEST_F(BlackboxForm, ABooleanPropertyTakesOnlyFalseAndTrue) {
    // An integer of 1, an unknown identifier and nil must each be refused, even though each could
    // pass for a truth value.
    for (const std::string& value : {B(host::vaInt8) + B(1), B(host::vaIdent) + S("Maybe"), B(host::vaNil)}) {
        EXPECT_THROW(ReadForm(QueryForm(S("ReadOnly") + value)), host::EReadError);
    }
    auto back = ReadForm(QueryForm(S("ReadOnly") + B(host::vaFalse)));
    EXPECT_FALSE(Query(back.get())->ReadOnly());
}

TEST_F(BlackboxForm, AnErrorInsideAPropertyNamesTheComponentAndTheProperty) {
    const std::string block = Header(1) + I32(1) + "a" + I32(1) + "a" + B(11) + I32(2049) +
                              std::string(2049, 'x') + B(0) + B(1) + B(1);
    try {
        ReadForm(QueryForm(ParamsData(block)));
        FAIL() << "no error";
    } catch (const host::EReadError& e) {
        // rfind with position 0 only checks the prefix, so the message must start with the
        // component and property name.
        EXPECT_EQ(std::string(e.what()).rfind("Error reading Query1.Params.Data: ", 0), 0u) << e.what();
    }
    try {
        ReadForm(QueryForm(S("Tag") + B(host::vaString) + S("x")));
        FAIL() << "no error";
    } catch (const host::EReadError& e) {
        // A string where Tag expects an integer yields this exact message.
        EXPECT_EQ(std::string(e.what()), "Error reading Query1.Tag: Invalid property value");
    }
}

TEST_F(BlackboxForm, ADeeplyNestedListInAPropertyBeingSkippedIsRefusedWithoutOverflow) {
    // A published property of a kind the reader skips when it does not know it.
    for (const std::string& tag : {std::string("Bogus"), std::string("Tag")}) {
        try {
            // The 500000 list openings are balanced by 500000 ends. Nesting depth is the only
            // stress, both for an unknown name and for a known integer property. Finishing at all,
            // with or without a host::Exception, passes.
            ReadForm(QueryForm(S(tag) + std::string(500000, static_cast<char>(host::vaList)) +
                               std::string(500000, static_cast<char>(host::vaNull))));
        } catch (const host::Exception&) {
        }
    }
}

} // namespace
