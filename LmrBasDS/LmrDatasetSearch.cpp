// TLumraDataset's searches: the row walk that compares a key with each row
// in the engine's row format, Locate and Lookup on it, the key searches on
// the ORDER BY index, and the index itself, built at open.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "LmrBasDS/LmrDataset.h"
#include "LmrUtil/LmrUtil.h"
#include "host/Fields.h"
#include "host/SysUtils.h"

using namespace host;

namespace {

// Tells the framework, however the walk ends, that the statement's cursor
// may no longer be on the record it last put it on: its next fetch then
// repositions first instead of continuing from wherever the walk stopped.
class TCursorMovedGuard {
public:
    explicit TCursorMovedGuard(TDataSet* dataSet) noexcept : FDataSet(dataSet) {}
    ~TCursorMovedGuard() { FDataSet->CursorPosChanged(); }
    TCursorMovedGuard(const TCursorMovedGuard&) = delete;
    TCursorMovedGuard& operator=(const TCursorMovedGuard&) = delete;

private:
    TDataSet* FDataSet;
};

// Leaves a temporary state on every exit.
class TTempStateGuard {
public:
    TTempStateGuard(TDataSet* dataSet, TDataSetState state)
        : FDataSet(dataSet), FSaved(dataSet->SetTempState(state)) {}
    ~TTempStateGuard() { FDataSet->RestoreState(FSaved); }
    TTempStateGuard(const TTempStateGuard&) = delete;
    TTempStateGuard& operator=(const TTempStateGuard&) = delete;

private:
    TDataSet* FDataSet;
    TDataSetState FSaved;
};

int32_t Sign(int64_t value) noexcept {
    return value < 0 ? -1 : value > 0 ? 1 : 0;
}

// Unsigned bytes up to the first NUL or limit; a text that ends first sorts first.
int32_t CompareBytes(const char* value1, const char* value2, size_t limit) noexcept {
    const auto* a = reinterpret_cast<const unsigned char*>(value1);
    const auto* b = reinterpret_cast<const unsigned char*>(value2);
    for (size_t i = 0; i < limit; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
        if (a[i] == 0) return 0;
    }
    return 0;
}

// As CompareBytes, with ASCII capitals read as small letters: SQLite's
// NOCASE order, in which "_" sorts before every letter.
int32_t CompareLowered(const char* value1, const char* value2, size_t limit) noexcept {
    const auto lower = [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
    };
    const auto* a = reinterpret_cast<const unsigned char*>(value1);
    const auto* b = reinterpret_cast<const unsigned char*>(value2);
    for (size_t i = 0; i < limit; ++i) {
        const unsigned char ca = lower(a[i]), cb = lower(b[i]);
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) return 0;
    }
    return 0;
}

template <typename T> int32_t CompareAs(const char* a, const char* b) noexcept {
    T x, y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    return x < y ? -1 : y < x ? 1 : 0;
}

bool IsStringType(TFieldType type) noexcept {
    return type == ftString || type == ftWideString;
}

// Text longer than a string field holds: the field would store it cut to its
// size, and the cut text could match a row that the whole text does not. No
// row of the column can hold it, whole or as the start of a longer value.
bool ExceedsField(const TField* field, const Variant& value) {
    if (!IsStringType(field->DataType()) && field->DataType() != ftFixedChar) return false;
    if (value.IsNull() || value.IsEmpty() || value.IsArray()) return false;
    return value.AsString().size() > static_cast<size_t>(field->Size());
}

bool IsTextBlob(TFieldType type) noexcept {
    return type == ftMemo || type == ftFmtMemo;
}

// The bytes of a blob or memo value: a byte array's elements, any other
// value's text.
std::string ValueBytes(const Variant& value) {
    if (const std::string* text = value.StringRef()) return *text;
    if (!value.IsArray()) return value.AsString();
    const int32_t low = VarArrayLowBound(value);
    const int32_t high = VarArrayHighBound(value);
    std::string bytes;
    bytes.reserve(static_cast<size_t>(high - low + 1));
    for (int32_t i = low; i <= high; ++i)
        bytes.push_back(static_cast<char>(value.GetElement(i).AsByte()));
    return bytes;
}

// A memo is text, matched as a string field is: whole or, for a partial key,
// as the start of the value, folding case on request. A blob is bytes, equal
// or not.
bool BlobValueMatches(const std::string& key, std::string_view value, bool text, bool caseInsensitive,
                      bool partialKey) noexcept {
    if ((text && partialKey) ? value.size() < key.size() : value.size() != key.size()) return false;
    if (!text || !caseInsensitive) return std::memcmp(key.data(), value.data(), key.size()) == 0;
    for (size_t i = 0; i < key.size(); ++i)
        if (AnsiUpperChar(key[i]) != AnsiUpperChar(value[i])) return false;
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// Comparing

int32_t TLumraDataset::CompareNulls(char* indicators1, char* indicators2, TLumraFieldDef* fieldDef,
                                    bool& bothNotNull) {
    const bool null1 = FStatement->IsNull(indicators1, fieldDef->FieldNo());
    const bool null2 = FStatement->IsNull(indicators2, fieldDef->FieldNo());
    bothNotNull = !null1 && !null2;
    if (null1 == null2) return 0;
    return null2 ? 1 : -1;
}

int32_t TLumraDataset::CompareValues(const char* value1, const char* value2, int32_t len,
                                     TLumraFieldDef* fieldDef, TFieldType fieldType, bool caseInsensitive) {
    switch (fieldType) {
    case ftString:
    case ftWideString: {
        if (caseInsensitive)
            return Sign(AnsiStrLIComp(value1, value2, len < 0 ? UINT32_MAX : static_cast<uint32_t>(len)));
        // The byte order of AnsiStrLComp, which measures both texts before
        // comparing them: here the comparison stops at the first difference,
        // and most rows of a walk differ from the key in their first byte.
        return CompareBytes(value1, value2, len < 0 ? SIZE_MAX : static_cast<size_t>(len));
    }
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
        return CompareAs<int32_t>(value1, value2);
    case ftLargeint:
        return CompareAs<int64_t>(value1, value2);
    case ftBoolean:
        return CompareAs<uint8_t>(value1, value2);
    case ftFloat:
    case ftCurrency:
    case ftBCD:
        return CompareAs<double>(value1, value2);
    case ftDate:
    case ftTime:
    case ftDateTime: {
        // The row format of a date is the driver's; the field format is a
        // TDateTime double for every driver.
        char a[8] = {}, b[8] = {};
        ConvertRowToField(fieldDef, const_cast<char*>(value1), a);
        ConvertRowToField(fieldDef, const_cast<char*>(value2), b);
        return CompareAs<double>(a, b);
    }
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftMemo:
    case ftGraphic:
        return len > 0 && std::memcmp(value1, value2, static_cast<size_t>(len)) != 0 ? 1 : 0;
    default:
        return 0;
    }
}

bool TLumraDataset::MapsToIndex(TList* fields) const {
    if (fields == nullptr || FIndexDefs->Count() < fields->Count()) return false;
    for (int32_t i = 0; i < fields->Count(); ++i) {
        const auto* field = static_cast<const TField*>(fields->Items(i));
        if (field == nullptr || AnsiCompareText(field->FieldName(), FIndexDefs->GetItem(i)->FieldName()) != 0)
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The row walk

bool TLumraDataset::LocateRecordForKey(TList* fields, TRecordBuffer keyBuffer, bool caseInsensitive,
                                       bool partialKey, bool nearest, bool position, bool checkIndex,
                                       bool fromCurrent, const std::vector<TBlobKey>* blobKeys) {
    if (fields == nullptr || fields->Count() == 0 || keyBuffer == nullptr) return false;
    const bool indexed = !checkIndex || MapsToIndex(fields);

    // Everything a row's comparison needs is worked out once, so that each
    // row costs its fetch and the comparisons themselves.
    struct TKeyColumn {
        TLumraFieldDef* Def;
        const char* Key;
        int32_t Len;
        TFieldType Type;
        bool Descending;
        const TBlobKey* Blob; // the key value of a memo or blob field
        int32_t Column;       // the statement's column number
    };
    std::vector<TKeyColumn> columns;
    columns.reserve(static_cast<size_t>(fields->Count()));
    bool foldsStrings = false;
    bool comparesBlobs = false;
    size_t nextBlobKey = 0;
    for (int32_t i = 0; i < fields->Count(); ++i) {
        const auto* field = static_cast<const TField*>(fields->Items(i));
        // A calculated or lookup field is no column of the rows: no row can match it.
        if (field == nullptr || field->FieldNo() <= 0) return false;
        TLumraFieldDef* def = FStatement->FieldDefs()->GetItem(field->FieldNo() - 1);
        if (def == nullptr) return false;
        TKeyColumn column{def,     keyBuffer + def->Offset(), def->Size(), field->DataType(), false,
                          nullptr, field->FieldNo() - 1};
        if (field->IsBlob()) {
            // The values come in the order of their fields, so that a field
            // named twice is compared with each of its values.
            const size_t next = nextBlobKey++;
            if (blobKeys == nullptr || next >= blobKeys->size() ||
                (*blobKeys)[next].FieldNo != field->FieldNo())
                return false;
            column.Blob = &(*blobKeys)[next];
            comparesBlobs = true;
        }
        if (column.Type == ftString) column.Len = partialKey ? static_cast<int32_t>(StrLen(column.Key)) : -1;
        column.Descending = indexed && i < FIndexDefs->Count() && FIndexDefs->GetItem(i)->Descending();
        foldsStrings = foldsStrings || (caseInsensitive && IsStringType(column.Type));
        columns.push_back(column);
    }
    // Rows sorted by the engine's collation are not sorted by a comparison
    // that folds case ("a" sorts after "B" there): such a key is looked for
    // in every row.
    // Nor are they sorted by the byte comparison of memo and blob values.
    const bool stopsEarly = indexed && !foldsStrings && !comparesBlobs;
    // The engine may sort text by its bytes or ignoring case, folding to
    // small letters (SQLite's NOCASE) or to capitals: the walk stops at a
    // text only when the key sorts before it in all three orders, which is
    // past the key in any of them.
    const auto pastInEveryOrder = [](const TKeyColumn& c, const char* value) {
        if (!IsStringType(c.Type)) return true;
        const size_t limit = c.Len < 0 ? SIZE_MAX : static_cast<size_t>(c.Len);
        int32_t lowered = CompareLowered(c.Key, value, limit);
        int32_t raised =
            Sign(AnsiStrLIComp(c.Key, value, c.Len < 0 ? UINT32_MAX : static_cast<uint32_t>(c.Len)));
        if (c.Descending) {
            lowered = -lowered;
            raised = -raised;
        }
        return lowered < 0 && raised < 0;
    };
    char* const keyIndicators = keyBuffer + FIndicatorOfs;

    // A fetch that fails for any reason but the end of the rows is an error,
    // not the end of the search.
    const auto fetchNext = [this] {
        if (FStatement->FetchNext()) return true;
        if (!FStatement->Eof()) Check(false);
        return false;
    };

    int32_t found = -1;
    bool ended = false;
    bool ok = false;
    if (fromCurrent) ok = FStatement->FetchCurrent();
    if (!fromCurrent || !ok) {
        CursorFirst();
        fromCurrent = false;
        ok = fetchNext();
    }
    while (ok) {
        char* const rowIndicators = FStatement->IndicatorBuffer();
        const char* const row = FStatement->RowBuffer();
        for (size_t i = 0; i < columns.size(); ++i) {
            const TKeyColumn& c = columns[i];
            if (c.Blob != nullptr) {
                // Only equal or not: the row's value is read whole through the
                // statement, as its blob field would read it.
                const bool rowNull = FStatement->IsNull(rowIndicators, c.Def->FieldNo());
                bool equal = rowNull == c.Blob->IsNull;
                if (equal && !rowNull) {
                    const Variant value = FStatement->GetFieldValue(Variant(c.Column));
                    const std::string* text = value.StringRef();
                    const std::string bytes = text != nullptr ? std::string() : ValueBytes(value);
                    equal = BlobValueMatches(c.Blob->Bytes, text != nullptr ? *text : bytes,
                                             IsTextBlob(c.Type), caseInsensitive, partialKey);
                }
                if (!equal) break;
                if (i + 1 == columns.size()) found = FStatement->RecNo();
                continue;
            }
            bool bothNotNull = false;
            int32_t cmp = CompareNulls(keyIndicators, rowIndicators, c.Def, bothNotNull);
            if (bothNotNull)
                cmp = CompareValues(c.Key, row + c.Def->Offset(), c.Len, c.Def, c.Type, caseInsensitive);
            if (c.Descending) cmp = -cmp;
            if (cmp < 0 && bothNotNull) {
                // The key sorts before this row.
                if (nearest)
                    found = FStatement->RecNo();
                else if (stopsEarly && !fromCurrent && pastInEveryOrder(c, row + c.Def->Offset()))
                    ended = true; // sorted rows: the key cannot come later
                break;
            }
            if (cmp != 0) break;
            if (i + 1 == columns.size()) found = FStatement->RecNo();
        }
        if (found >= 0 || ended) break;
        if (fromCurrent) {
            // The current row was tried first; the scan now starts afresh.
            CursorFirst();
            fromCurrent = false;
        }
        ok = fetchNext();
    }
    if (found < 0) return false;
    if (position) {
        if (CursorMoveTo(found)) return true;
        Check(false);
        return false;
    }
    // The found row replaces the key, with a bookmark naming it, so that
    // whatever reads the buffer next (a blob field, RecNo) reads that row.
    std::memcpy(keyBuffer, FStatement->RowBuffer(), static_cast<size_t>(FStatement->RecordSize()));
    std::memcpy(keyIndicators, FStatement->IndicatorBuffer(),
                static_cast<size_t>(FStatement->IndicatorSize()));
    TLumraRecordBookmark bookmark{found, bfCurrent, {0, 0, 0}};
    SetBookmarkData(keyBuffer, &bookmark);
    return true;
}

// ---------------------------------------------------------------------------
// Locate and Lookup

bool TLumraDataset::LocateRecord(const std::string& keyFields, const Variant& keyValues,
                                 TLocateOptions options, bool syncCursor) {
    CheckBrowseMode();
    CursorPosChanged();
    if (syncCursor) UpdateCursorPos();
    TRecordBuffer buffer = TempBuffer();
    TList fields;
    GetFieldList(fields, keyFields);
    bool matchable = true;
    std::vector<TBlobKey> blobKeys;
    {
        TTempStateGuard state(this, dsFilter);
        FFilterBuffer = buffer;
        InitRecord(buffer);
        const auto assign = [&matchable, &blobKeys](TField* field, const Variant& value) {
            // A memo or blob value is no part of the row format the walk
            // compares: it is kept aside and compared with each row's whole value.
            if (field->IsBlob()) {
                TBlobKey key;
                key.FieldNo = field->FieldNo();
                key.IsNull = value.IsNull() || value.IsEmpty();
                if (!key.IsNull) key.Bytes = ValueBytes(value);
                blobKeys.push_back(std::move(key));
                return;
            }
            matchable = matchable && !ExceedsField(field, value);
            field->SetValue(value);
        };
        if (fields.Count() == 1) {
            assign(static_cast<TField*>(fields.Items(0)), keyValues);
        } else {
            for (int32_t i = 0; i < fields.Count(); ++i)
                assign(static_cast<TField*>(fields.Items(i)), keyValues.GetElement(i));
        }
    }
    if (!matchable) return false;
    TCursorMovedGuard moved(this);
    return LocateRecordForKey(&fields, buffer, options.Contains(loCaseInsensitive),
                              options.Contains(loPartialKey), false, syncCursor, true, true, &blobKeys);
}

bool TLumraDataset::Locate(const std::string& keyFields, const Variant& keyValues, TLocateOptions options) {
    DoBeforeScroll();
    const bool found = LocateRecord(keyFields, keyValues, options, true);
    if (found) {
        Resync({rmExact, rmCenter});
        DoAfterScroll();
    } else if (FAtEnd) {
        CursorLast();
    }
    return found;
}

Variant TLumraDataset::Lookup(const std::string& keyFields, const Variant& keyValues,
                              const std::string& resultFields) {
    Variant result = Variant::Null();
    try {
        if (LocateRecord(keyFields, keyValues, {}, false)) {
            TTempStateGuard state(this, dsCalcFields);
            CalculateFields(TempBuffer());
            result = GetFieldValue(resultFields);
        }
    } catch (...) {
        if (FAtEnd) {
            try {
                CursorLast();
            } catch (...) {
                // The first error is the one that is on its way to the caller.
            }
        }
        throw;
    }
    if (FAtEnd) CursorLast();
    return result;
}

// ---------------------------------------------------------------------------
// Key searches on the index

void TLumraDataset::SetKeyFields(std::span<const Variant> keyValues) {
    if (FIndexDefs->Count() == 0) DatabaseError(LoadResString(SLmrNoMissingOrderBy));
    // The key is built in a buffer of its own and replaces the stored one
    // only when every value was taken: a failing assignment keeps the old key.
    struct TBufferGuard {
        TLumraDataset* Owner;
        TRecordBuffer Buffer;
        ~TBufferGuard() {
            if (Buffer != nullptr) Owner->FreeRecordBuffer(Buffer);
        }
    } work{this, AllocRecordBuffer()};
    bool matchable = true;
    std::vector<TBlobKey> blobKeys;
    {
        TTempStateGuard state(this, dsFilter);
        FFilterBuffer = work.Buffer;
        InitRecord(work.Buffer);
        TList* fields = FIndexDefs->FieldList();
        for (int32_t i = 0; i < FIndexDefs->Count() && static_cast<size_t>(i) < keyValues.size(); ++i) {
            auto* field = static_cast<TField*>(fields->Items(i));
            const Variant& value = keyValues[static_cast<size_t>(i)];
            if (field->IsBlob()) {
                TBlobKey key;
                key.FieldNo = field->FieldNo();
                key.IsNull = value.IsNull() || value.IsEmpty();
                if (!key.IsNull) key.Bytes = ValueBytes(value);
                blobKeys.push_back(std::move(key));
                continue;
            }
            matchable = matchable && !ExceedsField(field, value);
            field->AssignValue(value);
        }
        // The index columns past the given values are null in the key.
        for (int32_t i = static_cast<int32_t>(keyValues.size()); i < FIndexDefs->Count(); ++i) {
            auto* field = static_cast<TField*>(fields->Items(i));
            if (field != nullptr && field->IsBlob()) blobKeys.push_back(TBlobKey{field->FieldNo(), true, {}});
        }
    }
    std::swap(FKeyBuffer, work.Buffer);
    FKeyBlobs.swap(blobKeys);
    FKeyMatchable = matchable;
}

bool TLumraDataset::FindKey(std::span<const Variant> keyValues) {
    CheckBrowseMode();
    SetKeyFields(keyValues);
    return GotoKey();
}

void TLumraDataset::FindNearest(std::span<const Variant> keyValues) {
    CheckBrowseMode();
    SetKeyFields(keyValues);
    GotoNearest();
}

bool TLumraDataset::GotoStoredKey(bool nearest) {
    CheckBrowseMode();
    CursorPosChanged();
    TCursorMovedGuard moved(this);
    // The rows are taken to be in index order, so the walk stops at the first row past the key.
    return LocateRecordForKey(FIndexDefs->FieldList(), FKeyBuffer, false, false, nearest, true, false, false,
                              &FKeyBlobs);
}

bool TLumraDataset::GotoKey() {
    if (!FKeyMatchable) {
        CheckBrowseMode();
        return false;
    }
    const bool found = GotoStoredKey(false);
    if (found)
        Resync({rmExact, rmCenter});
    else if (FAtEnd)
        CursorLast();
    return found;
}

void TLumraDataset::GotoNearest() {
    if (FKeyBuffer == nullptr) {
        // Without a key there is no nearer row: the active record stays.
        CheckBrowseMode();
        return;
    }
    // Every row sorts before the key: the last one is the nearest.
    if (!GotoStoredKey(true)) CursorLast();
    Resync({rmCenter});
}

// ---------------------------------------------------------------------------
// The index from ORDER BY

void TLumraDataset::UpdateIndexFields() {
    FIndexDefs->Clear();
    std::string directions;
    const std::string names = LmrGetOrderByFromSQL(FSQLText, directions);
    std::vector<std::pair<std::string, bool>> entries;
    int32_t namePos = 1;
    int32_t directionPos = 1;
    while (namePos <= static_cast<int32_t>(names.size())) {
        const std::string name = ExtractFieldName(names, namePos);
        const std::string direction = ExtractFieldName(directions, directionPos);
        // The clause's analysis reads the words of COLLATE x and NULLS
        // FIRST/LAST as columns, and a DESC after them as theirs: the column
        // they follow is sorted in an order this index cannot describe.
        if (SameText(name, "COLLATE") || SameText(name, "NULLS")) {
            if (!entries.empty()) entries.pop_back();
            break;
        }
        // The index is the leading run of columns that are fields: past a
        // column that is not (a column number, an expression) the rows are
        // not sorted by the columns that follow, and a search stopping early
        // on them would miss rows.
        if (FindField(name) == nullptr) break;
        entries.emplace_back(name, direction == "DESC");
    }
    for (const auto& [name, descending] : entries)
        FIndexDefs->Add(name, descending);
}
