// The dataset side shared by the drivers: column values between the row
// format (drivers/common/RowFormat.h) and the host framework's field
// buffers, the field types that keep every value whole, and read-only
// streams over stored memo and blob values.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "LmrBase/LmrFieldDefs.h"
#include "drivers/common/StoredValue.h"

namespace host {
class TFieldDefs;
class TStream;
} // namespace host

namespace lmrdrv {

// One column value of the row format into the field buffer, and back. Field
// access runs through these on every read while browsing: inline.
inline void RowToField(const TLumraFieldDef* fieldDef, const char* rowValue, void* data) {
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

inline void FieldToRow(const TLumraFieldDef* fieldDef, char* rowValue, const void* data) {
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

// The dataset's field definitions made to keep every value whole: an 8-byte
// integer column becomes ftLargeint rather than the 32-bit ftInteger, and a
// binary column of declared length n becomes ftVarBytes of size n
// (length-prefixed, exactly the row format) rather than ftBytes.
void KeepValuesWhole(host::TFieldDefs* fields, TLumraFieldDefs* columns);

// A read-only stream over a stored value (an empty one for null), reading the
// bytes where they lie in the row store: read it before the cursor moves on.
std::unique_ptr<host::TStream> StoredValueStream(const TStoredValue* value);
// The same value copied into buffer.
void StoredValueData(const TStoredValue* value, std::string& buffer);

} // namespace lmrdrv
