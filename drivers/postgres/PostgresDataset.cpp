// TPostgresQuery: column values between the PostgreSQL row format and field
// buffers, cursor placement and the key-column catalogue query.
#include "drivers/postgres/PostgresDataset.h"

#include "drivers/common/DatasetFields.h"
#include "drivers/postgres/PostgresCursor.h"
#include "host/DBConsts.h"
#include "host/Exceptions.h"
#include "host/Fields.h"
#include "host/Streams.h"
#include "host/SysUtils.h"

using namespace host;

TPostgresQuery::TPostgresQuery(TComponent* owner)
    : TLumraCustomDataset(owner, std::make_unique<TPostgresSQL>()) {}

TPostgresSQL* TPostgresQuery::PostgresStatement() const noexcept {
    return static_cast<TPostgresSQL*>(Statement());
}

std::unique_ptr<TLumraSQL> TPostgresQuery::CreateStatement() {
    return std::make_unique<TPostgresSQL>();
}

void TPostgresQuery::InternalInitFieldDefs() {
    TLumraCustomDataset::InternalInitFieldDefs();
    lmrdrv::KeepValuesWhole(FieldDefs(), Statement()->FieldDefs());
}

void TPostgresQuery::ConvertRowToField(TLumraFieldDef* fieldDef, char* rowValue, void* data) {
    lmrdrv::RowToField(fieldDef, rowValue, data);
}

void TPostgresQuery::ConvertFieldToRow(TLumraFieldDef* fieldDef, char* rowValue, const void* data) {
    lmrdrv::FieldToRow(fieldDef, rowValue, data);
}

const TPostgresValue* TPostgresQuery::StoredValue(int32_t column) {
    UpdateCursorPos();
    TRecordBuffer record = nullptr;
    // A record without a row (a new one), a null value and a field that is no
    // column (calculated, lookup) read as empty.
    TPostgresSQL* const sql = PostgresStatement();
    if (column < 0 || column >= sql->FieldDefs()->GetCount() || !GetActiveRecBuf(record) ||
        GetBookmarkFlag(record) != bfCurrent || sql->TPostgresSQL::IsNull(record + IndicatorOfs(), column))
        return nullptr;
    return sql->CurrentValue(column);
}

std::unique_ptr<TStream> TPostgresQuery::CreateBlobStream(TField* field, TBlobStreamMode mode) {
    if (mode != bmRead) DatabaseErrorFmt(LoadResString(SBlobStreamUnavailable), {field->DisplayName()}, this);
    return lmrdrv::StoredValueStream(StoredValue(field->FieldNo() - 1));
}

int64_t TPostgresQuery::GetBlobFieldData(int32_t fieldNo, std::string& buffer) {
    lmrdrv::StoredValueData(StoredValue(fieldNo - 1), buffer);
    return static_cast<int64_t>(buffer.size());
}

void TPostgresQuery::GetKeyColumnsSQL(std::string& sql) {
    // The table's name as written in SQL (quoted or not, schema or not), its
    // primary key's columns in key order.
    sql = "SELECT a.attname::text AS column_name FROM pg_index i "
          "JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = ANY (i.indkey) "
          "WHERE i.indrelid = to_regclass(?::text) AND i.indisprimary "
          "ORDER BY array_position(i.indkey::int2[], a.attnum)";
}

void TPostgresQuery::CursorFirst() {
    PostgresStatement()->SetToBegin();
}

void TPostgresQuery::CursorLast() {
    Check(PostgresStatement()->SetToEnd());
}

bool TPostgresQuery::CursorMoveTo(int32_t recNo) {
    return Statement()->MoveTo(recNo);
}
