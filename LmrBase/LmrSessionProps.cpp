// The session's and the statement's property tables.
#include "LmrBase/LmrSessionProps.h"

#include "LmrBase/LmrSQL.h"
#include "LmrBase/LmrSession.h"

const host::TPropertyTable& LmrSessionProperties() {
    using S = TLumraSession;
    // The function-local static builds the table once, on the first call, and every call returns
    // that same object; its parent is the component table, so these entries follow TComponent's
    // Tag.
    static const host::TPropertyTable table(
        &host::ComponentProperties(),
        {
            host::BooleanProperty<S>("AutoCommit", &S::AutoCommit, &S::SetAutoCommit, true),
            host::BooleanProperty<S>("Connected", &S::Connected, &S::SetConnected, false),
            host::StringProperty<S>("DatabaseName", &S::DatabaseName, &S::SetDatabaseName),
            host::BooleanProperty<S>("KeepConnection", &S::KeepConnection, &S::SetKeepConnection, true),
            host::StringProperty<S>("LibraryName", &S::LibraryName, &S::SetLibraryName),
            host::BooleanProperty<S>("OemConvert", &S::OemConvert, &S::SetOemConvert, false),
        });
    return table;
}

const host::TPropertyTable& LmrSQLProperties() {
    using Q = TLumraSQL;
    // Session is read through GetSessionObject rather than GetSession, so reading the property of
    // an unlinked statement never raises; writing goes through SetSession, which leaves the old
    // session first.
    static const host::TPropertyTable table(
        &host::ComponentProperties(),
        {host::ComponentProperty<Q, TLumraSession>("Session", &Q::GetSessionObject, &Q::SetSession)});
    return table;
}
