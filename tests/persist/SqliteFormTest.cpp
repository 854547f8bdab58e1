// Sessions and queries in form files on real SQLite files: a data module
// written by one process and read by another, the stored connection and the
// stored active state applied in Loaded, and inherited forms that store
// parameters only when they differ from the ancestor's.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "host/Exceptions.h"
#include "persist/sqlite_form.h"

namespace fs = std::filesystem;

namespace {

// Status stays -1 unless the child exits normally. Out holds stdout and stderr together.
struct TRun {
    int Status = -1;
    std::string Out;
};

// LMR_FORM_TOOL is wrapped in single quotes, but the arguments go through as given, so callers
// quote their own paths. Output is read until end of stream before pclose collects the exit
// status. A child killed by a signal gives -1.
TRun RunTool(const std::string& arguments) {
    const std::string command = std::string("'") + LMR_FORM_TOOL + "' " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
    TRun run;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        run.Out.append(buffer, n);
    const int status = pclose(pipe);
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Reads the whole file as raw bytes, since form files hold binary records.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path.string());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Errors are checked once, after flush, which covers both the write and the flush.
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

class SqliteForm : public ::testing::Test {
protected:
    void SetUp() override {
        // Called in every SetUp, before any form in a test is written or read.
        RegisterSqliteStreaming();
        char pattern[] = "/tmp/lmr-persist-XXXXXX";
        // mkdtemp replaces the XXXXXX in the pattern array itself, which is why Folder is taken
        // from the pattern afterwards.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Folder = pattern;
        Database = (Folder / "people.db").string();
        TSqliteSession session(nullptr);
        session.SetDatabaseName(Database);
        session.SetCreateIfMissing(true);
        session.Open();
        // Two rows are named "bob", so only a query filtering on both id and name narrows the rows
        // to one. Execute returns 0 on success here and LastError explains any failure.
        ASSERT_EQ(session.Execute("create table people(id integer primary key, name text);"
                                  "insert into people values (1, 'ann'), (2, 'bob'), (3, 'bob');"),
                  0)
            << session.LastError();
    }
    // Removes the database and every form written into the folder.
    void TearDown() override { fs::remove_all(Folder); }

    fs::path Folder;
    std::string Database;
};

// Checks everything the module's form must carry: the session's stored connection and busy
// timeout, the query's link, SQL and active state, five parameters of different types, and the
// single row the open query holds.
void ExpectTheDataModule(host::TComponent* root, const std::string& database) {
    ASSERT_EQ(root->ComponentCount(), 2);
    auto* session = dynamic_cast<TSqliteSession*>(root->FindComponent("Session1"));
    auto* query = dynamic_cast<TSqliteQuery*>(root->FindComponent("Query1"));
    ASSERT_TRUE(session && query);
    EXPECT_TRUE(session->Connected()) << "a session stored connected connects in Loaded";
    EXPECT_EQ(session->DatabaseName(), database);
    EXPECT_EQ(session->BusyTimeout(), 1500);
    EXPECT_EQ(query->GetSession(), session);
    EXPECT_TRUE(query->Active()) << "a query stored active opens in Loaded";
    // Text ends each line with a newline, so the single SQL line gets one appended.
    EXPECT_EQ(query->SQL()->Text(), std::string(FormSql()) + "\n");
    TLumraParams* params = query->Params();
    ASSERT_EQ(params->Count(), 5);
    EXPECT_EQ(params->ParamByName("id")->DataType(), ntInteger);
    EXPECT_EQ(params->ParamByName("id")->GetAsInteger(), 2);
    EXPECT_EQ(params->ParamByName("name")->GetAsString(), "bob");
    EXPECT_EQ(params->ParamByName("ratio")->GetAsFloat(), 0.25);
    EXPECT_EQ(params->ParamByName("day")->GetAsDateTime(), host::EncodeDate(2001, 2, 3));
    EXPECT_TRUE(params->ParamByName("nothing")->IsNull());
    EXPECT_EQ(params->ParamByName("nothing")->DataType(), ntString);
    // The loop counts with int32_t to match Count, and each index is cast to the 16-bit type
    // GetParam takes.
    for (int32_t i = 0; i < params->Count(); ++i) {
        const TLumraParam* p = params->GetParam(static_cast<uint16_t>(i));
        EXPECT_EQ(p->Alias(), p->Name());
        EXPECT_EQ(p->ParamType(), nptInput);
        EXPECT_TRUE(p->Bound());
    }
    ASSERT_EQ(query->RecordCount(), 1);
    EXPECT_EQ(query->Fields()->Fields(0)->AsInteger(), 2);
    EXPECT_EQ(query->Fields()->Fields(1)->AsString(), "bob");
}

TEST_F(SqliteForm, ADataModuleWrittenByAnotherProcessIsReadConnectedOpenAndWithItsParameters) {
    const fs::path form = Folder / "module.frm";
    const TRun run = RunTool("write '" + form.string() + "' '" + Database + "'");
    ASSERT_EQ(run.Status, 0) << run.Out;
    // The unique_ptr owns the root and, through it, the session and the query.
    std::unique_ptr<host::TComponent> root(ReadForm(ReadFile(form)));
    EXPECT_EQ(root->Name(), "DataModule1");
    ExpectTheDataModule(root.get(), Database);
}

TEST_F(SqliteForm, ADataModuleWrittenHereIsReadByAnotherProcess) {
    std::unique_ptr<host::TComponent> original(BuildDataModule(Database));
    const std::string bytes = WriteForm(original.get());
    const fs::path form = Folder / "module.frm";
    WriteFile(form, bytes);
    const TRun run = RunTool("read '" + form.string() + "'");
    ASSERT_EQ(run.Status, 0) << run.Out;
    // DescribeDataModule produces the same text the tool prints for "read", so the whole
    // description can be compared at once.
    EXPECT_EQ(run.Out, DescribeDataModule(original.get())) << "the other process sees the same module";
    EXPECT_NE(run.Out.find("param day alias=day type=5 null=0 bound=1 dir=1"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("param nothing alias=nothing type=1 null=1 bound=1 dir=1 value=\n"),
              std::string::npos)
        << run.Out;
    EXPECT_NE(run.Out.find("row 2 bob\n"), std::string::npos) << run.Out;

    std::unique_ptr<host::TComponent> here(ReadForm(bytes));
    ExpectTheDataModule(here.get(), Database);
    // Re-writing a module that was just loaded must reproduce the form byte for byte.
    EXPECT_EQ(WriteForm(here.get()), bytes) << "a loaded module writes the same form";
}

TEST_F(SqliteForm, TheParametersAreStoredAsParamsDataWithTheirOwnFormat) {
    std::unique_ptr<host::TComponent> root(BuildDataModule(Database));
    auto* query = dynamic_cast<TSqliteQuery*>(root->FindComponent("Query1"));
    const std::string form = WriteForm(root.get());
    host::TStringStream data;
    query->Params()->WriteBinaryData(data);
    // The record is 0x0B, the length of the 11-character "Params.Data", then that name, a kind
    // byte, a 4-byte little-endian length, and the collection's own stream. Only the two low
    // length bytes are computed, so the stream here must be under 65536 bytes.
    const std::string record = "\x0BParams.Data\x0A" +
                               std::string{static_cast<char>(data.DataString().size()),
                                           static_cast<char>(data.DataString().size() >> 8), '\0', '\0'} +
                               data.DataString();
    EXPECT_NE(form.find(record), std::string::npos) << "one binary record holding the collection's stream";
    // 0x0B and 0x07 are the lengths of "SQL.Strings" and "Session", and 0x08 is the length of
    // "Session1".
    EXPECT_NE(form.find("\x0BSQL.Strings\x01"), std::string::npos);
    EXPECT_NE(form.find("\x07Session\x07\x08Session1"), std::string::npos);
}

TEST_F(SqliteForm, AQueryWithoutParametersStoresNoData) {
    host::TComponent root(nullptr);
    root.SetName("DataModule1");
    auto* query = new TSqliteQuery(&root);
    query->SetName("Query1");
    query->SQL()->SetText("select id from people");
    ASSERT_EQ(query->Params()->Count(), 0);
    const std::string form = WriteForm(&root);
    EXPECT_EQ(form.find("Params.Data"), std::string::npos);
    std::unique_ptr<host::TComponent> back(ReadForm(form));
    auto* read = dynamic_cast<TSqliteQuery*>(back->FindComponent("Query1"));
    ASSERT_NE(read, nullptr);
    // With no stored data, the collection keeps only what the dataset built from its SQL.
    EXPECT_EQ(read->Params()->Count(), 0) << "the collection stays as the dataset built it";
    EXPECT_EQ(read->SQL()->Text(), "select id from people\n");
}

TEST_F(SqliteForm, StoredParametersSurviveTheSqlLinesReadWhileLoading) {
    host::TComponent root(nullptr);
    root.SetName("DataModule1");
    auto* query = new TSqliteQuery(&root);
    query->SetName("Query1");
    query->SQL()->SetText("select id from people where id = :id");
    // Set up in an editor: a direction and a type the SQL text does not tell.
    query->Params()->ParamByName("id")->SetAsString("3");
    query->Params()->ParamByName("id")->SetParamType(nptInputOutput);
    std::unique_ptr<host::TComponent> back(ReadForm(WriteForm(&root)));
    auto* read = dynamic_cast<TSqliteQuery*>(back->FindComponent("Query1"));
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->Params()->Count(), 1);
    EXPECT_TRUE(read->Params()->IsEqual(query->Params()));
}

TEST_F(SqliteForm, ASessionStoredConnectedToAMissingDatabaseFailsTheLoadAtRunTime) {
    std::unique_ptr<host::TComponent> root(BuildDataModule(Database));
    std::string form = WriteForm(root.get());
    const std::string missing = (Folder / "absent.db").string();
    // The two names are the same length, so the length prefixes in the form stay valid after the
    // swap.
    ASSERT_EQ(missing.size(), Database.size()) << "the test swaps names of the same length";
    // Only the first occurrence of the path is replaced.
    form.replace(form.find(Database), Database.size(), missing);
    EXPECT_THROW(ReadForm(form), ELumraException);
    EXPECT_FALSE(fs::exists(missing)) << "the file is not created behind the application's back";
}

TEST_F(SqliteForm, AStatementOnAFormJoinsTheSessionItNames) {
    host::TComponent root(nullptr);
    root.SetName("DataModule1");
    // The statement comes before its session in component order, so the link can only be made
    // after the whole form is read.
    auto* statement = new TSqliteSQL(&root); // before its session: the link is resolved after the whole form
    statement->SetName("Statement1");
    auto* session = new TSqliteSession(&root);
    session->SetName("Session1");
    session->SetDatabaseName(Database);
    statement->SetSession(session);
    std::unique_ptr<host::TComponent> back(ReadForm(WriteForm(&root)));
    auto* readSession = dynamic_cast<TSqliteSession*>(back->FindComponent("Session1"));
    auto* readStatement = dynamic_cast<TSqliteSQL*>(back->FindComponent("Statement1"));
    ASSERT_TRUE(readSession && readStatement);
    EXPECT_FALSE(readSession->Connected()) << "a session stored disconnected stays so";
    EXPECT_EQ(readStatement->GetSessionObject(), readSession);
    // Reading the form also registers the statement in its session's list.
    EXPECT_EQ(readSession->Queries(), std::vector<TLumraSQL*>{readStatement});
}

// ---- Inherited forms ----------------------------------------------------------------

class InheritedSqliteForm : public SqliteForm {
protected:
    // The ancestor's query takes ":id" and ":name" from its SQL and gets values. The descendant is
    // read back from the ancestor's own form, so the two start out equal.
    void SetUp() override {
        SqliteForm::SetUp();
        Ancestor.reset(new host::TComponent(nullptr));
        Ancestor->SetName("DataModule1");
        auto* query = new TSqliteQuery(Ancestor.get());
        query->SetName("Query1");
        query->SQL()->SetText("select id from people where id = :id and name = :name");
        query->Params()->ParamByName("id")->SetAsInteger(1);
        query->Params()->ParamByName("name")->SetAsString("ann");
        AncestorForm = WriteForm(Ancestor.get());
        Descendant.reset(ReadForm(AncestorForm));
        Query = dynamic_cast<TSqliteQuery*>(Descendant->FindComponent("Query1"));
        ASSERT_NE(Query, nullptr);
    }

    // WriteDescendent writes only what differs from the ancestor.
    std::string WriteInherited() {
        host::TStringStream stream;
        host::TWriter(stream).WriteDescendent(Descendant.get(), Ancestor.get());
        return stream.DataString();
    }
    // The inherited form's record of Query1: only Params.Data.
    std::string StoredParams(const std::string& form) {
        // The literal's 34 bytes are 0xF1, the length-prefixed "TSqliteQuery" and "Query1", then
        // 0x0B "Params.Data" and its kind byte. The 4-byte length follows.
        const std::string head = std::string("\xF1\x0CTSqliteQuery\x06Query1\x0BParams.Data\x0A", 34);
        const size_t at = form.find(head);
        if (at == std::string::npos) throw std::runtime_error("Query1 stores no Params.Data");
        const size_t lengthAt = at + head.size();
        const auto* p = reinterpret_cast<const unsigned char*>(form.data() + lengthAt);
        // Little-endian assembly. p[3] is widened to size_t first, so shifting a byte of 0x80 or
        // more by 24 does not overflow int.
        const size_t length = p[0] | p[1] << 8 | p[2] << 16 | size_t{p[3]} << 24;
        // Exactly two zero bytes must follow the data. Anything else means Query1 stores more than
        // Params.Data.
        if (form.compare(lengthAt + 4 + length, 2, std::string(2, '\0')) != 0)
            throw std::runtime_error("Query1 stores more than Params.Data");
        return form.substr(lengthAt + 4, length);
    }

    std::unique_ptr<host::TComponent> Ancestor;
    std::string AncestorForm;
    std::unique_ptr<host::TComponent> Descendant;
    // Points into Descendant, which owns it.
    TSqliteQuery* Query = nullptr;
};

TEST_F(InheritedSqliteForm, AnInheritedFormWithTheAncestorsParametersWritesNothing) {
    // The literal is split after 0x0B because "\x0BD" would be read as a single hex escape. The
    // sum 4 + 1 + 11 + 12 is "TPF0", the 0xF1 byte, the length-prefixed "TComponent" and the
    // length-prefixed "DataModule1".
    EXPECT_EQ(WriteInherited(), std::string("TPF0\xF1\x0ATComponent\x0B"
                                            "DataModule1",
                                            4 + 1 + 11 + 12) +
                                    std::string(2, '\0'));
}

TEST_F(InheritedSqliteForm, AChangedParameterWritesTheWholeCollection) {
    Query->Params()->ParamByName("name")->SetAsString("bob");
    const std::string data = StoredParams(WriteInherited());
    host::TStringStream whole;
    Query->Params()->WriteBinaryData(whole);
    // One changed value makes WriteDescendent store the whole collection.
    EXPECT_EQ(data, whole.DataString()) << "the 8-byte header and every record, not just the changed one";

    // Loading the ancestor's form, then the inherited one, gives the change.
    host::TComponent loaded(nullptr);
    // The two readers load the ancestor's form and then the inherited one onto the same root.
    // FinishLoading is called once, after both.
    host::TStringStream first(AncestorForm), second(WriteInherited());
    host::TReader one(first), two(second);
    one.ReadRootComponentPart(&loaded);
    two.ReadRootComponentPart(&loaded);
    two.FinishLoading();
    auto* query = dynamic_cast<TSqliteQuery*>(loaded.FindComponent("Query1"));
    ASSERT_NE(query, nullptr);
    EXPECT_TRUE(query->Params()->IsEqual(Query->Params()));
}

TEST_F(InheritedSqliteForm, ParametersChangedToNothingWriteJustTheHeader) {
    Query->Params()->Clear();
    // These 8 bytes are Int32(0x7FFFFF01) followed by a count of 0, the same as the
    // empty-collection case in the stream tests.
    EXPECT_EQ(StoredParams(WriteInherited()), std::string("\x01\xFF\xFF\x7F\x00\x00\x00\x00", 8));
}

} // namespace
