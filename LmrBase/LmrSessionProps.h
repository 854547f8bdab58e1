// The published properties of TLumraSession for form files. A driver's
// session class publishes them (with its own on top) by registering its
// class with a table whose parent is LmrSessionProperties():
//
//   static const host::TPropertyTable table(&LmrSessionProperties(), {...});
//   host::RegisterComponentClass<TMySession>("TMySession", table);
//
// Connected read from a form is held back until Loaded (SetConnected).
// A driver's statement class registers with LmrSQLProperties() the same way.
#pragma once

#include "host/TypInfo.h"

// AutoCommit (default true), Connected (false), DatabaseName, KeepConnection
// (true), LibraryName, OemConvert (false), after TComponent's Tag.
const host::TPropertyTable& LmrSessionProperties();

// TLumraSQL, the statement: Session, after TComponent's Tag.
const host::TPropertyTable& LmrSQLProperties();
