// The row format shared by the drivers: a value into a row slot of each field
// type and back, exactly or not at all. A slot is what RowBuffer,
// OldRowBuffer, the host-variable buffers and the dataset's record buffers
// hold for one column at its description's Offset:
//
//   field type    Size   bytes in the slot
//   ntString      n + 1  null-terminated 8-bit text (declared length n)
//   ntInteger     8      64-bit signed integer
//                 4      32-bit signed integer (host variables of 32-bit values)
//   ntFloat       8      IEEE double
//   ntCurrency    8      IEEE double
//   ntDate        8      TDateTime double (whole days)
//   ntTime        8      TDateTime double (fraction of a day)
//   ntDateTime    8      TDateTime double
//   ntBoolean     1      0 or 1
//   ntBinary      n + 2  16-bit byte count, then the bytes (declared length n)
//   ntMemo        4      32-bit byte count of the stored value (the value is
//   ntBlob        4      read and written through the column's blob stream)
//   ntUnknown     9      host variables only: a tag byte (0 null, 1 integer),
//                        then a 64-bit integer
//
// Nothing is truncated, wrapped or rounded: a value that does not fit is
// refused with the reason.
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "LmrBase/LmrFieldDefs.h"
#include "drivers/common/StoredValue.h"
#include "host/DateTime.h"
#include "host/Exceptions.h"
#include "host/SysUtils.h"
#include "host/Variant.h"

namespace lmrdrv {

inline constexpr int32_t UnknownVariableSize = 9; // one tag byte (0 null, 1 integer), then a 64-bit integer

// What a stored value holds, for messages ("an integer", "text", ...).
const char* TagName(uint8_t tag);

// Reads a date, time or date-time in the text forms SQL engines write
// (see the definition); false when the text is none of them.
bool ReadDateTimeText(std::string_view text, host::TDateTime& value);
// A Julian day number as a date-time, to the millisecond.
bool JulianDayToDateTime(double jd, host::TDateTime& value);

TStoredValue OtherSlotValue(TLumraFieldTypes type, const char* p, int32_t size, std::string& text);

// The engine value of a buffer slot in the row format (text storage for
// dates and times goes to `text`). The types every execute binds are read
// here, inline; the others by OtherSlotValue.
[[gnu::always_inline]] inline TStoredValue SlotValue(TLumraFieldTypes type, const char* p, int32_t size,
                                                     std::string& text) {
    TStoredValue v;
    switch (type) {
    case ntString:
        v.Tag = svText;
        v.Data = p;
        v.Bytes = strnlen(p, static_cast<size_t>(size));
        break;
    case ntInteger:
        v.Tag = svInteger;
        if (size == 4) {
            int32_t i = 0;
            std::memcpy(&i, p, 4);
            v.Int = i;
        } else {
            std::memcpy(&v.Int, p, 8);
        }
        break;
    case ntFloat:
    case ntCurrency:
        v.Tag = svFloat;
        std::memcpy(&v.Float, p, 8);
        break;
    case ntMemo:
        v.Tag = svText;
        v.Data = p;
        v.Bytes = static_cast<uint64_t>(size);
        break;
    case ntUnknown:
        if (size >= UnknownVariableSize && p[0] == 1) {
            v.Tag = svInteger;
            std::memcpy(&v.Int, p + 1, 8);
        }
        break;
    default:
        return OtherSlotValue(type, p, size, text);
    }
    return v;
}

// True when two stored values are the same value (NaN equal to NaN).
bool SameValue(const TStoredValue& a, const TStoredValue& b) noexcept;

inline bool IsIntegral(host::TVarType t) {
    return t == host::varSmallint || t == host::varInteger || t == host::varShortInt || t == host::varByte ||
           t == host::varWord || t == host::varLongWord || t == host::varInt64 || t == host::varBoolean;
}

// A byte-array Variant of n bytes.
host::Variant BytesVariant(const char* data, uint64_t n);
// The bytes of a byte-array or text Variant.
std::string VariantBytes(const host::Variant& value);

// Significant digits of an amount's exact decimal form.
int CurrencyDigits(host::Currency c) noexcept;

// A Boolean column holds 0 or 1: a Boolean, or a number or text that is
// exactly one of them (text also "True" or "False"). Any other number would
// be a truth value only by accident, so it is refused.
template <class Fail> bool StoredBoolean(const host::Variant& value, Fail&& fail) {
    const host::TVarType vt = value.VarType();
    if (vt == host::varBoolean) return value.AsBoolean();
    if (vt == host::varString || vt == host::varOleStr) {
        const std::string text = host::Trim(value.AsString());
        if (host::SameText(text, "True")) return true;
        if (host::SameText(text, "False")) return false;
    }
    double d = 0;
    try {
        d = value.AsDouble();
    } catch (const host::EConvertError&) {
        fail("\"" + value.AsString() + "\" is not a Boolean");
    }
    if (d != 0 && d != 1) fail("the number " + host::FloatToStr(d) + " is not a Boolean (0 or 1)");
    return d == 1;
}

// Writes v into slot in the format of def, every byte of the slot (the dataset
// compares whole records); false with the reason in why.
[[gnu::always_inline]] inline bool ToRowFormat(const TLumraFieldDef* def, const TStoredValue& v, char* slot,
                                               std::string& why) {
    const int32_t size = def->Size();
    switch (def->FieldType()) {
    case ntString:
        if (v.Tag != svText && v.Tag != svBlob) break;
        if (v.Bytes + 1 > static_cast<uint64_t>(size)) {
            why = "text of " + std::to_string(v.Bytes) + " bytes is longer than the declared " +
                  std::to_string(size - 1);
            return false;
        }
        if (v.Bytes > 0 && std::memchr(v.Data, 0, v.Bytes) != nullptr) {
            why = "the text holds a zero byte";
            return false;
        }
        if (v.Bytes > 0) std::memcpy(slot, v.Data, v.Bytes);
        std::memset(slot + v.Bytes, 0, static_cast<size_t>(size) - v.Bytes);
        return true;
    case ntInteger: {
        int64_t i = 0;
        if (v.Tag == svInteger) {
            i = v.Int;
        } else if (v.Tag == svFloat && host::DoubleToInt64Exact(v.Float, i)) {
        } else {
            break;
        }
        if (size == 8) {
            std::memcpy(slot, &i, 8);
            return true;
        }
        if (size == 4 && i >= INT32_MIN && i <= INT32_MAX) {
            const int32_t i32 = static_cast<int32_t>(i);
            std::memcpy(slot, &i32, 4);
            return true;
        }
        why = "the integer " + std::to_string(i) + " does not fit " + std::to_string(size) + " bytes";
        return false;
    }
    case ntFloat:
    case ntCurrency: {
        double d = 0;
        if (v.Tag == svFloat) {
            d = v.Float;
        } else if (v.Tag == svInteger && host::Int64ToDoubleExact(v.Int, d)) {
        } else if (v.Tag == svInteger) {
            why = "the integer " + std::to_string(v.Int) + " has no exact double";
            return false;
        } else {
            break;
        }
        std::memcpy(slot, &d, 8);
        return true;
    }
    case ntBoolean:
        if (v.Tag != svInteger) break;
        if (v.Int != 0 && v.Int != 1) {
            why = "the integer " + std::to_string(v.Int) + " is not a Boolean";
            return false;
        }
        slot[0] = static_cast<char>(v.Int);
        return true;
    case ntDate:
    case ntTime:
    case ntDateTime: {
        if (v.Tag != svText && v.Tag != svFloat && v.Tag != svInteger) break;
        host::TDateTime d = 0;
        // A number is a Julian day, as SQLite's date functions read it.
        const std::string number = v.Tag == svText    ? std::string()
                                   : v.Tag == svFloat ? host::FloatToStr(v.Float)
                                                      : std::to_string(v.Int);
        const std::string_view text =
            v.Tag == svText ? std::string_view(v.Data, v.Bytes) : std::string_view(number);
        bool ok = v.Tag == svText
                      // Text SQLite's functions accept, or the library's own looser
                      // form (one-digit fields), which earlier versions read too.
                      ? ReadDateTimeText(text, d) || host::TryStrToDateTime(text, d)
                      : JulianDayToDateTime(v.Tag == svFloat ? v.Float : static_cast<double>(v.Int), d);
        if (ok && def->FieldType() == ntDate) ok = std::trunc(d) == d;
        if (ok && def->FieldType() == ntTime) ok = d >= 0 && d < 1;
        if (!ok) {
            why = std::string(v.Tag == svText ? "the text \"" : "the Julian day \"") +
                  std::string(text.substr(0, 64)) + "\" is not a " +
                  (def->FieldType() == ntDate   ? "date"
                   : def->FieldType() == ntTime ? "time"
                                                : "date and time");
            return false;
        }
        std::memcpy(slot, &d, 8);
        return true;
    }
    case ntBinary: {
        if (v.Tag != svText && v.Tag != svBlob) break;
        if (v.Bytes + 2 > static_cast<uint64_t>(size)) {
            why = std::to_string(v.Bytes) + " bytes are more than the declared " + std::to_string(size - 2);
            return false;
        }
        const uint16_t n = static_cast<uint16_t>(v.Bytes);
        std::memcpy(slot, &n, 2);
        if (n > 0) std::memcpy(slot + 2, v.Data, n);
        std::memset(slot + 2 + n, 0, static_cast<size_t>(size) - 2 - n);
        return true;
    }
    case ntMemo:
    case ntBlob: {
        const int32_t n = (v.Tag == svText || v.Tag == svBlob || IsDeferred(v.Tag))
                              ? static_cast<int32_t>(std::min<uint64_t>(v.Bytes, INT32_MAX))
                              : 0;
        if (size >= 4) std::memcpy(slot, &n, 4);
        return true;
    }
    default:
        break;
    }
    why = std::string("it holds ") + TagName(v.Tag);
    return false;
}

// A check a driver adds for doubles its engine cannot store (NaN, a
// negative zero): false with the reason in why. Null accepts every double.
using TDoubleCheck = bool (*)(double d, std::string& why);

// Refusal of a value by StoreSlotValue, with the reason.
struct EValueRefused {
    std::string Why;
};

// Writes value into the slot p of fieldType and size; every byte of the slot
// when rowSlot (a row is compared slot by slot), else a host variable up to
// its terminator or its exact size. Leaves the slot as it was and throws
// EValueRefused (or the host's conversion error) when the value does not fit.
// Returns false, writing nothing, for a memo or blob row slot: its value goes
// to the column's blob stream, which only the driver knows.
// Inlined into each driver's value store: storing a host variable's value
// is the path of every execute.
[[gnu::always_inline]] inline bool StoreSlotValue(char* p, int32_t size, TLumraFieldTypes fieldType,
                                                  const host::Variant& value, bool rowSlot,
                                                  TDoubleCheck checkDouble = nullptr) {
    auto fail = [](const std::string& why) { throw EValueRefused{why}; };
    const host::TVarType vt = value.VarType();
    switch (fieldType) {
    case ntString: {
        // 8-bit text is read where it stands; anything else is converted first.
        std::string converted;
        const std::string* text = value.StringRef();
        if (text == nullptr) text = &(converted = value.AsString());
        const std::string& s = *text;
        if (s.find('\0') != std::string::npos) fail("the text holds a zero byte");
        if (static_cast<int64_t>(s.size()) + 1 > size)
            fail("text of " + std::to_string(s.size()) + " bytes is longer than " + std::to_string(size - 1));
        std::memcpy(p, s.data(), s.size());
        // A row's slot is written whole, the terminator and the rest as
        // zeros, since a changed value is found by comparing slots; a host
        // variable is read up to its terminator.
        if (rowSlot)
            std::memset(p + s.size(), 0, static_cast<size_t>(size) - s.size());
        else
            p[s.size()] = '\0';
        return true;
    }
    case ntInteger: {
        int64_t i = 0;
        if (IsIntegral(vt)) {
            i = value.AsInt64();
        } else if (vt == host::varString || vt == host::varOleStr) {
            const std::string s = value.AsString();
            const auto r = std::from_chars(s.data(), s.data() + s.size(), i);
            if (r.ec != std::errc() || r.ptr != s.data() + s.size()) fail("\"" + s + "\" is not an integer");
        } else {
            const double d = value.AsDouble();
            if (!host::DoubleToInt64Exact(d, i))
                fail("the number " + host::FloatToStr(d) + " is not a 64-bit whole number");
        }
        if (size == 4) {
            if (i < INT32_MIN || i > INT32_MAX) fail("the integer " + std::to_string(i) + " needs 64 bits");
            const int32_t i32 = static_cast<int32_t>(i);
            std::memcpy(p, &i32, 4);
        } else {
            std::memcpy(p, &i, 8);
        }
        return true;
    }
    case ntFloat:
    case ntCurrency: {
        double d = 0;
        if (IsIntegral(vt)) {
            const int64_t i = value.AsInt64();
            if (!host::Int64ToDoubleExact(i, d))
                fail("the integer " + std::to_string(i) + " has no exact double");
        } else if (vt == host::varCurrency) {
            // The value travels as a double, which keeps 15 significant
            // digits through its decimal text: an amount with more would come
            // back as another one.
            const host::Currency c = value.AsCurrency();
            if (CurrencyDigits(c) > 15)
                fail("the amount " + c.ToString() +
                     " has more than 15 significant digits, which a double does not keep exactly");
            d = c.ToDouble();
        } else {
            d = value.AsDouble();
        }
        if (std::string why; checkDouble != nullptr && !checkDouble(d, why)) fail(why);
        std::memcpy(p, &d, 8);
        return true;
    }
    case ntDate:
    case ntTime:
    case ntDateTime: {
        const double d = value.AsDateTime();
        if (fieldType == ntDate && std::trunc(d) != d) fail("the value holds a time of day");
        if (fieldType == ntTime && !(d >= 0 && d < 1)) fail("the value holds a date");
        host::DateTimeToTimeStamp(d); // raises for values outside the years 1..9999
        std::memcpy(p, &d, 8);
        return true;
    }
    case ntBoolean:
        p[0] = StoredBoolean(value, fail) ? 1 : 0;
        return true;
    case ntBinary: {
        const std::string bytes = VariantBytes(value);
        if (size == 0 && bytes.empty() && !rowSlot) return true; // an empty byte array as host variable
        if (static_cast<int64_t>(bytes.size()) + 2 > size)
            fail(std::to_string(bytes.size()) + " bytes are more than " +
                 std::to_string(std::max(size - 2, 0)));
        const uint16_t n = static_cast<uint16_t>(bytes.size());
        std::memset(p, 0, static_cast<size_t>(size));
        std::memcpy(p, &n, 2);
        std::memcpy(p + 2, bytes.data(), bytes.size());
        return true;
    }
    case ntMemo:
    case ntBlob: {
        if (rowSlot) return false;
        const std::string bytes = VariantBytes(value);
        // A host variable sized to its value.
        if (static_cast<int64_t>(bytes.size()) != size)
            fail(std::to_string(bytes.size()) + " bytes do not match the variable's " + std::to_string(size));
        std::memcpy(p, bytes.data(), bytes.size());
        return true;
    }
    case ntUnknown:
        if (size < UnknownVariableSize) fail("the variable is too small");
        if (!value.IsNull() && !value.IsEmpty() && !IsIntegral(vt))
            fail("a value of type " + host::VarTypeAsText(vt) + " cannot be bound");
        std::memset(p, 0, static_cast<size_t>(size));
        if (value.IsNull() || value.IsEmpty()) return true;
        p[0] = 1;
        {
            const int64_t i = value.AsInt64();
            std::memcpy(p + 1, &i, 8);
        }
        return true;
    default:
        fail("the column's type takes no values");
    }
    return true;
}

// The Variant of a slot of fieldType (memo and blob slots of host variables
// hold the bytes themselves).
// Inlined into each driver's InternalGetValue, which every field read by
// column reaches.
[[gnu::always_inline]] inline void SlotToVariant(TLumraFieldTypes fieldType, const char* p, int32_t size,
                                                 host::Variant& value) {
    std::string text;
    const TStoredValue v = SlotValue(fieldType, p, size, text);
    switch (fieldType) {
    case ntString:
    case ntMemo:
        value = std::string(v.Data, v.Bytes);
        break;
    case ntInteger:
        if (size == 4)
            value = host::Variant(static_cast<int32_t>(v.Int));
        else
            value = host::Variant(v.Int);
        break;
    case ntFloat:
    case ntCurrency:
        value = host::Variant(v.Float);
        break;
    case ntDate:
    case ntTime:
    case ntDateTime: {
        double d = 0;
        std::memcpy(&d, p, 8);
        value = host::Variant::FromDate(d);
        break;
    }
    case ntBoolean:
        value = host::Variant(v.Int != 0);
        break;
    case ntBinary:
    case ntBlob:
        value = BytesVariant(v.Data, v.Bytes);
        break;
    case ntUnknown:
        if (v.Tag == svInteger)
            value = host::Variant(v.Int);
        else
            value = host::Variant::Null();
        break;
    default:
        break;
    }
}

// The Variant of a stored memo or blob value. dynamic: the column has no
// type of its own, so the value keeps its stored kind (an integer stays an
// integer); else a memo gives text and a blob bytes whatever was stored.
void StoredToVariant(const TStoredValue& v, TLumraFieldTypes fieldType, bool dynamic, host::Variant& value);

// A stored value as bytes: text and bytes in place, a number (stored where
// the column has no type of its own) rendered into scratch.
void StoredBytes(const TStoredValue& value, const char*& data, int64_t& size, std::string& scratch);

} // namespace lmrdrv
