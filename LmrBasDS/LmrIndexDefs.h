// TLumraIndexDef and TLumraIndexDefs: the index a dataset derives from the
// ORDER BY clause of its SQL, one entry per ORDER BY column that is one of
// the dataset's fields, with the field objects in the same order. A search
// whose key fields lead this index may stop at the first row that sorts after
// the key.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/Classes.h"
#include "host/Lists.h"

namespace host {
class TDataSet;
}

class TLumraIndexDefs;

// One ORDER BY column.
class TLumraIndexDef : public host::TObject {
public:
    // Joins owner's item list when owner is not null (the list then owns it).
    TLumraIndexDef(TLumraIndexDefs* owner, std::string fieldName, bool descending);
    // Leaves the owner's item list.
    ~TLumraIndexDef() override;

    TLumraIndexDefs* Owner() const noexcept { return FOwner; }
    // The column name as written in the ORDER BY clause.
    const std::string& FieldName() const noexcept { return FFieldName; }
    // Sorted DESC.
    bool Descending() const noexcept { return FDescending; }

private:
    TLumraIndexDefs* FOwner; // not owned
    std::string FFieldName;
    bool FDescending;
};

// The ORDER BY columns of a dataset, in clause order.
class TLumraIndexDefs : public host::TObject {
public:
    // dataSet (not owned, may be null) resolves field names in Add.
    explicit TLumraIndexDefs(host::TDataSet* dataSet);
    ~TLumraIndexDefs() override;

    // Appends an entry and, with a dataset, its field (FieldByName: the
    // framework's field-not-found error for an unknown name, nothing added).
    void Add(const std::string& fieldName, bool descending);
    // Frees every entry and empties the field list.
    void Clear() noexcept;
    int32_t GetCount() const noexcept { return FItems->Count(); }
    int32_t Count() const noexcept { return GetCount(); }
    // The entry at index; the list-index error for an index outside the list.
    TLumraIndexDef* GetItem(int32_t index) const {
        return static_cast<TLumraIndexDef*>(FItems->Items(index));
    }
    TLumraIndexDef* Items(int32_t index) const { return GetItem(index); }
    // The entries' fields (host::TField*, not owned) in entry order; empty
    // without a dataset.
    host::TList* FieldList() const noexcept { return FFields.get(); }
    host::TDataSet* DataSet() const noexcept { return FDataSet; }

private:
    friend class TLumraIndexDef;
    host::TDataSet* FDataSet;             // not owned
    std::unique_ptr<host::TList> FItems;  // of TLumraIndexDef*, owned
    std::unique_ptr<host::TList> FFields; // of host::TField*, not owned
};
