// The ORDER BY index of a dataset: entries that register themselves with
// their list, and the list that keeps their fields beside them.
#include "LmrBasDS/LmrIndexDefs.h"

#include <utility>

#include "host/DataSet.h"
#include "host/Fields.h"

using namespace host;

TLumraIndexDef::TLumraIndexDef(TLumraIndexDefs* owner, std::string fieldName, bool descending)
    : FOwner(owner), FFieldName(std::move(fieldName)), FDescending(descending) {
    if (FOwner != nullptr) FOwner->FItems->Add(this);
}

TLumraIndexDef::~TLumraIndexDef() {
    if (FOwner != nullptr) FOwner->FItems->Remove(this);
}

TLumraIndexDefs::TLumraIndexDefs(TDataSet* dataSet)
    : FDataSet(dataSet), FItems(std::make_unique<TList>()), FFields(std::make_unique<TList>()) {}

TLumraIndexDefs::~TLumraIndexDefs() {
    Clear();
}

void TLumraIndexDefs::Add(const std::string& fieldName, bool descending) {
    // The field is found first, so that an unknown name leaves both lists
    // as they were and in step.
    TField* field = FDataSet != nullptr ? FDataSet->FieldByName(fieldName) : nullptr;
    auto item = std::make_unique<TLumraIndexDef>(this, fieldName, descending);
    if (field != nullptr) FFields->Add(field);
    item.release(); // the item list owns it now
}

void TLumraIndexDefs::Clear() noexcept {
    FFields->Clear();
    // Each entry leaves the item list as it is freed.
    while (FItems->Count() > 0)
        delete static_cast<TLumraIndexDef*>(FItems->Last());
}
