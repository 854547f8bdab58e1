// String lists. Comparisons follow the host: AnsiCompareText ignoring case,
// AnsiCompareStr when case-sensitive.
#include "host/Strings.h"

#include "host/Exceptions.h"
#include "host/Filer.h"
#include "host/Streams.h"
#include "host/SysUtils.h"

#include <utility>
#include <vector>

namespace host {

namespace {

// Ends an update block even when the work inside raised. Ending it tells the
// list's change handler, which may raise (a dataset whose SQL changed closes
// itself): End() lets that reach the caller, while the destructor, reached
// only when another error is on its way, ends the block quietly.
class TUpdateGuard {
public:
    // Starts the update block as soon as the guard exists, so every change made while it lives is
    // batched into one change notification.
    explicit TUpdateGuard(TStrings& strings) : FStrings(&strings) { FStrings->BeginUpdate(); }
    ~TUpdateGuard() {
        // A null pointer means End() already closed the block, so the destructor must not close it
        // a second time.
        if (FStrings == nullptr) return;
        try {
            FStrings->EndUpdate();
        } catch (...) {
        }
    }
    // The pointer is cleared before EndUpdate runs, so if EndUpdate raises, the destructor that
    // runs during unwinding does not call EndUpdate again.
    void End() {
        TStrings* strings = FStrings;
        FStrings = nullptr;
        strings->EndUpdate();
    }
    TUpdateGuard(const TUpdateGuard&) = delete;
    TUpdateGuard& operator=(const TUpdateGuard&) = delete;

private:
    TStrings* FStrings;
};

// True for any byte at or below a space (NUL, control characters, blanks), and for '"' and ','. An
// empty string needs no quotes.
bool NeedsQuotes(const std::string& s) {
    for (char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c <= ' ' || c == '"' || c == ',') return true;
    }
    return false;
}

// Doubles each inner quote and wraps the result: a"b becomes "a""b".
std::string Quoted(const std::string& s) {
    std::string result = "\"";
    for (char c : s) {
        if (c == '"') result += '"';
        result += c;
    }
    return result + '"';
}

// Bytes 1 to 32 count as blanks. NUL is not one, and SetCommaText stops at the first NUL anyway.
bool IsBlank(char ch) {
    const unsigned char c = static_cast<unsigned char>(ch);
    return c >= 1 && c <= ' ';
}

} // namespace

// ---------------------------------------------------------------- TStrings

void TStrings::Error(const std::string& messagePrefix, int32_t index) {
    // For example, index 5 gives "List index out of bounds (5)".
    throw EStringListError(messagePrefix + " (" + std::to_string(index) + ")");
}

TObject* TStrings::GetObject(int32_t) const {
    return nullptr;
}

// The object is fetched before the line is deleted, so it survives the delete-then-insert. The
// guard makes both steps one batched change.
void TStrings::Put(int32_t index, const std::string& s) {
    TObject* object = GetObject(index);
    TUpdateGuard guard(*this);
    Delete(index);
    InsertObject(index, s, object);
    guard.End();
}

void TStrings::PutObject(int32_t, TObject*) {}

int32_t TStrings::CompareStrings(const std::string& s1, const std::string& s2) const {
    return AnsiCompareText(s1, s2);
}

int32_t TStrings::Add(const std::string& s) {
    const int32_t index = GetCount();
    Insert(index, s);
    return index;
}

int32_t TStrings::AddObject(const std::string& s, TObject* object) {
    const int32_t index = Add(s);
    PutObject(index, object);
    return index;
}

void TStrings::InsertObject(int32_t index, const std::string& s, TObject* object) {
    Insert(index, s);
    PutObject(index, object);
}

// Each swap goes through Put and PutObject, so a subclass only needs those to get Exchange. The
// first string is copied before it is overwritten.
void TStrings::Exchange(int32_t index1, int32_t index2) {
    TUpdateGuard guard(*this);
    const std::string s1 = Get(index1);
    TObject* o1 = GetObject(index1);
    Put(index1, Get(index2));
    PutObject(index1, GetObject(index2));
    Put(index2, s1);
    PutObject(index2, o1);
    guard.End();
}

// newIndex counts positions after the delete. For [a,b,c], Move(0,2) deletes a to leave [b,c],
// then inserts at 2, giving [b,c,a].
void TStrings::Move(int32_t curIndex, int32_t newIndex) {
    if (curIndex == newIndex) return;
    TUpdateGuard guard(*this);
    const std::string s = Get(curIndex);
    TObject* object = GetObject(curIndex);
    Delete(curIndex);
    InsertObject(newIndex, s, object);
    guard.End();
}

// A null source is ignored.
void TStrings::AddStrings(TStrings* strings) {
    if (!strings) return;
    // Copied first, so adding a list to itself (or to a sorted list) sees a fixed source.
    std::vector<std::pair<std::string, TObject*>> items;
    for (int32_t i = 0; i < strings->GetCount(); ++i)
        items.emplace_back(strings->Get(i), strings->GetObject(i));
    TUpdateGuard guard(*this);
    for (auto& [s, object] : items)
        AddObject(s, object);
    guard.End();
}

int32_t TStrings::IndexOf(const std::string& s) const {
    for (int32_t i = 0; i < GetCount(); ++i)
        if (CompareStrings(Get(i), s) == 0) return i;
    return -1;
}

// Lines without '=' are skipped. Only the text before the first '=' is compared, using the list's
// own case rule.
int32_t TStrings::IndexOfName(const std::string& name) const {
    for (int32_t i = 0; i < GetCount(); ++i) {
        const std::string line = Get(i);
        const size_t eq = line.find('=');
        if (eq != std::string::npos && CompareStrings(line.substr(0, eq), name) == 0) return i;
    }
    return -1;
}

int32_t TStrings::IndexOfObject(TObject* object) const {
    for (int32_t i = 0; i < GetCount(); ++i)
        if (GetObject(i) == object) return i;
    return -1;
}

std::string TStrings::Names(int32_t index) const {
    const std::string line = Get(index);
    const size_t eq = line.find('=');
    return eq == std::string::npos ? std::string() : line.substr(0, eq);
}

// IndexOfName only returns lines that contain '=', so find+1 is valid. For "a=b=c", Values("a")
// gives "b=c".
std::string TStrings::Values(const std::string& name) const {
    const int32_t i = IndexOfName(name);
    if (i < 0) return {};
    const std::string line = Get(i);
    return line.substr(line.find('=') + 1);
}

// An existing line is rewritten whole, so the name takes the caller's spelling. An empty value
// deletes the line, or does nothing when the name is absent.
void TStrings::SetValues(const std::string& name, const std::string& value) {
    int32_t i = IndexOfName(name);
    if (!value.empty()) {
        if (i < 0) {
            Add(name + "=" + value);
            return;
        }
        Put(i, name + "=" + value);
    } else if (i >= 0) {
        Delete(i);
    }
}

// An empty list gives "". A list holding one empty line gives "\n", so the two stay distinct.
std::string TStrings::Text() const {
    std::string result;
    for (int32_t i = 0; i < GetCount(); ++i) {
        result += Get(i);
        result += '\n';
    }
    return result;
}

// Trace: "a\r\nb\n" gives [a,b]; "a\n\nb" gives [a,"",b]. A lone CR or LF each end a line, so
// "\n\r" gives two empty lines.
void TStrings::SetText(const std::string& value) {
    TUpdateGuard guard(*this);
    Clear();
    size_t p = 0;
    while (p < value.size()) {
        const size_t start = p;
        while (p < value.size() && value[p] != '\r' && value[p] != '\n')
            ++p;
        Add(value.substr(start, p - start));
        if (p < value.size() && value[p] == '\r') ++p;
        if (p < value.size() && value[p] == '\n') ++p;
    }
    guard.End();
}

std::string TStrings::CommaText() const {
    const int32_t count = GetCount();
    // Without this case, a single empty line would produce "", which is the same text as an empty
    // list.
    if (count == 1 && Get(0).empty()) return "\"\"";
    std::string result;
    for (int32_t i = 0; i < count; ++i) {
        if (i > 0) result += ',';
        const std::string s = Get(i);
        result += NeedsQuotes(s) ? Quoted(s) : s;
    }
    return result;
}

// Trace: ' a, "b c",d' gives [a, "b c", d]. Blanks separate items too, so "a b" gives [a,b].
// Adjacent commas give empty items: "a,,b" gives [a,"",b].
void TStrings::SetCommaText(const std::string& value) {
    TUpdateGuard guard(*this);
    Clear();
    // As the host, a NUL byte ends the text.
    const size_t n = std::min(value.size(), value.find('\0'));
    size_t p = 0;
    while (p < n && IsBlank(value[p]))
        ++p;
    while (p < n) {
        std::string item;
        if (value[p] == '"') {
            ++p;
            // A doubled quote inside quotes yields one quote. A missing closing quote takes the
            // rest of the text as the item.
            while (p < n) {
                if (value[p] == '"') {
                    if (p + 1 < n && value[p + 1] == '"') {
                        item += '"';
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                item += value[p++];
            }
        } else {
            const size_t start = p;
            // An unquoted item ends at a blank, a control byte or a comma. A '"' inside it is kept
            // as written.
            while (p<n&& static_cast<unsigned char>(value[p])> ' ' && value[p] != ',')
                ++p;
            item = value.substr(start, p - start);
        }
        Add(item);
        while (p < n && IsBlank(value[p]))
            ++p;
        // At most one comma is consumed per item, along with the blanks after it. A second comma
        // therefore begins an empty item.
        if (p < n && value[p] == ',') {
            do {
                ++p;
            } while (p < n && IsBlank(value[p]));
        }
    }
    guard.End();
}

void TStrings::Assign(TPersistent* source) {
    if (auto* strings = dynamic_cast<TStrings*>(source)) {
        // Assigning a list to itself would otherwise clear it first.
        if (strings == this) return;
        TUpdateGuard guard(*this);
        Clear();
        AddStrings(strings);
        guard.End();
        return;
    }
    TPersistent::Assign(source);
}

// Compares bytes with !=, not CompareStrings, so lines that differ only in case count as different
// even in a list that ignores case.
bool TStrings::Equals(TStrings* strings) const {
    if (!strings || strings->GetCount() != GetCount()) return false;
    for (int32_t i = 0; i < GetCount(); ++i)
        if (Get(i) != strings->Get(i)) return false;
    return true;
}

// When an ancestor exists, the lines are written if the ancestor is not a string list or its lines
// differ. An inherited list that was emptied is still written, as an empty list, so loading clears
// the inherited lines.
void TStrings::DefineProperties(TFiler* filer) {
    bool hasData = Count() > 0;
    if (filer->Ancestor() != nullptr) {
        auto* ancestor = dynamic_cast<TStrings*>(filer->Ancestor());
        hasData = ancestor == nullptr || !Equals(ancestor);
    }
    filer->DefineProperty(
        "Strings",
        [this](TReader& reader) {
            // Every line is read before any is replaced: damaged data leaves the list as it was.
            std::vector<std::string> lines;
            reader.ReadListBegin();
            while (!reader.EndOfList())
                lines.push_back(reader.ReadString());
            reader.ReadListEnd();
            // The update is ended on both the normal and the raising path, so a failed Add does
            // not leave the list stuck in an update.
            BeginUpdate();
            try {
                Clear();
                for (const std::string& line : lines)
                    Add(line);
            } catch (...) {
                EndUpdate();
                throw;
            }
            EndUpdate();
        },
        [this](TWriter& writer) {
            writer.WriteListBegin();
            for (int32_t i = 0; i < Count(); ++i)
                writer.WriteString(Get(i));
            writer.WriteListEnd();
        },
        hasData);
}

void TStrings::LoadFromStream(TStream& stream) {
    // Only the bytes from the current position to the end are read. A zero or negative remainder
    // gives empty text, which clears the list.
    const int64_t size = stream.Size() - stream.Position();
    std::string text;
    if (size > 0) {
        // ReadBuffer takes an int32_t count, so anything larger is refused before any allocation.
        if (size > INT32_MAX) throw EReadError("Stream read error");
        text.resize(static_cast<size_t>(size));
        stream.ReadBuffer(text.data(), static_cast<int32_t>(size));
    }
    SetText(text);
}

void TStrings::SaveToStream(TStream& stream) const {
    const std::string text = Text();
    if (text.size() > static_cast<size_t>(INT32_MAX)) throw EWriteError("Stream write error");
    stream.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
}

void TStrings::LoadFromFile(const std::string& fileName) {
    TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(stream);
}

void TStrings::SaveToFile(const std::string& fileName) const {
    TFileStream stream(fileName, fmCreate);
    SaveToStream(stream);
}

// Only the step from 0 to 1 notifies SetUpdateState; nested calls just count.
void TStrings::BeginUpdate() {
    if (FUpdateCount++ == 0) SetUpdateState(true);
}

void TStrings::EndUpdate() {
    // An unmatched EndUpdate is ignored, so the count never goes negative.
    if (FUpdateCount <= 0) return;
    if (--FUpdateCount == 0) SetUpdateState(false);
}

void TStrings::SetUpdateState(bool) {}

// ---------------------------------------------------------------- TStringList

TStringList::~TStringList() {
    // Nobody is told about the list's own destruction.
    FOnChange = nullptr;
    FOnChanging = nullptr;
}

void TStringList::CheckIndex(int32_t index) const {
    if (index < 0 || index >= GetCount()) Error("List index out of bounds", index);
}

// Outside an update, OnChanging fires for every change. Inside one, it fires only for the first
// change; SetUpdateState resets FChangingSent for each new block.
void TStringList::Changing() {
    if (UpdateCount() == 0) {
        if (FOnChanging) FOnChanging(this);
    } else if (!FChangingSent) {
        FChangingSent = true;
        if (FOnChanging) FOnChanging(this);
    }
}

// Inside an update, the change is only recorded; SetUpdateState(false) fires OnChange once at the
// end.
void TStringList::Changed() {
    if (UpdateCount() == 0) {
        if (FOnChange) FOnChange(this);
    } else {
        FChangedInUpdate = true;
    }
}

void TStringList::SetUpdateState(bool updating) {
    if (updating) {
        FChangingSent = false;
        FChangedInUpdate = false;
        return;
    }
    // The flag is cleared before OnChange runs, so the handler starts from a clear state even if
    // it raises or changes the list again.
    const bool changed = std::exchange(FChangedInUpdate, false);
    FChangingSent = false;
    if (changed && FOnChange) FOnChange(this);
}

std::string TStringList::Get(int32_t index) const {
    CheckIndex(index);
    return FList[static_cast<size_t>(index)].FString;
}

TObject* TStringList::GetObject(int32_t index) const {
    CheckIndex(index);
    return FList[static_cast<size_t>(index)].FObject;
}

void TStringList::Put(int32_t index, const std::string& s) {
    // Replacing a line in place could break the sort order, so sorted lists refuse it. Objects do
    // not affect the order, so PutObject stays allowed.
    if (FSorted) throw EStringListError("Operation not allowed on sorted string list");
    CheckIndex(index);
    Changing();
    FList[static_cast<size_t>(index)].FString = s;
    Changed();
}

void TStringList::PutObject(int32_t index, TObject* object) {
    CheckIndex(index);
    Changing();
    FList[static_cast<size_t>(index)].FObject = object;
    Changed();
}

// Performs no index or sort checks; Insert and AddObject validate the index before calling it.
void TStringList::InsertItem(int32_t index, const std::string& s, TObject* object) {
    Changing();
    FList.insert(FList.begin() + index, TStringItem{s, object});
    Changed();
}

void TStringList::Insert(int32_t index, const std::string& s) {
    if (FSorted) throw EStringListError("Operation not allowed on sorted string list");
    // Unlike CheckIndex, this accepts index == count, which appends.
    if (index < 0 || index > GetCount()) Error("List index out of bounds", index);
    InsertItem(index, s, nullptr);
}

void TStringList::Delete(int32_t index) {
    CheckIndex(index);
    Changing();
    FList.erase(FList.begin() + index);
    Changed();
}

void TStringList::Clear() {
    // Clearing an empty list fires no events.
    if (FList.empty()) return;
    Changing();
    FList.clear();
    Changed();
}

int32_t TStringList::CompareStrings(const std::string& s1, const std::string& s2) const {
    return FCaseSensitive ? AnsiCompareStr(s1, s2) : AnsiCompareText(s1, s2);
}

int32_t TStringList::Add(const std::string& s) {
    return AddObject(s, nullptr);
}

int32_t TStringList::AddObject(const std::string& s, TObject* object) {
    int32_t index = GetCount();
    // Find replaces the append index with the sorted position. Trace: with dupAccept, adding "b"
    // to [a,b,b,c] gives index 1, before the existing b's. dupAccept matches neither test and
    // falls through to the insert.
    if (FSorted && Find(s, index)) {
        if (FDuplicates == dupIgnore) return index;
        if (FDuplicates == dupError) throw EStringListError("String list does not allow duplicates");
    }
    InsertItem(index, s, object);
    return index;
}

void TStringList::Exchange(int32_t index1, int32_t index2) {
    CheckIndex(index1);
    CheckIndex(index2);
    Changing();
    std::swap(FList[static_cast<size_t>(index1)], FList[static_cast<size_t>(index2)]);
    Changed();
}

int32_t TStringList::IndexOf(const std::string& s) const {
    if (!FSorted) return TStrings::IndexOf(s);
    int32_t index = 0;
    return Find(s, index) ? index : -1;
}

// Expects the list to be ordered by the current CompareStrings. Not found: searching [a,c,e] for
// "d" ends with index 2, the insertion point.
bool TStringList::Find(const std::string& s, int32_t& index) const {
    bool found = false;
    int32_t l = 0;
    int32_t h = GetCount() - 1;
    while (l <= h) {
        // Taking the midpoint as l plus half the gap keeps l+h from overflowing int32_t.
        const int32_t i = l + (h - l) / 2;
        const int32_t c = CompareStrings(FList[static_cast<size_t>(i)].FString, s);
        if (c < 0) {
            l = i + 1;
        } else {
            h = i - 1;
            if (c == 0) {
                found = true;
                // Outside dupAccept, the search stops at this match. With dupAccept it keeps
                // moving left to the first equal line.
                if (FDuplicates != dupAccept) l = i;
            }
        }
    }
    index = l;
    return found;
}

void TStringList::QuickSort(int32_t l, int32_t r, TStringListSortCompare compare) {
    // The host's quicksort; the extra bounds on i and j keep an inconsistent
    // comparison from walking off the list.
    int32_t i = 0;
    do {
        i = l;
        int32_t j = r;
        // The pivot is tracked by index, so whenever a swap moves the pivot element, p follows it.
        int32_t p = l + (r - l) / 2;
        do {
            while (i < r && compare(this, i, p) < 0)
                ++i;
            while (j > l && compare(this, j, p) > 0)
                --j;
            if (i <= j) {
                std::swap(FList[static_cast<size_t>(i)], FList[static_cast<size_t>(j)]);
                if (p == i)
                    p = j;
                else if (p == j)
                    p = i;
                ++i;
                --j;
            }
        } while (i <= j);
        // Recurses into the left part and loops on the right part, which keeps the recursion to
        // one branch per pass.
        if (l < j) QuickSort(l, j, compare);
        l = i;
    } while (i < r);
}

void TStringList::CustomSort(TStringListSortCompare compare) {
    // A sorted list, a null compare or fewer than two lines gives no sort and no events. Otherwise
    // one Changing/Changed pair surrounds the whole sort, even when the order is already correct.
    if (FSorted || !compare || GetCount() < 2) return;
    Changing();
    QuickSort(0, GetCount() - 1, compare);
    Changed();
}

void TStringList::Sort() {
    // The lambda captures nothing, so it converts to the plain function pointer type. Being
    // defined inside a member function, it may read the private FList.
    CustomSort([](TStringList* list, int32_t index1, int32_t index2) {
        return list->CompareStrings(list->FList[static_cast<size_t>(index1)].FString,
                                    list->FList[static_cast<size_t>(index2)].FString);
    });
}

void TStringList::SetSorted(bool value) {
    if (FSorted == value) return;
    // Sorting must happen before FSorted is set, because CustomSort skips sorted lists. Switching
    // sorting off keeps the current order.
    if (value) Sort();
    FSorted = value;
}

void TStringList::SetCaseSensitive(bool value) {
    if (FCaseSensitive == value) return;
    FCaseSensitive = value;
    if (FSorted) {
        // FSorted is cleared briefly so that Sort, which skips sorted lists, re-sorts under the
        // new case rule. An order valid under the old rule may not hold under the new one.
        FSorted = false;
        Sort();
        FSorted = true;
    }
}

} // namespace host
