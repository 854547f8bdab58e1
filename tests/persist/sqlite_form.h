// What both sides of the form-file tests share: the SQLite driver's classes
// registered for streaming (as a driver package registers its components),
// the data module the tests store, and a text account of a loaded data
// module that two processes can compare.
#pragma once

#include <sstream>
#include <stdexcept>
#include <string>

#include "LmrBasDS/LmrDatasetProps.h"
#include "LmrBase/LmrSessionProps.h"
#include "drivers/sqlite/SqliteDataset.h"
#include "drivers/sqlite/SqliteSession.h"
#include "host/DateTime.h"
#include "host/Fields.h"
#include "host/Filer.h"
#include "host/Streams.h"
#include "host/TypInfo.h"

// Builds the SQLite session's property table once, on the first call, as a function-local static,
// and returns that same object afterwards. It chains to LmrSessionProperties() as its parent table
// and adds three properties. Each entry gives the property's name, getter, setter and default
// value: BusyTimeout 2000, and false for both flags.
inline const host::TPropertyTable& SqliteSessionProperties() {
    using S = TSqliteSession;
    static const host::TPropertyTable table(
        &LmrSessionProperties(),
        {
            host::IntegerProperty<S>("BusyTimeout", &S::BusyTimeout, &S::SetBusyTimeout, 2000),
            host::BooleanProperty<S>("CreateIfMissing", &S::CreateIfMissing, &S::SetCreateIfMissing, false),
            host::BooleanProperty<S>("UntypedColumns", &S::UntypedColumns, &S::SetUntypedColumns, false),
        });
    return table;
}

// Registration maps each class name to its class and property table. ReadForm needs this before it
// can recreate the components of a stored form, so form_tool calls it before anything else. The
// query and SQL classes reuse the shared Lmr dataset tables rather than tables of their own.
inline void RegisterSqliteStreaming() {
    host::RegisterComponentClass<TSqliteSession>("TSqliteSession", SqliteSessionProperties());
    host::RegisterComponentClass<TSqliteQuery>("TSqliteQuery", LmrCustomDatasetProperties());
    host::RegisterComponentClass<TSqliteSQL>("TSqliteSQL", LmrSQLProperties());
}

// Each of the five parameters appears in a condition, so the row (2, 'bob') comes back only if
// every value set in BuildDataModule holds: id 2, name 'bob', ratio 0.25 > 0, a non-null day and a
// null nothing.
inline const char* FormSql() {
    return "select id, name from people\n"
           "where id = :id and name = :name and :ratio > 0 and :day is not null and :nothing is null";
}

// A data module holding a connected session on databaseFile and an open
// query with parameters of several types; the table people(id, name) must
// exist in the file with the row (2, 'bob').
inline host::TComponent* BuildDataModule(const std::string& databaseFile) {
    // The session and query are created with root as their owner, so deleting root in the catch
    // block frees whatever was built before a failure. The caller owns the root that is returned.
    auto* root = new host::TComponent(nullptr);
    try {
        root->SetName("DataModule1");
        auto* session = new TSqliteSession(root);
        session->SetName("Session1");
        session->SetDatabaseName(databaseFile);
        // 1500 differs from the table's default of 2000, so a described busy=1500 must come from
        // the stored value.
        session->SetBusyTimeout(1500);
        // The session is opened before the query is attached to it and opened below.
        session->Open();
        auto* query = new TSqliteQuery(root);
        query->SetName("Query1");
        query->SetSession(session);
        query->SQL()->SetText(FormSql());
        TLumraParams* params = query->Params();
        params->ParamByName("id")->SetAsInteger(2);
        params->ParamByName("name")->SetAsString("bob");
        params->ParamByName("ratio")->SetAsFloat(0.25);
        params->ParamByName("day")->SetAsDate(host::EncodeDate(2001, 2, 3));
        // A string is set and then cleared, so this parameter ends up null after having held a
        // value. The description prints its type and its null and bound flags.
        params->ParamByName("nothing")->SetAsString("x");
        params->ParamByName("nothing")->Clear();
        // GetParam takes a uint16_t index; every parameter gets the input direction.
        for (int32_t i = 0; i < params->Count(); ++i)
            params->GetParam(static_cast<uint16_t>(i))->SetParamType(nptInput);
        query->Open();
    } catch (...) {
        delete root;
        throw;
    }
    return root;
}

// Serializes the root and the components it owns into an in-memory string stream and returns the
// stream's bytes.
inline std::string WriteForm(host::TComponent* root) {
    host::TStringStream stream;
    host::TWriter(stream).WriteRootComponent(root);
    return stream.DataString();
}

inline host::TComponent* ReadForm(const std::string& bytes) {
    host::TStringStream stream(bytes);
    // The returned root belongs to the caller; form_tool holds it in a unique_ptr.
    return host::TReader(stream).ReadRootComponent(nullptr);
}

// Every stored property, parameter and fetched row of a loaded data module.
inline std::string DescribeDataModule(host::TComponent* root) {
    std::ostringstream out;
    out << root->ClassName() << ' ' << root->Name() << '\n';
    for (int32_t i = 0; i < root->ComponentCount(); ++i) {
        host::TComponent* c = root->Components(i);
        // The dynamic_cast chain picks a line format by class. Any other component gets only its
        // class and name.
        if (auto* s = dynamic_cast<TSqliteSession*>(c)) {
            out << "session " << s->Name() << " connected=" << s->Connected()
                << " database=" << s->DatabaseName() << " busy=" << s->BusyTimeout()
                << " keep=" << s->KeepConnection() << '\n';
        } else if (auto* q = dynamic_cast<TSqliteQuery*>(c)) {
            out << "query " << q->Name() << " active=" << q->Active()
                << " session=" << (q->GetSession() ? q->GetSession()->Name() : "none")
                << " readonly=" << q->ReadOnly() << " sql=" << q->SQL()->Text();
            for (int32_t k = 0; k < q->Params()->Count(); ++k) {
                const TLumraParam* p = q->Params()->GetParam(static_cast<uint16_t>(k));
                // The enum values go through int so they print as numbers; the braces forbid a
                // narrowing conversion.
                out << "param " << p->Name() << " alias=" << p->Alias() << " type=" << int{p->DataType()}
                    << " null=" << p->IsNull() << " bound=" << p->Bound() << " dir=" << int{p->ParamType()}
                    << " value=" << p->GetAsString() << '\n';
            }
            // Rows are printed only for an active query. Printing them moves that query's cursor
            // from the first row to the end.
            if (q->Active())
                for (q->First(); !q->Eof(); q->Next()) {
                    out << "row";
                    for (int32_t f = 0; f < q->FieldCount(); ++f)
                        out << ' ' << q->Fields()->Fields(f)->AsString();
                    out << '\n';
                }
        } else {
            out << "component " << c->ClassName() << ' ' << c->Name() << '\n';
        }
    }
    return out.str();
}
