// TPostgresQuery: the PostgreSQL driver's query component, a
// TLumraCustomDataset on the driver's statement (TPostgresSQL). It converts
// single column values between the statement's row format (see
// PostgresStatement.h) and the host framework's field buffers, places the
// cursor for the dataset and names the catalogue query for a table's key
// columns.
//
// Field types: the dataset's mapping of column types, with two changes that
// keep every value whole: an 8-byte integer column (bigint) becomes
// ftLargeint rather than the 32-bit ftInteger, and a binary column of
// declared length n becomes ftVarBytes.
//
// Memo and blob columns are read through CreateBlobStream, which serves the
// stored value of the active record.
#pragma once

#include <memory>
#include <string>

#include "LmrBasDS/LmrCustomDataset.h"
#include "drivers/postgres/PostgresStatement.h"

class TPostgresQuery : public TLumraCustomDataset {
public:
    explicit TPostgresQuery(host::TComponent* owner = nullptr);

    TPostgresSQL* PostgresStatement() const noexcept;

    void InternalInitFieldDefs() override;
    // A read-only stream over the active record's memo or blob value (an
    // empty one for null or a record not yet stored); other modes raise
    // EDatabaseError. Read it before the cursor moves on.
    std::unique_ptr<host::TStream> CreateBlobStream(host::TField* field, host::TBlobStreamMode mode) override;
    int64_t GetBlobFieldData(int32_t fieldNo, std::string& buffer) override;

    std::unique_ptr<TLumraSQL> CreateStatement() override;
    void ConvertRowToField(TLumraFieldDef* fieldDef, char* rowValue, void* data) override;
    void ConvertFieldToRow(TLumraFieldDef* fieldDef, char* rowValue, const void* data) override;
    // SELECT of the primary-key columns of the table named by the one host
    // variable, in key order, as column "column_name".
    void GetKeyColumnsSQL(std::string& sql) override;
    void CursorFirst() override;
    // Reads to the end; a read error is raised as ELumraDatasetError.
    void CursorLast() override;
    bool CursorMoveTo(int32_t recNo) override;

private:
    const TPostgresValue* StoredValue(int32_t column);
};
