// The dataset classes' property tables.
#include "LmrBasDS/LmrDatasetProps.h"

#include "LmrBasDS/LmrCustomDataset.h"
#include "host/DataLinks.h"

// Builds the table once, on the first call, as a function-local static, and returns it by
// reference, so every class registered with it shares one table whose parent is the component
// table.
const host::TPropertyTable& LmrDatasetProperties() {
    using D = TLumraDataset;
    static const host::TPropertyTable table(
        &host::ComponentProperties(),
        {
            host::BooleanProperty<D>("Active", &D::Active, &D::SetActive, false),
            host::BooleanProperty<D>("AutoCalcFields", &D::AutoCalcFields, &D::SetAutoCalcFields, true),
            host::PersistentProperty<D>("Params", &D::Params),
            host::ComponentProperty<D, TLumraSession>("Session", &D::GetSession, &D::SetSession),
        });
    return table;
}

const host::TPropertyTable& LmrCustomDatasetProperties() {
    using D = TLumraDataset;
    // The dataset table is the parent, so a class registered with this table gets the dataset's
    // properties first and then these, with ReadOnly and ParamCheck defaulting to true.
    static const host::TPropertyTable table(
        &LmrDatasetProperties(),
        {
            host::ComponentProperty<D, host::TDataSource>("DataSource", &D::GetDataSource, &D::SetDataSource),
            host::BooleanProperty<D>("ParamCheck", &D::ParamCheck, &D::SetParamCheck, true),
            host::BooleanProperty<D>("ReadOnly", &D::ReadOnly, &D::SetReadOnly, true),
            host::PersistentProperty<D>("SQL", &D::SQL),
            host::BooleanProperty<D>("SyncInserts", &D::SyncInserts, &D::SetSyncInserts, false),
        });
    return table;
}
