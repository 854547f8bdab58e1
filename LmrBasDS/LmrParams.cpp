// Parameter values: typed setters and getters over the stored Variant, the
// text and binary forms, copying between parameters, fields, strings and
// bitmaps, and the collection's lookups and binding values.
#include "LmrBasDS/LmrParams.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

#include "LmrBase/LmrErrors.h"
#include "host/DateTime.h"
#include "host/Exceptions.h"
#include "host/Fields.h"
#include "host/Graphics.h"
#include "host/Streams.h"
#include "host/Strings.h"
#include "host/SysUtils.h"

using host::Variant;

namespace {

// Values in the binary layout are little-endian whatever the machine is.
template <class T> void PutLE(void* buffer, T value) {
    static_assert(std::is_integral_v<T>);
    auto* p = static_cast<uint8_t*>(buffer);
    using U = std::make_unsigned_t<T>;
    // Shifting the unsigned copy keeps negative values from sign-extending: 0x01020304 goes out as
    // the bytes 04 03 02 01, lowest first.
    const U u = static_cast<U>(value);
    for (size_t i = 0; i < sizeof(T); ++i)
        p[i] = static_cast<uint8_t>(u >> (8 * i));
}

// Reassembles the bytes lowest first into the unsigned type, then casts back, so the bytes FF FF
// FF FF read as int32 give -1.
template <class T> T GetLE(const void* buffer) {
    static_assert(std::is_integral_v<T>);
    const auto* p = static_cast<const uint8_t*>(buffer);
    using U = std::make_unsigned_t<T>;
    U u = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        u |= static_cast<U>(static_cast<U>(p[i]) << (8 * i));
    return static_cast<T>(u);
}

// Copies the double's bit pattern into an integer, so it is written in the same little-endian byte
// order as the integers.
void PutDouble(void* buffer, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    PutLE<uint64_t>(buffer, bits);
}

double GetDouble(const void* buffer) {
    const uint64_t bits = GetLE<uint64_t>(buffer);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Text types carry a terminating zero in the binary layout.
bool IsTextType(TLumraFieldTypes type) {
    return type == ntString || type == ntMemo;
}
bool IsBinaryType(TLumraFieldTypes type) {
    return type == ntBinary || type == ntBlob;
}
bool IsDateType(TLumraFieldTypes type) {
    return type == ntDate || type == ntTime || type == ntDateTime;
}

// Lengths in the binary layout are int32, so any larger size raises ERangeError instead of being
// truncated; GetDataSize and GetData both pass through here.
int32_t CheckedLength(size_t length) {
    if (length > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw host::ERangeError("Parameter value is too large for its binary form");
    return static_cast<int32_t>(length);
}

} // namespace

// ---- TLumraParam ---------------------------------------------------------------

TLumraParam::TLumraParam(TLumraParams* collection, const std::string& name) {
    // Registering first lets StoreName below mark the collection's name lookup stale; AddParam
    // takes ownership, so the collection deletes this parameter in its Clear.
    if (collection != nullptr) collection->AddParam(this);
    StoreName(name);
    // SetDataType stores integer 0 and ntUnknown; IsNull and Bound keep their initial false.
    SetDataType(ntUnknown);
}

TLumraParam::~TLumraParam() {
    // RemoveParam releases the collection's owning pointer before this object goes, so the list
    // never deletes it a second time; Clear relies on this to shrink the list.
    if (FParamCollection != nullptr) FParamCollection->RemoveParam(this);
}

void TLumraParam::StoreName(const std::string& value) {
    FName = value;
    // A rename invalidates the collection's cached lookups; Resolve rebuilds them on the next
    // lookup.
    if (FParamCollection != nullptr) FParamCollection->NamesChanged();
}

void TLumraParam::MarkValue() noexcept {
    FBound = true;
    FIsNull = false;
}

#if LMR_HOST_GENERATION != 3
void TLumraParam::InitValue() {
    MarkValue();
}
#endif

void TLumraParam::AssignTo(host::TPersistent* dest) {
    if (auto* field = dynamic_cast<host::TField*>(dest)) {
        // The stored value goes across unconverted, not GetAsVariant, so binary parameters reach
        // the field as 8-bit strings rather than byte arrays.
        field->SetValue(FData);
        return;
    }
    host::TPersistent::AssignTo(dest);
}

void TLumraParam::Assign(host::TPersistent* source) {
    if (auto* param = dynamic_cast<TLumraParam*>(source)) {
        AssignParam(param);
    } else if (auto* field = dynamic_cast<host::TField*>(source)) {
        AssignField(field);
    } else if (auto* strings = dynamic_cast<host::TStrings*>(source)) {
        SetAsMemo(strings->Text());
    } else if (auto* bitmap = dynamic_cast<host::TBitmap*>(source)) {
        // The bitmap is written to a memory stream, and LoadFromStream takes its bytes from
        // position 0 as the blob.
        host::TMemoryStream stream;
        bitmap->SaveToStream(stream);
        LoadFromStream(stream, ntBlob);
    } else if (auto* picture = dynamic_cast<host::TPicture*>(source);
               picture != nullptr && dynamic_cast<host::TBitmap*>(picture->Graphic()) != nullptr) {
        // Recursing with the bitmap itself lands in the TBitmap branch above.
        Assign(picture->Graphic());
    } else {
        host::TPersistent::Assign(source);
    }
}

void TLumraParam::AssignParam(const TLumraParam* param) {
    // Copying onto itself would lose the value to SetDataType below.
    if (param == nullptr || param == this) return;
    // SetDataType also discards the old value, so the copy below starts from integer 0.
    SetDataType(param->FDataType);
    if (param->FIsNull) {
        // Clear keeps the DataType just copied, so a null source still passes its type across.
        Clear();
    } else {
        MarkValue();
        FData = param->FData;
    }
    // Copied after MarkValue or Clear, so the source's flag wins even when it is false.
    FBound = param->FBound;
    StoreName(param->FName);
    FAlias = param->FAlias;
    // A direction already set on this parameter survives; only an unset one is taken over.
    if (FParamType == nptUnknown) FParamType = param->FParamType;
}

void TLumraParam::AssignField(host::TField* field) {
    if (field == nullptr) return;
    StoreName(field->FieldName());
    // Alias follows the field name too, so ParamByAlias finds parameters made from fields.
    FAlias = field->FieldName();
    AssignFieldValue(field, field->Value());
}

void TLumraParam::AssignFieldValue(host::TField* field, const Variant& value) {
    if (field == nullptr) return;
    if (field->IsNull()) {
        Clear();
    } else {
        MarkValue();
        SetAsVariant(value);
    }
    // Set on both branches because Clear leaves Bound as it was, so a null field value still
    // counts as bound.
    FBound = true;
}

void TLumraParam::Clear() {
    FIsNull = true;
    // Integer 0 is what SetDataType stores too, so a cleared parameter and a fresh one hold the
    // same Variant.
    FData = Variant(int32_t{0});
}

bool TLumraParam::IsEqual(const TLumraParam* other) const {
    if (other == nullptr) return false;
    // Two null parameters have no value to compare: what is left in the
    // stored value differs by road (SetAsVariant(Null) keeps Null, Clear and
    // so every copy of a null parameter leave integer 0), and comparing it
    // would make a copied collection differ from its source.
    const bool sameValue =
        (FIsNull && other->FIsNull) || (FData.VarType() == other->FData.VarType() &&
                                        host::VarCompareValue(FData, other->FData) == host::vrEqual);
    // Name and Alias compare case-sensitively here, unlike the collection's lookups; the VarType
    // test above also makes a smallint 1 differ from an integer 1.
    return sameValue && FName == other->FName && FAlias == other->FAlias && FDataType == other->FDataType &&
           FIsNull == other->FIsNull && FBound == other->FBound && FParamType == other->FParamType;
}

void TLumraParam::SetDataType(TLumraFieldTypes value) {
    // Reset first, so a value of the old type never sits under the new DataType, such as a string
    // under ntInteger.
    FData = Variant(int32_t{0});
    FDataType = value;
}

void TLumraParam::LoadFromFile(const std::string& fileName, TLumraFieldTypes dataType) {
    // The stream lives only for this call and is closed when it leaves scope; a failure to open
    // raises before LoadFromStream changes anything.
    host::TFileStream stream(fileName, host::fmOpenRead);
    LoadFromStream(stream, dataType);
}

void TLumraParam::LoadFromStream(host::TStream& stream, TLumraFieldTypes dataType) {
    MarkValue();
    // DataType is set without SetDataType, so the old value stays until the assignment below; a
    // read error partway leaves it there with IsNull already false.
    FDataType = dataType;
    stream.SetPosition(0);
    const int64_t size = stream.Size();
    // Lengths in the binary layout are int32, so larger streams are refused before any buffer is
    // allocated.
    if (size > static_cast<int64_t>(std::numeric_limits<int32_t>::max()))
        throw host::EReadError("Stream read error");
    std::string bytes(static_cast<size_t>(size), '\0');
    // An empty stream skips ReadBuffer and stores an empty string.
    if (size > 0) stream.ReadBuffer(bytes.data(), static_cast<int32_t>(size));
    FData = Variant(std::move(bytes));
}

int32_t TLumraParam::GetDataSize() const {
    switch (FDataType) {
    case ntString:
    case ntMemo:
        // The extra byte is the terminating zero: "abc" gives 4, while the same bytes as ntBinary
        // give 3.
        return CheckedLength(FData.AsString().size() + 1);
    case ntInteger:
        return 4;
    case ntFloat:
    case ntCurrency:
        return 8;
    case ntDate:
    case ntTime:
        return 4;
    case ntDateTime:
        return 8;
    case ntBoolean:
        return 2;
    case ntBinary:
    case ntBlob:
        return CheckedLength(FData.AsString().size());
    default:
        return 0;
    }
}

void TLumraParam::GetData(void* buffer) const {
    switch (FDataType) {
    case ntString:
    case ntMemo:
    case ntBinary:
    case ntBlob: {
        const std::string text = FData.AsString();
        // Called only to raise ERangeError before anything is written; the result is not needed.
        CheckedLength(text.size() + 1);
        // An empty binary value has size 0, and its caller may pass no buffer at all.
        if (!text.empty()) std::memcpy(buffer, text.data(), text.size());
        // Binary types stop after the bytes, matching GetDataSize, which counts no terminator for
        // them.
        if (IsTextType(FDataType)) static_cast<char*>(buffer)[text.size()] = '\0';
        break;
    }
    case ntInteger:
        PutLE<int32_t>(buffer, FData.AsInteger());
        break;
    case ntFloat:
    case ntCurrency:
        PutDouble(buffer, FData.AsDouble());
        break;
    case ntDate:
    case ntTime:
    case ntDateTime: {
        // GetAsDateTime gives 0.0 for a null parameter, so a null date still writes the time stamp
        // of 0.0.
        const host::TTimeStamp stamp = host::DateTimeToTimeStamp(GetAsDateTime());
        // For 1899-12-30 00:00 the stamp holds Date 693594 and Time 0; ntDateTime writes 693594 *
        // 86,400,000 as a double.
        if (FDataType == ntDate)
            PutLE<int32_t>(buffer, stamp.Date);
        else if (FDataType == ntTime)
            PutLE<int32_t>(buffer, stamp.Time);
        else
            PutDouble(buffer, static_cast<double>(host::TimeStampToMSecs(stamp)));
        break;
    }
    case ntBoolean:
        PutLE<uint16_t>(buffer, FData.AsBoolean() ? 1 : 0);
        break;
    default:
        break;
    }
}

void TLumraParam::SetData(const void* buffer) {
    switch (FDataType) {
    case ntString:
        // Reads up to the first zero byte, so the buffer must contain one.
        SetAsString(std::string(static_cast<const char*>(buffer)));
        break;
    case ntMemo:
        SetAsMemo(std::string(static_cast<const char*>(buffer)));
        break;
    case ntInteger:
        SetAsInteger(GetLE<int32_t>(buffer));
        break;
    case ntFloat:
        SetAsFloat(GetDouble(buffer));
        break;
    case ntCurrency:
        SetAsCurrency(GetDouble(buffer));
        break;
    case ntDate:
        // A time stamp with Time 0 and the day number read, so the date comes back at midnight.
        SetAsDate(host::TimeStampToDateTime({0, GetLE<int32_t>(buffer)}));
        break;
    case ntTime:
        // The milliseconds read, placed on day DateDelta, so only the time of day carries over.
        SetAsTime(host::TimeStampToDateTime({GetLE<int32_t>(buffer), host::DateDelta}));
        break;
    case ntDateTime: {
        const double msecs = GetDouble(buffer);
        // llround of a non-finite or huge value is undefined; such bytes are
        // not a date-time of the layout.
        if (!std::isfinite(msecs) || std::fabs(msecs) > 9.0e15)
            throw host::EConvertError("Invalid date-time value in parameter data");
        SetAsDateTime(host::TimeStampToDateTime(host::MSecsToTimeStamp(std::llround(msecs))));
        break;
    }
    case ntBoolean:
        SetAsBoolean(GetLE<uint16_t>(buffer) != 0);
        break;
    default:
        // ntUnknown becomes ntString through SetText, while binary types keep their type and hold
        // an empty string.
        SetText(std::string());
        break;
    }
}

void TLumraParam::SetDataBounded(const void* buffer, int32_t size) {
    // Checked before size is used as an unsigned length below.
    if (size < 0) throw host::ERangeError("Negative parameter data size");
    const char* bytes = static_cast<const char*>(buffer);
    if (IsTextType(FDataType)) {
        const char* end = static_cast<const char*>(std::memchr(bytes, 0, static_cast<size_t>(size)));
        // Stops at the first zero byte within the bound, or keeps all size bytes: the bytes a, b,
        // 0, c, d with size 5 give "ab".
        std::string text(bytes, end ? static_cast<size_t>(end - bytes) : static_cast<size_t>(size));
        if (FDataType == ntString)
            SetAsString(text);
        else
            SetAsMemo(text);
        return;
    }
    if (IsBinaryType(FDataType)) {
        // ntBinary ends up as ntBlob here, because SetBlobData goes through SetAsBlob.
        SetBlobData(buffer, size);
        return;
    }
    int32_t needed = 0;
    switch (FDataType) {
    case ntInteger:
    case ntDate:
    case ntTime:
        needed = 4;
        break;
    case ntFloat:
    case ntCurrency:
    case ntDateTime:
        needed = 8;
        break;
    case ntBoolean:
        needed = 2;
        break;
    default:
        break;
    }
    // ntUnknown needs 0 bytes and reaches SetData's empty-text branch; a buffer shorter than a
    // fixed-size type raises before SetData reads it.
    if (size < needed) throw host::EReadError("Stream read error");
    SetData(buffer);
}

void TLumraParam::SetBlobData(const void* buffer, int32_t size) {
    if (size < 0) throw host::ERangeError("Negative parameter data size");
    SetAsBlob(std::string(static_cast<const char*>(buffer), static_cast<size_t>(size)));
}

void TLumraParam::SetText(const std::string& value) {
    MarkValue();
    // Text on an untyped parameter makes it a string parameter; SetDataType resets the stored
    // value first.
    if (FDataType == ntUnknown) SetDataType(ntString);
    FData = Variant(value);
    try {
        switch (FDataType) {
        case ntInteger:
            FData = Variant(FData.AsInteger());
            break;
        case ntFloat:
        case ntCurrency:
            FData = Variant(FData.AsDouble());
            break;
        case ntDate:
        case ntTime:
        case ntDateTime:
            // FromDate keeps the converted value tagged as a date, which GetAsString turns back
            // into date text.
            FData = Variant::FromDate(FData.AsDateTime());
            break;
        case ntBoolean:
            // The catalogue's words are what GetAsString shows; they may be
            // translated, so they are read back before the Variant's own words.
            if (host::AnsiSameText(value, host::LoadResString(LUMRA_TXT_TRUE)))
                FData = Variant(true);
            else if (host::AnsiSameText(value, host::LoadResString(LUMRA_TXT_FALSE)))
                FData = Variant(false);
            else
                FData = Variant(FData.AsBoolean());
            break;
        default:
            break;
        }
    } catch (...) {
        // A failed conversion leaves integer 0 with IsNull still false and DataType unchanged:
        // "12x" on an ntInteger parameter stores 0.
        FData = Variant(int32_t{0});
    }
}

std::string TLumraParam::GetAsString() const {
    // A null parameter shows as empty text, whatever the stored value holds.
    if (FIsNull) return std::string();
    if (IsDateType(FDataType)) {
        try {
            // Going through a double lets stored strings and numbers alike come back as date text.
            return Variant::FromDate(FData.AsDouble()).AsString();
        } catch (...) {
            return std::string();
        }
    }
    // These are the same catalogue words SetText recognizes, so the Boolean text form reads back.
    if (FDataType == ntBoolean)
        return host::LoadResString(FData.AsBoolean() ? LUMRA_TXT_TRUE : LUMRA_TXT_FALSE);
    return FData.AsString();
}

void TLumraParam::SetAsVariant(const Variant& value) {
    // Marks the value present first; the fallback branch below undoes that with Clear.
    MarkValue();
    switch (value.VarType()) {
    // Byte, shortint and word values fit an integer as well as smallints do;
    // treating them as "no value" would turn real values into nulls.
    case host::varSmallint:
    case host::varInteger:
    case host::varByte:
    case host::varShortInt:
    case host::varWord:
        FDataType = ntInteger;
        break;
    // Wider integers are integers when they fit, otherwise kept as numbers.
    case host::varLongWord:
    case host::varInt64: {
        // A longword of 4,000,000,000 is out of int32 range and so becomes ntFloat, while the
        // stored value stays the longword.
        const int64_t v = value.AsInt64();
        FDataType = (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max())
                        ? ntInteger
                        : ntFloat;
        break;
    }
    case host::varSingle:
    case host::varDouble:
        FDataType = ntFloat;
        break;
    case host::varCurrency:
        FDataType = ntCurrency;
        break;
    case host::varDate:
        FDataType = ntDateTime;
        break;
    case host::varOleStr:
    case host::varString:
        FDataType = ntString;
        break;
    case host::varBoolean:
        FDataType = ntBoolean;
        break;
    default:
        // Clear sets IsNull and SetDataType makes the type ntUnknown; the assignment below still
        // stores value itself, so a Null argument is kept as Null.
        Clear();
        SetDataType(ntUnknown);
        break;
    }
    FData = value;
}

Variant TLumraParam::GetAsVariant() const {
    // Binary types hand out byte arrays instead of the 8-bit string they store.
    if (IsBinaryType(FDataType)) return GetAsByteArray();
    return FData;
}

Variant TLumraParam::GetAsByteArray() const {
    const std::string bytes = FData.AsString();
    if (bytes.empty()) return Variant::Null();
    // Bounds are inclusive: three bytes make an array 0 .. 2.
    Variant result = host::VarArrayCreate(0, CheckedLength(bytes.size()) - 1, host::varByte);
    std::memcpy(host::VarArrayLock(result), bytes.data(), bytes.size());
    // The lock brackets the copy into the array's data and is released before the array is
    // returned.
    host::VarArrayUnlock(result);
    return result;
}

int32_t TLumraParam::GetAsInteger() const {
    return FData.AsInteger();
}

void TLumraParam::SetAsInteger(int32_t value) {
    MarkValue();
    FDataType = ntInteger;
    FData = Variant(value);
}

double TLumraParam::GetAsFloat() const {
    return FData.AsDouble();
}

void TLumraParam::SetAsFloat(double value) {
    MarkValue();
    FDataType = ntFloat;
    FData = Variant(value);
}

void TLumraParam::SetAsCurrency(double value) {
    // Stored as a double exactly as for ntFloat; only DataType differs, and GetData writes both as
    // eight-byte doubles.
    SetAsFloat(value);
    FDataType = ntCurrency;
}

host::TDateTime TLumraParam::GetAsDateTime() const {
    // Returns 0.0 without converting what is stored, which may be Null after SetAsVariant.
    if (FIsNull) return 0.0;
    return FData.AsDateTime();
}

void TLumraParam::SetAsDate(host::TDateTime value) {
    MarkValue();
    FDataType = ntDate;
    host::TTimeStamp stamp = host::DateTimeToTimeStamp(value);
    // Dropping the milliseconds of the time stamp leaves the date at midnight.
    stamp.Time = 0;
    FData = Variant::FromDate(host::TimeStampToDateTime(stamp));
}

void TLumraParam::SetAsTime(host::TDateTime value) {
    MarkValue();
    FDataType = ntTime;
    host::TTimeStamp stamp = host::DateTimeToTimeStamp(value);
    // Moving the stamp onto day DateDelta keeps only the time of day.
    stamp.Date = host::DateDelta;
    FData = Variant::FromDate(host::TimeStampToDateTime(stamp));
}

void TLumraParam::SetAsDateTime(host::TDateTime value) {
    MarkValue();
    FDataType = ntDateTime;
    FData = Variant::FromDate(value);
}

bool TLumraParam::GetAsBoolean() const {
    return FData.AsBoolean();
}

void TLumraParam::SetAsBoolean(bool value) {
    MarkValue();
    FDataType = ntBoolean;
    FData = Variant(value);
}

std::string TLumraParam::GetAsMemo() const {
    return FData.AsString();
}

void TLumraParam::SetAsMemo(const std::string& value) {
    MarkValue();
    FDataType = ntMemo;
    FData = Variant(value);
}

void TLumraParam::SetAsString(const std::string& value) {
    MarkValue();
    FDataType = ntString;
    FData = Variant(value);
}

void TLumraParam::SetAsBinary(const std::string& value) {
    MarkValue();
    // Unlike SetAsString, this goes through SetDataType, which discards the old value before the
    // new one is stored.
    SetDataType(ntBinary);
    FData = Variant(value);
}

void TLumraParam::SetAsBlob(const std::string& value) {
    MarkValue();
    SetDataType(ntBlob);
    FData = Variant(value);
}

// ---- TLumraParams --------------------------------------------------------------

TLumraParams::TLumraParams(host::TComponent* owner) : FOwner(owner) {}

TLumraParams::~TLumraParams() {
    // Deleting each parameter also takes it out of FItems through its destructor.
    Clear();
}

void TLumraParams::AssignTo(host::TPersistent* dest) {
    if (auto* params = dynamic_cast<TLumraParams*>(dest)) {
        params->Assign(this);
        return;
    }
    host::TPersistent::AssignTo(dest);
}

void TLumraParams::Assign(host::TPersistent* source) {
    if (auto* params = dynamic_cast<TLumraParams*>(source)) {
        // Clearing first would leave nothing to copy.
        if (params == this) return;
        Clear();
        for (int32_t i = 0; i < params->Count(); ++i)
            (new TLumraParam(this, std::string()))->Assign(params->GetParam(static_cast<uint16_t>(i)));
        return;
    }
    if (auto* hostParams = dynamic_cast<host::TParams*>(source)) {
        Clear();
        for (int32_t i = 0; i < hostParams->Count(); ++i) {
            const host::TParam* hostParam = hostParams->Items(i);
            auto* param = new TLumraParam(this, hostParam->Name());
            param->FAlias = hostParam->Name();
            // Mapped by name because the two enums order output and input/output differently.
            param->FParamType = LmrParamTypeFromHost(hostParam->ParamType());
            // SetAsVariant picks the DataType from the host value's Variant type; an unsupported
            // type leaves the parameter null and ntUnknown.
            param->SetAsVariant(hostParam->Value());
        }
        return;
    }
    host::TPersistent::Assign(source);
}

host::TPersistent* TLumraParams::GetOwner() {
    return FOwner;
}

void TLumraParams::AssignValues(const TLumraParams* source) {
    if (source == nullptr) return;
    for (int32_t i = 0; i < Count(); ++i) {
        // Own positions go through GetParam, so namesakes resolve to the first of them and receive
        // the same value again.
        TLumraParam* own = GetParam(static_cast<uint16_t>(i));
        for (int32_t j = 0; j < source->Count(); ++j) {
            const TLumraParam* candidate = source->GetParam(static_cast<uint16_t>(j));
            if (candidate->Name() == own->Name()) {
                own->AssignParam(candidate);
                break;
            }
        }
    }
}

void TLumraParams::AddParam(TLumraParam* param) {
    // A parameter that already belongs here is ignored, so no position is duplicated.
    if (param == nullptr || param->FParamCollection == this) return;
    // Two collections owning one parameter would delete it twice.
    if (param->FParamCollection != nullptr) param->FParamCollection->RemoveParam(param);
    FItems.emplace_back(param);
    // Set after RemoveParam on the old collection, which resets the back reference to null.
    param->FParamCollection = this;
    NamesChanged();
}

void TLumraParams::RemoveParam(TLumraParam* param) {
    // Searched from the end, where Clear takes them from.
    auto it =
        std::find_if(FItems.rbegin(), FItems.rend(), [param](const auto& p) { return p.get() == param; });
    if (it == FItems.rend()) return;
    // Releasing first keeps erase from deleting the parameter; ownership passes back to the
    // caller, or to the destructor already running.
    it->release();
    // std::next(it).base() is the forward iterator to the element the reverse iterator names.
    FItems.erase(std::next(it).base());
    param->FParamCollection = nullptr;
    NamesChanged();
}

void TLumraParams::Resolve() const {
    // The cached lookups stay valid until NamesChanged clears FResolved.
    if (FResolved) return;
    FFirstOf.resize(FItems.size());
    FByName.clear();
    FByName.reserve(FItems.size());
    for (size_t i = 0; i < FItems.size(); ++i) {
        // AnsiSameText compares the upper-cased forms, character by character.
        const auto [it, fresh] =
            FByName.emplace(host::AnsiUpperCase(FItems[i]->FName), static_cast<uint32_t>(i));
        // emplace keeps the existing entry for a repeated name, so it->second is the first
        // position: names A, a, B give FFirstOf 0, 0, 2.
        FFirstOf[i] = it->second;
    }
    FResolved = true;
}

void TLumraParams::Clear() {
    // Each parameter leaves the list in its destructor.
    while (!FItems.empty())
        delete FItems.back().get();
}

TLumraParam* TLumraParams::GetParam(uint16_t index) const {
    // The bound is checked on the raw list before the index is mapped to its first namesake's
    // position.
    if (index >= FItems.size())
        throw host::EListError(host::Format("List index out of bounds (%d)", {int32_t{index}}));
    Resolve();
    return FItems[FFirstOf[index]].get();
}

TLumraParam* TLumraParams::RawItem(int32_t index) const {
    if (index < 0 || index >= Count())
        throw host::EListError(host::Format("List index out of bounds (%d)", {index}));
    return FItems[static_cast<size_t>(index)].get();
}

bool TLumraParams::IsEqual(const TLumraParams* other) const {
    if (other == nullptr || other->Count() != Count()) return false;
    // Both sides resolve namesakes, so positions repeating a name are compared through their first
    // namesake.
    for (int32_t i = 0; i < Count(); ++i)
        if (!GetParam(static_cast<uint16_t>(i))->IsEqual(other->GetParam(static_cast<uint16_t>(i))))
            return false;
    return true;
}

TLumraParam* TLumraParams::ParamByName(const std::string& name) const {
    Resolve();
    // The key is upper-cased like the stored names, so "id" finds "ID"; only the first of several
    // namesakes can be found.
    if (const auto it = FByName.find(host::AnsiUpperCase(name)); it != FByName.end())
        return FItems[it->second].get();
    throw ELumraException(host::Format(host::LoadResString(LUMRA_ERR_PARAM_NOT_FOUND), {name}), 0, 0);
}

TLumraParam* TLumraParams::ParamByAlias(const std::string& alias) const {
    // A linear scan without a cache, since SetAlias does not call NamesChanged.
    for (const auto& p : FItems)
        if (host::AnsiSameText(p->FAlias, alias)) return p.get();
    throw ELumraException(host::Format(host::LoadResString(LUMRA_ERR_PARAM_NOT_FOUND), {alias}), 0, 0);
}

Variant TLumraParams::GetParamValues() const {
    Variant result = Variant::Null();
    Resolve();
    int32_t inputs = 0;
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[FFirstOf[i]]->ParamType() < nptOutput) ++inputs;
    if (inputs == 0) return result;
    // Sized by the first pass's count, so the second pass fills each element once.
    result = host::VarArrayCreate(0, inputs - 1, host::varVariant);
    int32_t k = 0;
    for (size_t i = 0; i < FItems.size(); ++i) {
        const TLumraParam* param = FItems[FFirstOf[i]].get();
        if (param->ParamType() >= nptOutput) continue;
        // Positions are read through FFirstOf, so names X and x, both inputs, give two elements
        // carrying X's value.
        result.SetElement(k++, param->IsNull() ? Variant::Null() : param->GetAsVariant());
    }
    return result;
}

void TLumraParams::GetInputValues(std::vector<Variant>& values) const {
    Resolve();
    values.clear();
    for (size_t i = 0; i < FItems.size(); ++i) {
        const TLumraParam* param = FItems[FFirstOf[i]].get();
        if (param->ParamType() >= nptOutput) continue;
        // The same choice GetAsVariant makes, with null parameters binding Null whatever they
        // store.
        if (param->IsNull())
            values.push_back(Variant::Null());
        else if (IsBinaryType(param->FDataType))
            values.push_back(param->GetAsByteArray());
        else
            values.push_back(param->FData);
    }
}

// ---- Direction mapping -----------------------------------------------------------

TLumraParamType LmrParamTypeFromHost(host::TParamType value) noexcept {
    // Any host value not listed, ptUnknown included, maps to nptUnknown.
    switch (value) {
    case host::ptInput:
        return nptInput;
    case host::ptOutput:
        return nptOutput;
    case host::ptInputOutput:
        return nptInputOutput;
    case host::ptResult:
        return nptResult;
    default:
        return nptUnknown;
    }
}

host::TParamType LmrParamTypeToHost(TLumraParamType value) noexcept {
    switch (value) {
    case nptInput:
        return host::ptInput;
    case nptOutput:
        return host::ptOutput;
    case nptInputOutput:
        return host::ptInputOutput;
    case nptResult:
        return host::ptResult;
    default:
        // nptUnknown and any ordinal not listed map to ptUnknown.
        return host::ptUnknown;
    }
}
