// TSqliteQuery: column values between the SQLite row format and field
// buffers, cursor placement and the key-column catalogue query.
#include "drivers/sqlite/SqliteDataset.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "LmrBase/LmrBlobs.h"
#include "drivers/sqlite/SqliteBlob.h"
#include "drivers/sqlite/SqliteCursor.h"
#include "host/DBConsts.h"
#include "host/Exceptions.h"
#include "host/Fields.h"
#include "host/Streams.h"
#include "host/SysUtils.h"

using namespace host;

TSqliteQuery::TSqliteQuery(TComponent* owner) : TLumraCustomDataset(owner, std::make_unique<TSqliteSQL>()) {}

TSqliteSQL* TSqliteQuery::SqliteStatement() const noexcept {
    return static_cast<TSqliteSQL*>(Statement());
}

std::unique_ptr<TLumraSQL> TSqliteQuery::CreateStatement() {
    return std::make_unique<TSqliteSQL>();
}

void TSqliteQuery::InternalInitFieldDefs() {
    TLumraCustomDataset::InternalInitFieldDefs();
    TLumraFieldDefs* columns = Statement()->FieldDefs();
    for (int32_t i = 0; i < FieldDefs()->Count(); ++i) {
        TFieldDef* def = FieldDefs()->Items(i);
        TLumraFieldDef* column = columns->GetItem(def->FieldNo() - 1);
        if (column == nullptr) continue;
        if (def->DataType() == ftInteger && column->Size() == 8) def->SetDataType(ftLargeint);
        if (def->DataType() == ftBytes) def->SetDataType(ftVarBytes);
    }
}

void TSqliteQuery::ConvertRowToField(TLumraFieldDef* fieldDef, char* rowValue, void* data) {
    switch (fieldDef->FieldType()) {
    case ntString: {
        // The row holds at most Size-1 characters and a terminator, as the field buffer does.
        const size_t length = strnlen(rowValue, static_cast<size_t>(fieldDef->Size() - 1));
        std::memcpy(data, rowValue, length);
        static_cast<char*>(data)[length] = '\0';
        break;
    }
    case ntInteger:
        if (fieldDef->Size() == 8)
            std::memcpy(data, rowValue, 8);
        else
            std::memcpy(data, rowValue, 4);
        break;
    case ntFloat:
    case ntCurrency:
    case ntDate:
    case ntTime:
    case ntDateTime:
        std::memcpy(data, rowValue, 8);
        break;
    case ntBoolean: {
        const int16_t value = rowValue[0] != 0 ? -1 : 0;
        std::memcpy(data, &value, 2);
        break;
    }
    case ntBinary:
        std::memcpy(data, rowValue, static_cast<size_t>(fieldDef->Size()));
        break;
    default:
        break; // memo and blob values travel through streams
    }
}

void TSqliteQuery::ConvertFieldToRow(TLumraFieldDef* fieldDef, char* rowValue, const void* data) {
    switch (fieldDef->FieldType()) {
    case ntString: {
        const size_t length =
            strnlen(static_cast<const char*>(data), static_cast<size_t>(fieldDef->Size() - 1));
        std::memcpy(rowValue, data, length);
        rowValue[length] = '\0';
        break;
    }
    case ntInteger:
        std::memcpy(rowValue, data, fieldDef->Size() == 8 ? 8 : 4);
        break;
    case ntFloat:
    case ntCurrency:
    case ntDate:
    case ntTime:
    case ntDateTime:
        std::memcpy(rowValue, data, 8);
        break;
    case ntBoolean: {
        int16_t value = 0;
        std::memcpy(&value, data, 2);
        rowValue[0] = value != 0 ? 1 : 0;
        break;
    }
    case ntBinary: {
        uint16_t length = 0;
        std::memcpy(&length, data, 2);
        // A length beyond the declared size would run past the column.
        if (length > fieldDef->Size() - 2) length = static_cast<uint16_t>(fieldDef->Size() - 2);
        std::memcpy(rowValue, &length, 2);
        std::memcpy(rowValue + 2, static_cast<const char*>(data) + 2, length);
        break;
    }
    default:
        break;
    }
}

const TSqliteValue* TSqliteQuery::StoredValue(int32_t column) {
    TSqliteSQL* const sql = SqliteStatement();
    TRecordBuffer record = nullptr;
    // While calculating fields the record read may be another row than the
    // active record (the row a fetch is filling in, the row a Lookup found):
    // its value is the one of the row its bookmark names, where the cursor
    // normally stands already.
    const bool ownRow = State() == dsCalcFields && GetActiveRecBuf(record) && record != ActiveBuffer();
    if (!ownRow) {
        UpdateCursorPos();
        if (!GetActiveRecBuf(record)) return nullptr;
    }
    // A record without a row (a new one), a null value and a field that is no
    // column (calculated, lookup) read as empty.
    if (column < 0 || column >= sql->FieldDefs()->GetCount() || GetBookmarkFlag(record) != bfCurrent ||
        sql->TSqliteSQL::IsNull(record + IndicatorOfs(), column))
        return nullptr;
    if (ownRow) {
        const int32_t recNo = BookmarkOf(record).RecNo;
        if (recNo < 0) return nullptr;
        if (sql->RecNo() != recNo) {
            // The framework puts the cursor back on the active record before its next fetch.
            CursorPosChanged();
            if (!CursorMoveTo(recNo)) return nullptr;
        }
    }
    return SqliteCurrentValuePtr(*sql, column);
}

int64_t TSqliteQuery::GetBlobFieldData(int32_t fieldNo, std::string& buffer) {
    // Bytes written for the record (an edit not yet posted) are its value;
    // only a value as stored is handed over from the row store directly.
    TSqliteSQL* const sql = SqliteStatement();
    if (fieldNo >= 1 && fieldNo <= sql->FieldDefs()->GetCount() &&
        sql->BlobManager()->BlobByName(sql->FieldDefs()->GetItem(fieldNo - 1)->Name())->Modified())
        return TLumraCustomDataset::GetBlobFieldData(fieldNo, buffer);
    const TSqliteValue* value = StoredValue(fieldNo - 1);
    if (value == nullptr) {
        buffer.clear();
    } else if (SqliteIsDeferred(value->Tag)) {
        const TSqliteValue deferred = *value;
        SqliteReadDeferredWhole(*sql, fieldNo - 1, deferred, buffer);
    } else if (value->Tag == svText || value->Tag == svBlob) {
        // Built whole rather than assigned: the caller's buffer is normally
        // empty, and assigning goes the long way round.
        buffer = std::string(value->Data, static_cast<size_t>(value->Bytes));
    } else {
        const char* bytes = nullptr;
        int64_t size = 0;
        SqliteStoredBytes(*value, bytes, size, buffer);
    }
    return static_cast<int64_t>(buffer.size());
}

void TSqliteQuery::GetKeyColumnsSQL(std::string& sql) {
    sql = "SELECT name AS column_name FROM pragma_table_info(?) WHERE pk > 0 ORDER BY pk";
}

void TSqliteQuery::CursorFirst() {
    SqliteStatement()->SetToBegin();
}

void TSqliteQuery::CursorLast() {
    Check(SqliteStatement()->SetToEnd());
}

bool TSqliteQuery::CursorMoveTo(int32_t recNo) {
    return Statement()->MoveTo(recNo);
}
