// The shared row format: reading engine text forms and converting values
// between Variants, stored values and row slots.
#include "drivers/common/RowFormat.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "host/Exceptions.h"

namespace lmrdrv {

const char* TagName(uint8_t tag) {
    switch (tag) {
    case svInteger:
        return "an integer";
    case svFloat:
        return "a real";
    case svText:
        return "text";
    case svBlob:
        return "a blob";
    default:
        return "null";
    }
}

// A Julian day number (what julianday() writes) as a date-time, to the millisecond.
bool JulianDayToDateTime(double jd, host::TDateTime& value) {
    if (!(jd >= 1721425.5 && jd < 5373484.5)) return false; // 0001-01-01 .. 9999-12-31
    const int64_t total = std::llround((jd - 1721425.5) * host::MSecsPerDay) + host::MSecsPerDay;
    const int64_t day = total / host::MSecsPerDay;
    if (day > 3652059) return false;
    value = host::TimeStampToDateTime(
        {static_cast<int32_t>(total % host::MSecsPerDay), static_cast<int32_t>(day)});
    return true;
}

// Reads a date, time or date-time in the text forms SQLite's date and time
// functions accept, converting as they do: "YYYY-MM-DD", then optionally
// blanks or a "T" and "HH:MM", ":SS" and a fraction of any length (rounded to
// the millisecond), then optionally "Z" or an offset "+HH:MM" / "-HH:MM",
// which is taken off to give UTC; a time alone (on the zero day); or a
// Julian day number.
bool ReadDateTimeText(std::string_view text, host::TDateTime& value) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    size_t i = 0;
    auto digits = [&](size_t count, int& out) {
        if (i + count > text.size()) return false;
        out = 0;
        for (size_t k = 0; k < count; ++k) {
            const char c = text[i + k];
            if (c < '0' || c > '9') return false;
            out = out * 10 + (c - '0');
        }
        i += count;
        return true;
    };
    auto skip = [&](char c) {
        if (i < text.size() && text[i] == c) {
            ++i;
            return true;
        }
        return false;
    };
    int64_t day = 0; // day number, 1 = 0001-01-01
    int64_t ms = 0;
    int y = 0, mo = 0, d = 0;
    const size_t start = i;
    if (digits(4, y) && skip('-') && digits(2, mo) && skip('-') && digits(2, d)) {
        try {
            day = static_cast<int64_t>(host::EncodeDate(y, mo, d)) + host::DateDelta;
        } catch (const host::EConvertError&) {
            return false;
        }
        if (i < text.size()) {
            if (!skip('T'))
                while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
                    ++i;
        }
    } else {
        i = start;
        // A Julian day number (noon-based; day 0 of TDateTime is 2415018.5).
        double jd = 0;
        const auto r = std::from_chars(text.data(), text.data() + text.size(), jd);
        if (r.ec == std::errc() && r.ptr == text.data() + text.size() &&
            text.find(':') == std::string_view::npos)
            return JulianDayToDateTime(jd, value);
        day = host::DateDelta;
    }
    if (i < text.size()) {
        int h = 0, mi = 0, sec = 0;
        if (!digits(2, h) || !skip(':') || !digits(2, mi)) return false;
        int64_t fracMs = 0;
        if (skip(':')) {
            if (!digits(2, sec)) return false;
            if (skip('.')) {
                // Any number of digits, rounded to the millisecond.
                double scale = 100, frac = 0;
                size_t n = 0;
                while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
                    frac += (text[i] - '0') * scale;
                    scale /= 10;
                    ++i;
                    ++n;
                }
                if (n == 0) return false;
                fracMs = std::llround(frac);
            }
        }
        if (h > 23 || mi > 59 || sec > 59) return false;
        ms = ((h * 60 + mi) * 60 + sec) * int64_t{1000} + fracMs;
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        if (skip('Z') || skip('z')) {
        } else if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            const int sign = text[i] == '-' ? -1 : 1;
            ++i;
            int oh = 0, om = 0;
            if (!digits(2, oh) || !skip(':') || !digits(2, om) || oh > 14 || om > 59) return false;
            // The local time minus its offset is UTC.
            ms -= sign * (oh * 60 + om) * int64_t{60000};
        }
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
    }
    if (i != text.size()) return false;
    int64_t total = day * host::MSecsPerDay + ms;
    day = total / host::MSecsPerDay;
    ms = total % host::MSecsPerDay;
    if (total < host::MSecsPerDay || day > 3652059) return false;
    value = host::TimeStampToDateTime({static_cast<int32_t>(ms), static_cast<int32_t>(day)});
    return true;
}

TStoredValue OtherSlotValue(TLumraFieldTypes type, const char* p, int32_t size, std::string& text) {
    TStoredValue v;
    switch (type) {
    case ntDate:
    case ntTime:
    case ntDateTime: {
        double d = 0;
        std::memcpy(&d, p, 8);
        // Each type in its one form, the one SQLite's date(), time() and
        // datetime() write: a date-time keeps its time at midnight and its
        // date on the zero day.
        text = type == ntDate   ? host::DateToStr(d)
               : type == ntTime ? host::TimeToStr(d)
                                : host::DateToStr(d) + ' ' + host::TimeToStr(d);
        v.Tag = svText;
        v.Data = text.data();
        v.Bytes = text.size();
        break;
    }
    case ntBoolean:
        v.Tag = svInteger;
        v.Int = p[0] != 0 ? 1 : 0;
        break;
    case ntBinary: {
        uint16_t n = 0;
        if (size < 2) { // a host variable of an empty byte array
            v.Tag = svBlob;
            v.Data = p;
            break;
        }
        std::memcpy(&n, p, 2);
        v.Tag = svBlob;
        v.Data = p + 2;
        v.Bytes = std::min<uint64_t>(n, static_cast<uint64_t>(std::max(size - 2, 0)));
        break;
    }
    case ntBlob:
        v.Tag = svBlob;
        v.Data = p;
        v.Bytes = static_cast<uint64_t>(size);
        break;
    default:
        break;
    }
    return v;
}

bool SameValue(const TStoredValue& a, const TStoredValue& b) noexcept {
    if (a.Tag != b.Tag) return false;
    switch (a.Tag) {
    case svInteger:
        return a.Int == b.Int;
    case svFloat:
        return a.Float == b.Float || (std::isnan(a.Float) && std::isnan(b.Float));
    case svText:
    case svBlob:
        return a.Bytes == b.Bytes && (a.Bytes == 0 || std::memcmp(a.Data, b.Data, a.Bytes) == 0);
    default:
        return true;
    }
}

host::Variant BytesVariant(const char* data, uint64_t n) {
    host::Variant result = host::VarArrayCreate(0, static_cast<int32_t>(n) - 1, host::varByte);
    if (n > 0) {
        void* p = host::VarArrayLock(result);
        std::memcpy(p, data, n);
        host::VarArrayUnlock(result);
    }
    return result;
}

// The bytes of a byte-array or text Variant.
std::string VariantBytes(const host::Variant& value) {
    if (value.VarType() == (host::varArray | host::varByte)) {
        host::Variant copy = value;
        const int32_t n = host::VarArrayHighBound(copy) - host::VarArrayLowBound(copy) + 1;
        std::string bytes;
        if (n > 0) {
            bytes.assign(static_cast<const char*>(host::VarArrayLock(copy)), static_cast<size_t>(n));
            host::VarArrayUnlock(copy);
        }
        return bytes;
    }
    return value.AsString();
}

// Significant digits of an amount's exact decimal form.
int CurrencyDigits(host::Currency c) noexcept {
    uint64_t m = c.Value < 0 ? uint64_t{0} - static_cast<uint64_t>(c.Value) : static_cast<uint64_t>(c.Value);
    while (m != 0 && m % 10 == 0)
        m /= 10;
    int digits = 0;
    for (; m != 0; m /= 10)
        ++digits;
    return digits;
}

void StoredToVariant(const TStoredValue& v, TLumraFieldTypes fieldType, bool dynamic, host::Variant& value) {
    switch (v.Tag) {
    case svInteger:
        if (dynamic)
            value = host::Variant(v.Int);
        else
            value = std::to_string(v.Int);
        break;
    case svFloat:
        if (dynamic) {
            value = host::Variant(v.Float);
        } else {
            char text[32];
            std::snprintf(text, sizeof text, "%.17g", v.Float);
            value = std::string(text);
        }
        break;
    case svText:
        if (fieldType == ntBlob && !dynamic)
            value = BytesVariant(v.Data, v.Bytes);
        else
            value = std::string(v.Data, v.Bytes);
        break;
    case svBlob:
        if (fieldType == ntMemo && !dynamic)
            value = std::string(v.Data, v.Bytes);
        else
            value = BytesVariant(v.Data, v.Bytes);
        break;
    default:
        break;
    }
}

void StoredBytes(const TStoredValue& value, const char*& data, int64_t& size, std::string& scratch) {
    data = value.Tag == svText || value.Tag == svBlob ? value.Data : nullptr;
    size = data != nullptr ? static_cast<int64_t>(value.Bytes) : 0;
    if (value.Tag == svInteger || value.Tag == svFloat) {
        if (value.Tag == svInteger) {
            scratch = std::to_string(value.Int);
        } else {
            char text[32];
            std::snprintf(text, sizeof text, "%.17g", value.Float);
            scratch = text;
        }
        data = scratch.data();
        size = static_cast<int64_t>(scratch.size());
    }
}

} // namespace lmrdrv
