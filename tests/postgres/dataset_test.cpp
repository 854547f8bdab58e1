// The query dataset on a PostgreSQL server: browsing both ways through a
// data link, record numbers, parameters, nulls and old values, key fields
// from the catalogue and ExecSQL.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "LmrBasDS/LmrBasDS.h"
#include "drivers/postgres/PostgresDataset.h"
#include "host/DataLinks.h"
#include "host/SysUtils.h"
#include "postgres/postgres_fixture.h"

using namespace host;

namespace {

// Each test gets a customers table of three rows, the second with a null city, and builds its
// queries through Query, which keeps them owned by the fixture.
class PostgresDatasetTest : public PostgresTest {
protected:
    void SetUp() override {
        PostgresTest::SetUp();
        // After a fatal failure in the base SetUp there is no usable session, so no SQL is run.
        if (HasFatalFailure()) return;
        Run("create table customers (id integer primary key, name varchar(20), city varchar(20))");
        Run("insert into customers values (1, 'Ada', 'London'), (2, 'Bob', null), (3, 'Cy', 'Paris')");
    }
    void TearDown() override {
        // The queries go first, while the session they were bound to still exists; the base
        // TearDown then releases the session and drops the schema.
        Datasets.clear();
        PostgresTest::TearDown();
    }
    // Returns a query bound to the fixture's session that holds the text but is not yet open; the
    // pointer stays valid until TearDown.
    TPostgresQuery* Query(const std::string& sql) {
        Datasets.push_back(std::make_unique<TPostgresQuery>());
        TPostgresQuery* q = Datasets.back().get();
        q->SetSession(Session.get());
        q->SQL()->SetText(sql);
        return q;
    }
    std::vector<std::unique_ptr<TPostgresQuery>> Datasets;
};

// Reads the ID of every record in the link's buffer window, from the first buffer to the last, and
// puts the link's active record back afterwards so a call leaves the link's current buffer as it
// was.
class TWindowLink : public TDataLink {
public:
    std::vector<int32_t> Ids() {
        std::vector<int32_t> ids;
        const int32_t saved = ActiveRecord();
        for (int32_t i = 0; i < RecordCount(); ++i) {
            SetActiveRecord(i);
            ids.push_back(DataSet()->FieldByName("ID")->AsInteger());
        }
        SetActiveRecord(saved);
        return ids;
    }
};

// The link holds three buffers over 25 ordered ids. Because each id equals its position, RecNo
// must match the id on the forward pass, and after running to the end and back to Bof the window
// is again at rows 1 to 3.
TEST_F(PostgresDatasetTest, BrowsesBothWaysThroughASmallDataLink) {
    Run("create table numbers as select g as id from generate_series(1, 25) g");
    TPostgresQuery* q = Query("select id from numbers order by id");
    TDataSource source(nullptr);
    source.SetDataSet(q);
    TWindowLink link;
    link.SetBufferCount(3);
    link.SetDataSource(&source);
    q->Open();
    EXPECT_EQ(link.Ids(), (std::vector<int32_t>{1, 2, 3}));
    std::vector<int32_t> seen;
    for (; !q->Eof(); q->Next()) {
        seen.push_back(q->FieldByName("ID")->AsInteger());
        EXPECT_EQ(q->RecNo(), seen.back());
    }
    EXPECT_EQ(seen.size(), 25u);
    std::vector<int32_t> back;
    for (q->Last(); !q->Bof(); q->Prior())
        back.push_back(q->FieldByName("ID")->AsInteger());
    ASSERT_EQ(back.size(), 25u);
    EXPECT_EQ(back.front(), 25);
    EXPECT_EQ(link.Ids(), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(q->RecordCount(), 25);
    q->SetRecNoValue(7);
    EXPECT_EQ(q->FieldByName("ID")->AsInteger(), 7);
}

TEST_F(PostgresDatasetTest, AParameterUsedTwiceBindsItsOneValueEverywhere) {
    TPostgresQuery* q =
        Query("select id, name, ':city' as label from customers where id = :id or id = :id + 2 order by id");
    // The count is 2, one per occurrence of :id; ':city' sits in a string literal and is no
    // parameter, as the LABEL column then shows.
    ASSERT_EQ(q->GetParamsCount(), 2);
    // The one value set here is expected at both occurrences: with 1 the filter is id = 1 or id =
    // 3, giving Ada and Cy.
    q->ParamByName("id")->SetAsInteger(1);
    q->Open();
    std::vector<std::string> names;
    for (; !q->Eof(); q->Next())
        names.push_back(q->FieldByName("NAME")->AsString());
    EXPECT_EQ(names, (std::vector<std::string>{"Ada", "Cy"}));
    q->First();
    EXPECT_EQ(q->FieldByName("LABEL")->AsString(), ":city");
    q->Close();
    // With 2 the filter is id = 2 or id = 4, and only row 2 exists, so one record.
    q->ParamByName("id")->SetAsInteger(2);
    q->Open();
    EXPECT_EQ(q->FieldByName("NAME")->AsString(), "Bob");
    EXPECT_EQ(q->RecordCount(), 1);
}

TEST_F(PostgresDatasetTest, NullColumnsAndOldValues) {
    TPostgresQuery* q = Query("select id, name, city from customers where id = 2");
    q->SetReadOnly(false);
    q->Open();
    TField* city = q->FieldByName("CITY");
    EXPECT_TRUE(city->IsNull());
    q->Edit();
    q->FieldByName("NAME")->SetAsString("Robert");
    // SetTempState makes field reads show the values as fetched and returns the previous state;
    // RestoreState must get that value back, or reads keep showing the old values.
    const TDataSetState saved = q->SetTempState(dsOldValue);
    EXPECT_EQ(q->FieldByName("NAME")->AsString(), "Bob") << "the row as fetched";
    q->RestoreState(saved);
    EXPECT_EQ(q->FieldByName("NAME")->AsString(), "Robert");
    q->Cancel();
    EXPECT_EQ(q->FieldByName("NAME")->AsString(), "Bob");
}

TEST_F(PostgresDatasetTest, KeyFieldsComeFromTheCatalogueInKeyOrder) {
    // The key is declared c then a, while the query lists a, b, c: the key fields are expected in
    // key order, not column order.
    Run("create table pairs (a integer, b varchar(5), c integer, primary key (c, a))");
    TPostgresQuery* q = Query("select a, b, c from pairs");
    q->SetReadOnly(false);
    q->SetSyncInserts(true);
    q->Open();
    std::vector<std::string> names;
    for (int32_t i = 0; i < q->KeyFields()->Count(); ++i)
        names.push_back(UpperCase(static_cast<TField*>(q->KeyFields()->Items(i))->FieldName()));
    EXPECT_EQ(names, (std::vector<std::string>{"C", "A"}));
}

TEST_F(PostgresDatasetTest, ExecSqlReportsTheRowsItChangedAndErrorsCarryTheirCode) {
    TPostgresQuery* change = Query("update customers set city = :city where id <> :id");
    change->ParamByName("city")->SetAsString("Rome");
    change->ParamByName("id")->SetAsInteger(1);
    change->ExecSQL();
    // Rows 2 and 3 have an id other than 1, so the update changes two rows.
    EXPECT_EQ(change->GetRowsAffected(), 2);
    TPostgresQuery* bad = Query("select * from no_such_table");
    try {
        bad->Open();
        FAIL() << "opened a query of a table that does not exist";
    } catch (const ELumraDatasetError& e) {
        EXPECT_LT(e.ErrorCode(), 0);
    }
    EXPECT_FALSE(bad->Active());
}

} // namespace
