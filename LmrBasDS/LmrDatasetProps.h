// The published properties of the dataset classes for form files. A
// driver's query class publishes them by registering its class with
// LmrCustomDatasetProperties() (or a table of its own whose parent it is):
//
//   host::RegisterComponentClass<TMyQuery>("TMyQuery", LmrCustomDatasetProperties());
//
// The parameters are stored as Params.Data (TLumraParams::DefineProperties)
// and the SQL lines as SQL.Strings. Active read from a form opens the
// dataset in Loaded; SQL lines read while loading only set the text, so the
// stored parameters are kept. Events are not stored.
#pragma once

#include "host/TypInfo.h"

// TLumraDataset: Active (default false), AutoCalcFields (true), Params,
// Session, after TComponent's Tag.
const host::TPropertyTable& LmrDatasetProperties();

// TLumraCustomDataset, the query dataset: the dataset's, then DataSource,
// ParamCheck (true), ReadOnly (true), SQL, SyncInserts (false).
const host::TPropertyTable& LmrCustomDatasetProperties();

// The stored procedure's table belongs here as well, once its class exists:
// LmrCustomDatasetProperties() as parent, plus StoredProcName (a string,
// read while loading without clearing the stored parameters).
