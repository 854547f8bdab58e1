// The host dataset's shared logic: buffer ring, navigation, editing state
// machine, calculated fields and notification of data sources.
#include "host/DataSet.h"

#include <algorithm>
#include <cstring>

#include "host/DBConsts.h"
#include "host/DataLinks.h"
#include "host/Lists.h"
#include "host/Params.h"
#include "host/Streams.h"
#include "host/SysUtils.h"

namespace host {

namespace {

// Loads the resource string and raises it through DatabaseError with this component attached.
// Because it is [[noreturn]], callers such as PSExecuteStatement need no return statement after
// it.
[[noreturn]] void DSError(const TResStringRec& msg, const TComponent* component) {
    DatabaseError(LoadResString(msg), component);
}

// Runs the handler only when one is assigned, since an empty std::function would throw if it were
// called. Every DoBefore/DoAfter/DoOn method goes through here.
void Fire(const TDataSetNotifyEvent& event, TDataSet* dataSet) {
    if (event) event(dataSet);
}

} // namespace

// Pos is 1-based and is advanced past the name and its ';'. Trace for "A; B" from pos 1: the scan
// stops at ';' (i=2), "A" is returned and pos becomes 3. The next call scans to i=5, trims " B" to
// "B" and leaves pos at 5, past the length of 4, which ends GetFieldList's loop.
std::string ExtractFieldName(const std::string& fields, int32_t& pos) {
    const auto len = static_cast<int32_t>(fields.size());
    int32_t i = pos;
    while (i <= len && fields[static_cast<size_t>(i - 1)] != ';')
        ++i;
    std::string result = Trim(fields.substr(static_cast<size_t>(pos - 1), static_cast<size_t>(i - pos)));
    if (i <= len && fields[static_cast<size_t>(i - 1)] == ';') ++i;
    pos = i;
    return result;
}

// ---------------------------------------------------------------------------
// Construction

TDataSet::TDataSet(TComponent* owner)
    : TComponent(owner), FFields(std::make_unique<TFields>(this)),
      FFieldDefs(std::make_unique<TFieldDefs>(this)) {}

TDataSet::~TDataSet() {
    // Marks this dataset and its owned components csDestroying, so any SetActive(false) or
    // SetBufferCount that runs during teardown skips its events and its refill.
    Destroying();
    // The descendant's part is gone by now, so its buffer and cursor
    // operations cannot run: descendants close in their own destructor.
    // A dataset still open here gives its buffers up unreleased.
    FState = dsInactive;
    // The pointers are dropped without calling FreeRecordBuffer, for the reason given above.
    FBuffers.clear();
    // Each DetachDataSet must take that source out of FDataSources, or this loop would never end.
    while (!FDataSources.empty())
        FDataSources.back()->DetachDataSet();
    // Fields owned by this dataset are deleted; others only leave it.
    std::vector<TField*> fields;
    // The fields are gathered first because deleting a field takes it out of FFields while the
    // loop runs.
    for (int32_t i = 0; i < FFields->Count(); ++i)
        fields.push_back(FFields->Fields(i));
    for (TField* f : fields) {
        if (f->Owner() == this)
            delete f;
        else
            f->SetDataSetUnchecked(nullptr);
    }
}

// ---------------------------------------------------------------------------
// Opening and closing

void TDataSet::SetActive(bool value) {
    // While a form is being read, an Active of true is only remembered and Loaded applies it once
    // every property is in. A false value does not clear an earlier true.
    if (ComponentState().Contains(csReading)) {
        if (value) FStreamedActive = true;
        return;
    }
    if (Active() == value) return;
    if (value) {
        DoBeforeOpen();
        try {
            // If opening fails, the state is forced back to inactive and CloseCursor releases
            // whatever was set up. Any error from that cleanup is swallowed so that the original
            // error is the one that propagates.
            OpenCursor(false);
        } catch (...) {
            FState = dsInactive;
            try {
                CloseCursor();
            } catch (...) {
            }
            throw;
        }
        // SetState sends deUpdateState, so data sources see the dataset in browse mode before
        // AfterOpen runs. AfterScroll only follows when a record exists.
        SetState(dsBrowse);
        DoAfterOpen();
        if (!IsEmpty()) DoAfterScroll();
    } else {
        // During destruction the close events are skipped. The state goes inactive before
        // CloseCursor, so data sources hear about it while the buffers still exist.
        const bool destroying = ComponentState().Contains(csDestroying);
        if (!destroying) DoBeforeClose();
        SetState(dsInactive);
        CloseCursor();
        if (!destroying) DoAfterClose();
    }
}

void TDataSet::Loaded() {
    // The base clears csLoading. EndLoading has already cleared csReading, so SetActive below is
    // not held back again.
    TComponent::Loaded();
    if (!FStreamedActive) return;
    FStreamedActive = false;
    try {
        SetActive(true);
    } catch (...) {
        // In the designer, a failed streamed open is passed to InternalHandleException instead of
        // propagating, so loading the form can go on. At run time it is rethrown.
        if (!ComponentState().Contains(csDesigning)) throw;
        InternalHandleException();
    }
}

void TDataSet::OpenCursor(bool infoQuery) {
    // An info query only reads the field definitions and does not open the cursor or allocate
    // buffers.
    if (infoQuery)
        InternalInitFieldDefs();
    else
        DoInternalOpen();
}

void TDataSet::DoInternalOpen() {
    // Records whether the dataset had no persistent fields before the descendant's InternalOpen
    // ran. CloseCursor resets the flag.
    FDefaultFields = FieldCount() == 0;
    InternalOpen();
    FInternalOpenComplete = true;
    // Sizes the buffer ring to what the linked controls need and fills it from the start. FBOF is
    // then left set because the cursor begins at the first record.
    UpdateBufferCount();
    FBOF = true;
}

void TDataSet::CloseCursor() {
    FInternalOpenComplete = false;
    // The buffers are released before InternalClose, while the descendant's cursor is still open.
    FreeBuffers();
    InternalClose();
    FDefaultFields = false;
}

void TDataSet::FreeBuffers() noexcept {
    // Noexcept: an error from one FreeRecordBuffer is swallowed so that every buffer is still
    // visited and nulled. The spare slot is freed too.
    ClearBuffers();
    for (TRecordBuffer& b : FBuffers)
        if (b) {
            try {
                FreeRecordBuffer(b);
            } catch (...) {
            }
            b = nullptr;
        }
    FBuffers.clear();
    FBufferCount = 0;
    FCalcBuffer = nullptr;
}

void TDataSet::CheckActive() const {
    if (!Active()) DSError(SDataSetClosed, this);
}

void TDataSet::CheckInactive() const {
    if (Active()) DSError(SDataSetOpen, this);
}

void TDataSet::SetState(TDataSetState value) {
    // Setting the same state again is a no-op with no event. Every real change clears FModified.
    if (FState == value) return;
    FState = value;
    FModified = false;
    DataEvent(deUpdateState, 0);
}

// Switches the state without any event and raises FDisableCount, so DataEvent does not reach the
// data sources while the temporary state holds. Each call must be paired with RestoreState,
// passing back the returned state.
TDataSetState TDataSet::SetTempState(TDataSetState value) {
    const TDataSetState old = FState;
    FState = value;
    ++FDisableCount;
    return old;
}

void TDataSet::RestoreState(TDataSetState value) {
    FState = value;
    // Restores the state silently, with no deUpdateState. The guard keeps an unpaired call from
    // driving the counter below zero.
    if (FDisableCount > 0) --FDisableCount;
}

// ---------------------------------------------------------------------------
// Buffers

void TDataSet::ClearBuffers() noexcept {
    // An empty ring: BOF and EOF together mean no records. FCurrentRecord -1 means no buffer
    // matches the descendant's cursor, so the next SetCurrentRecord always repositions it.
    FRecordCount = 0;
    FActiveRecord = 0;
    FCurrentRecord = -1;
    FBOF = true;
    FEOF = true;
}

void TDataSet::ActivateBuffers() noexcept {
    // Used after the first successful fetch, which went into buffer 0.
    FRecordCount = 1;
    FActiveRecord = 0;
    FBOF = false;
    FEOF = false;
}

// FBuffers holds FBufferCount+1 buffers, and the slot at FRecordCount is the spare that GetRecord
// fetches into. Trace with [A,B,C,D]: MoveBuffer(0,3) gives [B,C,D,A], and a cursor on index 2 (C)
// follows it to 1. MoveBuffer(3,0) gives [D,A,B,C], and a cursor on 1 (A) moves to 2.
void TDataSet::MoveBuffer(int32_t curIndex, int32_t newIndex) {
    if (curIndex == newIndex) return;
    auto begin = FBuffers.begin();
    if (curIndex < newIndex)
        std::rotate(begin + curIndex, begin + curIndex + 1, begin + newIndex + 1);
    else
        std::rotate(begin + newIndex, begin + curIndex, begin + curIndex + 1);
    // The cursor stays on the same record, wherever its buffer went.
    if (FCurrentRecord == curIndex)
        FCurrentRecord = newIndex;
    else if (FCurrentRecord >= 0) {
        // Only indices inside the rotated range shift by one. An FCurrentRecord outside that
        // range, or one of -1, is left alone.
        if (curIndex < newIndex && FCurrentRecord > curIndex && FCurrentRecord <= newIndex)
            --FCurrentRecord;
        else if (curIndex > newIndex && FCurrentRecord >= newIndex && FCurrentRecord < curIndex)
            ++FCurrentRecord;
    }
}

void TDataSet::SetCurrentRecord(int32_t index) {
    if (FCurrentRecord == index) return;
    // Positions the descendant's cursor on the record held in buffer Index, choosing the method by
    // the buffer's bookmark flag.
    TRecordBuffer buffer = FBuffers[static_cast<size_t>(index)];
    switch (GetBookmarkFlag(buffer)) {
    case bfCurrent:
        InternalSetToRecord(buffer);
        break;
    case bfInserted:
        // A new record has no place of its own in the cursor: standing on it
        // means standing on the record it goes in front of.
        if (!FInsertBookmark.empty())
            InternalGotoBookmark(FInsertBookmark.data());
        else
            InternalSetToRecord(buffer);
        break;
    case bfBOF:
        // A bfBOF or bfEOF buffer has no record behind it, so the cursor is sent to the matching
        // end instead.
        InternalFirst();
        break;
    case bfEOF:
        InternalLast();
        break;
    }
    FCurrentRecord = index;
}

bool TDataSet::GetNextRecord() {
    // Positions the cursor on the last buffered record, so a gmNext fetch yields its successor.
    if (FRecordCount > 0) SetCurrentRecord(FRecordCount - 1);
    TGetMode mode = gmNext;
    // A new record not yet posted stands where the cursor is: its successor
    // is the record the cursor is on.
    if (FState == dsInsert && FCurrentRecord == FActiveRecord &&
        GetBookmarkFlag(ActiveBuffer()) == bfInserted && !FInsertBookmark.empty())
        mode = gmCurrent;
    // The fetch goes into the spare slot. If it fails, the ring is left unchanged and
    // CursorPosChanged is called.
    const bool ok = GetRecord(FBuffers[static_cast<size_t>(FRecordCount)], mode, true) == grOK;
    if (!ok) {
        CursorPosChanged();
        return false;
    }
    // When the ring is already full, the oldest record at index 0 is rotated into the spare slot
    // and the new one ends up at FRecordCount-1. FActiveRecord is not adjusted here, so MoveBy
    // counts this as a scroll.
    if (FRecordCount == 0)
        ActivateBuffers();
    else if (FRecordCount < FBufferCount)
        ++FRecordCount;
    else
        MoveBuffer(0, FRecordCount);
    FCurrentRecord = FRecordCount - 1;
    return true;
}

bool TDataSet::GetPriorRecord() {
    // Positions the cursor on the first buffered record, so a gmPrior fetch yields its
    // predecessor.
    if (FRecordCount > 0) SetCurrentRecord(0);
    const bool ok = GetRecord(FBuffers[static_cast<size_t>(FRecordCount)], gmPrior, true) == grOK;
    if (!ok) {
        CursorPosChanged();
        return false;
    }
    if (FRecordCount == 0)
        ActivateBuffers();
    else {
        // The fetched record moves from the spare slot to index 0. If the ring was full, the last
        // record drops into the spare slot. Otherwise the ring grows and FActiveRecord rises by
        // one, so it still names the same record.
        MoveBuffer(FRecordCount, 0);
        if (FRecordCount < FBufferCount) {
            ++FRecordCount;
            ++FActiveRecord;
        }
    }
    FCurrentRecord = 0;
    return true;
}

int32_t TDataSet::GetNextRecords() {
    int32_t n = 0;
    // Fills forward until the ring is full or GetNextRecord fails, and returns how many records
    // were added.
    while (FRecordCount < FBufferCount && GetNextRecord())
        ++n;
    return n;
}

int32_t TDataSet::GetPriorRecords() {
    int32_t n = 0;
    // Fills backward in the same way. Callers pass the count to AdjustLinksFirstRecord because
    // these records were inserted in front of the ones already buffered.
    while (FRecordCount < FBufferCount && GetPriorRecord())
        ++n;
    return n;
}

std::vector<TDataLink*> TDataSet::AllLinks() const {
    // A flat snapshot of every link of every attached data source.
    std::vector<TDataLink*> links;
    for (TDataSource* ds : FDataSources)
        for (TDataLink* link : ds->FDataLinks)
            links.push_back(link);
    return links;
}

void TDataSet::AdjustLinksFirstRecord(int32_t delta) {
    // Shifts each active link's first visible record by Delta after records were added or dropped
    // in front of the ring, so each link keeps showing the same rows.
    if (delta == 0) return;
    for (TDataLink* link : AllLinks())
        if (link->Active()) link->FFirstRecord += delta;
}

void TDataSet::UpdateLinksRange() {
    for (TDataLink* link : AllLinks())
        if (link->Active()) link->UpdateRange();
}

void TDataSet::UpdateBufferCount() {
    // With the cursor closed there are no buffers to size. The ring gets the largest BufferCount
    // any link asks for, and at least 1.
    if (!IsCursorOpen()) return;
    int32_t count = 1;
    for (TDataLink* link : AllLinks())
        count = std::max(count, link->BufferCount());
    SetBufferCount(count);
}

void TDataSet::SetBufferCount(int32_t value) {
    if (value == FBufferCount) return;
    // Shrink trace with 5 buffers, 5 records, active 4 and Value 2. Three passes each rotate
    // buffer 0 to the end and lower the active index, ending with 2 records, active 1 (the old
    // record 4) and shifted -3, which moves the links' first records back by three.
    if (value < FBufferCount && FRecordCount > value) {
        // Keep the active record: drop records in front of it first, then
        // from the end.
        int32_t shifted = 0;
        while (FRecordCount > value) {
            if (FActiveRecord >= value) {
                MoveBuffer(0, FBufferCount);
                // A cursor buffer rotated to index FBufferCount lies outside the kept range, so
                // the position is marked unknown.
                if (FCurrentRecord == FBufferCount) FCurrentRecord = -1;
                --FActiveRecord;
                --shifted;
            } else if (FCurrentRecord == FRecordCount - 1) {
                // When the active record is low enough, the last record is dropped instead, and
                // the cursor position is forgotten if it sat on that record.
                FCurrentRecord = -1;
            }
            --FRecordCount;
        }
        AdjustLinksFirstRecord(shifted);
    }
    // One buffer more than Value, for the spare slot. Excess buffers are freed, missing ones are
    // allocated.
    const auto newSize = static_cast<size_t>(value) + 1;
    if (newSize < FBuffers.size()) {
        for (size_t i = newSize; i < FBuffers.size(); ++i)
            if (FBuffers[i]) FreeRecordBuffer(FBuffers[i]);
        FBuffers.resize(newSize);
        if (FCurrentRecord >= static_cast<int32_t>(newSize)) FCurrentRecord = -1;
    } else {
        FBuffers.reserve(newSize);
        while (FBuffers.size() < newSize)
            FBuffers.push_back(AllocRecordBuffer());
    }
    FBufferCount = value;
    // Refills new room forward first, then backward if the end was hit and records exist. This is
    // skipped during destruction.
    if (!ComponentState().Contains(csDestroying)) {
        GetNextRecords();
        if (FRecordCount < FBufferCount && FRecordCount > 0) AdjustLinksFirstRecord(GetPriorRecords());
    }
    UpdateLinksRange();
}

// ---------------------------------------------------------------------------
// Navigation

void TDataSet::First() {
    // Any pending edit is posted or cancelled before moving.
    CheckBrowseMode();
    DoBeforeScroll();
    ClearBuffers();
    try {
        // InternalFirst puts the cursor before the first record, so GetNextRecord fetches that
        // record and GetNextRecords fills the rest of the ring.
        InternalFirst();
        GetNextRecord();
        GetNextRecords();
    } catch (...) {
        // Data sources are told even on failure, so they redraw the cleared ring. FBOF is set
        // again because ActivateBuffers cleared it.
        FBOF = true;
        DataEvent(deDataSetChange, 0);
        throw;
    }
    FBOF = true;
    DataEvent(deDataSetChange, 0);
    DoAfterScroll();
}

void TDataSet::Last() {
    CheckBrowseMode();
    DoBeforeScroll();
    ClearBuffers();
    try {
        // The mirror of First: InternalLast puts the cursor past the end and the ring is filled
        // backward. FEOF is set again afterwards.
        InternalLast();
        GetPriorRecord();
        GetPriorRecords();
    } catch (...) {
        FEOF = true;
        DataEvent(deDataSetChange, 0);
        throw;
    }
    FEOF = true;
    DataEvent(deDataSetChange, 0);
    DoAfterScroll();
}

// Returns the signed number of records actually moved. BeforeScroll fires even when nothing moves,
// but AfterScroll fires only when a move was attempted. A distance of 0, or moving toward an end
// already reached, returns 0.
int32_t TDataSet::MoveBy(int32_t distance) {
    CheckBrowseMode();
    int32_t moved = 0;
    DoBeforeScroll();
    if ((distance > 0 && !FEOF) || (distance < 0 && !FBOF)) {
        FBOF = false;
        FEOF = false;
        const int32_t oldRecordCount = FRecordCount;
        int32_t scroll = 0; // positions the buffers moved
        // Trace with 3 buffers, all full, active 2: MoveBy(2) fetches two records and scroll
        // becomes -2, so links receive deDataSetScroll -2. If the record count changed instead, a
        // full deDataSetChange is sent.
        auto notify = [&] {
            if (FRecordCount != oldRecordCount)
                DataEvent(deDataSetChange, 0);
            else
                DataEvent(deDataSetScroll, scroll);
        };
        try {
            while (distance > 0) {
                // Within the ring only the active index moves. At its end a record is fetched, and
                // in a full ring the active index stays on the new last slot while the buffers
                // scroll.
                if (FActiveRecord < FRecordCount - 1) {
                    ++FActiveRecord;
                } else {
                    const bool full = FRecordCount == FBufferCount;
                    if (!GetNextRecord()) {
                        // Hitting the end stops early, and moved reports the partial distance.
                        FEOF = true;
                        break;
                    }
                    if (full)
                        --scroll;
                    else
                        ++FActiveRecord;
                }
                --distance;
                ++moved;
            }
            while (distance < 0) {
                if (FActiveRecord > 0) {
                    --FActiveRecord;
                } else {
                    const bool full = FRecordCount == FBufferCount;
                    if (!GetPriorRecord()) {
                        FBOF = true;
                        break;
                    }
                    // The new record went to index 0; when the ring grew the
                    // active index moved with the old records.
                    if (full)
                        ++scroll;
                    else {
                        --FActiveRecord;
                        ++scroll;
                    }
                }
                ++distance;
                --moved;
            }
        } catch (...) {
            notify();
            throw;
        }
        notify();
        DoAfterScroll();
    }
    return moved;
}

void TDataSet::Resync(TResyncMode mode) {
    // The spare slot receives the fresh copy of the current record.
    TRecordBuffer spare = FBuffers[static_cast<size_t>(FRecordCount)];
    if (mode.Contains(rmExact)) {
        CursorPosChanged();
        // With rmExact the cursor's own record must still exist, or SRecordNotFound is raised.
        // Otherwise the current, next or prior record is taken, and if none of them can be fetched
        // the ring is emptied.
        if (GetRecord(spare, gmCurrent, true) != grOK) DSError(SRecordNotFound, this);
    } else if (GetRecord(spare, gmCurrent, false) != grOK && GetRecord(spare, gmNext, false) != grOK &&
               GetRecord(spare, gmPrior, false) != grOK) {
        ClearBuffers();
        DataEvent(deDataSetChange, 0);
        return;
    }
    // With rmCenter the record goes mid-window, for example 2 records before it with 5 buffers.
    // Otherwise as many records come before it as before, so its row stays put.
    int32_t count = mode.Contains(rmCenter) ? (FBufferCount - 1) / 2 : FActiveRecord;
    MoveBuffer(FRecordCount, 0);
    // The fetched record becomes the only one, in buffer 0. Each prior fetch then raises
    // FActiveRecord, which keeps it pointing at that record, and GetPriorRecords fills any room
    // left after the end is hit.
    ActivateBuffers();
    FCurrentRecord = 0;
    try {
        while (count > 0 && GetPriorRecord())
            --count;
        GetNextRecords();
        GetPriorRecords();
    } catch (...) {
        DataEvent(deDataSetChange, 0);
        throw;
    }
    DataEvent(deDataSetChange, 0);
}

bool TDataSet::IsSequenced() {
    // The base defaults are sequenced, an unknown record count and an unknown record number (-1),
    // and SetRecNo ignores its value. Descendants override them.
    return true;
}
int32_t TDataSet::GetRecordCount() {
    return -1;
}
int32_t TDataSet::GetRecNo() {
    return -1;
}
void TDataSet::SetRecNo(int32_t) {}

// ---------------------------------------------------------------------------
// Bookmarks

TBookmarkStr TDataSet::GetBookmarkStr() {
    // Empty when inactive, empty, without a bookmark size, or when the record is not a stored one:
    // inserted, BOF and EOF buffers have no bookmark.
    if (!Active() || FRecordCount == 0 || FBookmarkSize <= 0) return TBookmarkStr();
    // During calculated-field evaluation, the buffer being calculated is used instead of the
    // active one.
    TRecordBuffer buffer = FState == dsCalcFields && FCalcBuffer ? FCalcBuffer : ActiveBuffer();
    if (GetBookmarkFlag(buffer) != bfCurrent) return TBookmarkStr();
    TBookmarkStr result(static_cast<size_t>(FBookmarkSize), '\0');
    GetBookmarkData(buffer, result.data());
    return result;
}

void TDataSet::SetBookmarkStr(const TBookmarkStr& value) {
    if (value.empty()) return;
    // GotoBookmark takes a mutable pointer, so the value is copied first.
    TBookmarkStr copy = value;
    GotoBookmark(copy.data());
}

TBookmark TDataSet::GetBookmark() {
    // A heap copy that the caller must release with FreeBookmark. The result is null when there is
    // no bookmark.
    const TBookmarkStr s = GetBookmarkStr();
    if (s.empty()) return nullptr;
    char* result = new char[s.size()];
    std::memcpy(result, s.data(), s.size());
    return result;
}

void TDataSet::FreeBookmark(TBookmark bookmark) {
    delete[] static_cast<char*>(bookmark);
}

void TDataSet::GotoBookmark(TBookmark bookmark) {
    // A null bookmark is ignored. Resync with rmExact raises if the record is gone, and rmCenter
    // centers it in the window.
    if (!bookmark) return;
    CheckBrowseMode();
    DoBeforeScroll();
    InternalGotoBookmark(bookmark);
    Resync({rmExact, rmCenter});
    DoAfterScroll();
}

int32_t TDataSet::CompareBookmarks(TBookmark bookmark1, TBookmark bookmark2) {
    // The base orders null before non-null and reports any two non-null bookmarks as equal.
    if (!bookmark1 && !bookmark2) return 0;
    if (!bookmark1) return -1;
    if (!bookmark2) return 1;
    return 0;
}

bool TDataSet::BookmarkValid(TBookmark) {
    // The base treats every bookmark as invalid.
    return false;
}

// ---------------------------------------------------------------------------
// Editing

void TDataSet::CheckCanModify() {
    // GetCanModify and GetDataSource default to true and to no master source.
    if (!GetCanModify()) DSError(SDataSetReadOnly, this);
}

bool TDataSet::GetCanModify() {
    return true;
}
TDataSource* TDataSet::GetDataSource() {
    return nullptr;
}

void TDataSet::CheckOperation(const std::function<void()>& operation, const TDataSetErrorEvent& errorEvent) {
    // Each attempt first positions the cursor on the active record. Only EDatabaseError is offered
    // to ErrorEvent, whose action defaults to daFail and so rethrows. Other errors propagate
    // directly.
    for (;;) {
        try {
            UpdateCursorPos();
            operation();
            return;
        } catch (EDatabaseError& e) {
            TDataAction action = daFail;
            if (errorEvent) errorEvent(this, e, action);
            if (action == daFail) throw;
            if (action == daAbort) Abort();
            // daRetry: run again, from the active record.
            CursorPosChanged();
        }
    }
}

void TDataSet::UpdateRecord() {
    // deUpdateRecord lets the data links write pending control values into the fields. Outside
    // edit, insert and set-key states it raises SNotEditing.
    if (!(FState == dsEdit || FState == dsInsert || FState == dsSetKey)) DSError(SNotEditing, this);
    DataEvent(deUpdateRecord, 0);
}

void TDataSet::CheckBrowseMode() {
    CheckActive();
    // Tells the links to finish pending input before the state is resolved.
    DataEvent(deCheckBrowseMode, 0);
    switch (FState) {
    case dsEdit:
    case dsInsert:
        UpdateRecord();
        // An edit or insert with changes is posted, and one without changes is cancelled.
        if (FModified)
            Post();
        else
            Cancel();
        break;
    case dsSetKey:
        Post();
        break;
    default:
        break;
    }
}

void TDataSet::Edit() {
    // Already editing is a no-op, and an empty dataset starts an insert instead.
    if (FState == dsEdit || FState == dsInsert) return;
    if (FRecordCount == 0) {
        Insert();
        return;
    }
    CheckBrowseMode();
    CheckCanModify();
    DoBeforeEdit();
    // Runs inside the OnEditError retry loop. State, deRecordChange and AfterEdit follow only on
    // success.
    CheckOperation([this] { InternalEdit(); }, OnEditError);
    SetState(dsEdit);
    DataEvent(deRecordChange, 0);
    DoAfterEdit();
}

void TDataSet::BeginInsertAppend() {
    // The steps Insert, Append and AddRecord share before the new buffer is made.
    CheckBrowseMode();
    CheckCanModify();
    DoBeforeInsert();
    DoBeforeScroll();
}

void TDataSet::PrepareInsertBuffer() {
    // The cursor stands on the record the new one goes in front of, so the
    // descendant's InternalInsert / InternalPost know the place.
    // That record's bookmark stands for the new one's place until it is
    // posted or cancelled (see SetCurrentRecord).
    UpdateCursorPos();
    FInsertBookmark = GetBookmarkStr();
    const bool empty = FRecordCount == 0;
    // Trace with 3 records and active 1: the spare slot moves into slot 1 and the old records at 1
    // and 2 shift to 2 and 3. With 3 buffers, the record pushed to index 3 becomes the spare and
    // drops out.
    MoveBuffer(FRecordCount, FActiveRecord);
    TRecordBuffer buffer = ActiveBuffer();
    InitRecord(buffer);
    if (empty) SetBookmarkFlag(buffer, bfBOF);
    if (FRecordCount < FBufferCount) ++FRecordCount;
    // The cursor already stands on the new record's place.
    FCurrentRecord = empty ? -1 : FActiveRecord;
    FBOF = false;
    FEOF = false;
}

void TDataSet::PrepareAppendBuffer() {
    // Appending discards the window and starts from a single new record flagged bfEOF.
    ClearBuffers();
    TRecordBuffer buffer = FBuffers[0];
    InitRecord(buffer);
    SetBookmarkFlag(buffer, bfEOF);
    FRecordCount = 1;
    FBOF = false;
    FEOF = false;
    // Fill the records before the new one, so it appears after the last.
    FCurrentRecord = -1;
    // The first GetPriorRecord sees FCurrentRecord -1 and calls SetCurrentRecord(0). Its bfEOF
    // flag sends the cursor to the end, so the last records fill in before the new one, and each
    // fetch keeps FActiveRecord on it.
    AdjustLinksFirstRecord(GetPriorRecords());
}

void TDataSet::EndInsertAppend() {
    SetState(dsInsert);
    try {
        // If OnNewRecord fails, the new record is discarded by returning to browse and resyncing,
        // and the error is rethrown.
        DoOnNewRecord();
    } catch (...) {
        UpdateCursorPos();
        SetState(dsBrowse);
        Resync({});
        throw;
    }
    // Values set by OnNewRecord do not count as changes, so CheckBrowseMode cancels an untouched
    // new record instead of posting it.
    FModified = false;
    DataEvent(deDataSetChange, 0);
    DoAfterInsert();
    DoAfterScroll();
}

void TDataSet::Insert() {
    BeginInsertAppend();
    PrepareInsertBuffer();
    // The new buffer is ready before InternalInsert and EndInsertAppend run.
    InternalInsert();
    EndInsertAppend();
}

void TDataSet::Append() {
    BeginInsertAppend();
    PrepareAppendBuffer();
    InternalInsert();
    EndInsertAppend();
}

void TDataSet::Post() {
    // UpdateRecord raises unless the state is edit, insert or set key. Set-key mode passes it but
    // returns here without posting.
    UpdateRecord();
    if (FState != dsEdit && FState != dsInsert) return;
    DataEvent(deCheckBrowseMode, 0);
    DoBeforePost();
    // Runs inside the OnPostError retry loop. Afterwards the fields are marked unmodified, and
    // Resync refetches the posted record around the current position.
    CheckOperation([this] { InternalPost(); }, OnPostError);
    for (int32_t i = 0; i < FieldCount(); ++i)
        FFields->Fields(i)->SetModified(false);
    SetState(dsBrowse);
    Resync({});
    DoAfterPost();
}

void TDataSet::Cancel() {
    if (FState != dsEdit && FState != dsInsert) return;
    DataEvent(deCheckBrowseMode, 0);
    DoBeforeCancel();
    // Only cancelling an insert removes a row, so only then are the scroll events sent.
    const bool scrollEvents = FState == dsInsert;
    if (scrollEvents) DoBeforeScroll();
    UpdateCursorPos();
    InternalCancel();
    for (int32_t i = 0; i < FieldCount(); ++i)
        FFields->Fields(i)->SetModified(false);
    SetState(dsBrowse);
    Resync({});
    DoAfterCancel();
    if (scrollEvents) DoAfterScroll();
}

void TDataSet::Delete() {
    CheckActive();
    // Deleting a new or set-key record just cancels it, and an empty dataset raises SDataSetEmpty.
    if (FState == dsInsert || FState == dsSetKey) {
        Cancel();
        return;
    }
    if (FRecordCount == 0) DSError(SDataSetEmpty, this);
    DataEvent(deCheckBrowseMode, 0);
    DoBeforeDelete();
    DoBeforeScroll();
    CheckOperation([this] { InternalDelete(); }, OnDeleteError);
    SetState(dsBrowse);
    Resync({});
    DoAfterDelete();
    DoAfterScroll();
}

void TDataSet::SetFields(std::span<const Variant> values) {
    // Values beyond the field count are ignored. An Empty variant leaves its field as it is, which
    // differs from Null.
    const auto n = std::min<size_t>(values.size(), static_cast<size_t>(FieldCount()));
    for (size_t i = 0; i < n; ++i)
        if (!values[i].IsEmpty()) FFields->Fields(static_cast<int32_t>(i))->SetAsVariant(values[i]);
}

void TDataSet::AddRecord(std::initializer_list<Variant> values, bool append) {
    BeginInsertAppend();
    if (append)
        PrepareAppendBuffer();
    else
        PrepareInsertBuffer();
    SetState(dsInsert);
    try {
        // The order is OnNewRecord, AfterInsert, the values, BeforePost, then InternalAddRecord in
        // the OnPostError retry loop. Any failure returns the dataset to browse, resyncs and
        // rethrows.
        DoOnNewRecord();
        // Defaults set in AfterInsert give way to the values passed in.
        DoAfterInsert();
        SetFields(std::span<const Variant>(values.begin(), values.size()));
        DoBeforePost();
        TRecordBuffer buffer = ActiveBuffer();
        CheckOperation([this, buffer, append] { InternalAddRecord(buffer, append); }, OnPostError);
    } catch (...) {
        SetState(dsBrowse);
        Resync({});
        throw;
    }
    SetState(dsBrowse);
    Resync({});
    DoAfterPost();
    DoAfterScroll();
}

void TDataSet::InsertRecord(std::initializer_list<Variant> values) {
    AddRecord(values, false);
}
void TDataSet::AppendRecord(std::initializer_list<Variant> values) {
    AddRecord(values, true);
}

void TDataSet::Refresh() {
    // BeforeRefresh fires before pending edits are resolved. The window is resynced even when
    // InternalRefresh fails.
    DoBeforeRefresh();
    CheckBrowseMode();
    UpdateCursorPos();
    try {
        InternalRefresh();
    } catch (...) {
        Resync({});
        throw;
    }
    Resync({});
    DoAfterRefresh();
}

void TDataSet::InitRecord(TRecordBuffer buffer) {
    // New records are flagged bfInserted, which GetBookmarkStr and SetCurrentRecord rely on.
    InternalInitRecord(buffer);
    ClearCalcFields(buffer);
    SetBookmarkFlag(buffer, bfInserted);
}

void TDataSet::ClearCalcFields(TRecordBuffer) {}
void TDataSet::DoBeforeEdit() {
    Fire(BeforeEdit, this);
}
void TDataSet::InternalCancel() {}
void TDataSet::InternalEdit() {}
void TDataSet::InternalInsert() {}
void TDataSet::InternalRefresh() {}
void TDataSet::InternalPost() {
    // The base post only checks required fields.
    CheckRequiredFields();
}

void TDataSet::CheckRequiredFields() {
    for (int32_t i = 0; i < FieldCount(); ++i) {
        TField* f = FFields->Fields(i);
        // Only editable data fields that are null count. The first one found gets focus, and then
        // SFieldRequired is raised.
        if (f->Required() && !f->ReadOnly() && f->FieldKind() == fkData && f->IsNull()) {
            f->FocusControl();
            DatabaseError(Format(LoadResString(SFieldRequired), {f->DisplayName()}), this);
        }
    }
}

// ---------------------------------------------------------------------------
// Fields

void TDataSet::CreateFields() {
    for (int32_t i = 0; i < FFieldDefs->Count(); ++i) {
        TFieldDef* def = FFieldDefs->Items(i);
        // Definitions of unknown type or marked hidden get no field.
        if (def->DataType() == ftUnknown || def->Attributes().Contains(faHiddenCol)) continue;
        def->CreateField(this);
    }
}

void TDataSet::BindFields(bool binding) {
    // Unbinding zeroes the offsets, and the field number for non-data fields. Binding gives each
    // data field its definition's number and checks types.
    FCalcFieldsSize = 0;
    for (int32_t i = 0; i < FieldCount(); ++i) {
        TField* f = FFields->Fields(i);
        if (!binding) {
            if (f->FieldKind() != fkData) f->SetFieldNo(0);
            f->SetOffset(0);
            continue;
        }
        if (f->FieldKind() == fkData) {
            TFieldDef* def = FFieldDefs->Find(f->FieldName());
            // Besides identical types, the pairs currency/BCD, string/fixed char, blob/typed or
            // Oracle blob, and memo/formatted memo or Oracle CLOB are accepted.
            if (def->DataType() != f->DataType() &&
                !(f->DataType() == ftCurrency && def->DataType() == ftBCD) &&
                !(f->DataType() == ftString && def->DataType() == ftFixedChar) &&
                !(f->DataType() == ftBlob &&
                  (def->DataType() == ftTypedBinary || def->DataType() == ftOraBlob)) &&
                !(f->DataType() == ftMemo && (def->DataType() == ftFmtMemo || def->DataType() == ftOraClob)))
                DatabaseError(
                    Format(LoadResString(SFieldTypeMismatch),
                           {f->DisplayName(), FieldTypeName(f->DataType()), FieldTypeName(def->DataType())}),
                    this);
            f->SetFieldNo(def->FieldNo());
            f->SetOffset(0);
        } else {
            if (f->FieldKind() == fkLookup &&
                (!f->LookupDataSet() || f->KeyFields().empty() || f->LookupKeyFields().empty() ||
                 f->LookupResultField().empty()))
                DatabaseError(Format(LoadResString(SLookupInfoError), {f->DisplayName()}), this);
            // Calculated and lookup fields get FieldNo -1 and consecutive places in the calc area.
            // Trace with DataSize 4 then 20: offsets are 0 and 5, and FCalcFieldsSize ends at 26.
            f->SetFieldNo(-1);
            f->SetOffset(FCalcFieldsSize);
            FCalcFieldsSize += f->DataSize() + 1;
        }
    }
}

void TDataSet::DestroyFields() {
    // Only fields this dataset owns are deleted, and they are gathered first because each deletion
    // changes the list.
    std::vector<TField*> owned;
    for (int32_t i = 0; i < FieldCount(); ++i)
        if (FFields->Fields(i)->Owner() == this) owned.push_back(FFields->Fields(i));
    for (TField* f : owned)
        delete f; // each leaves the list in its destructor
}

void TDataSet::GetFieldList(std::vector<TField*>& list, const std::string& fieldNames) const {
    int32_t pos = 1;
    // Splits the names with ExtractFieldName. Each name is looked up with FieldByName, and a
    // trailing ';' adds nothing.
    while (pos <= static_cast<int32_t>(fieldNames.size()))
        list.push_back(FieldByName(ExtractFieldName(fieldNames, pos)));
}

void TDataSet::GetFieldList(TList& list, const std::string& fieldNames) const {
    std::vector<TField*> fields;
    GetFieldList(fields, fieldNames);
    for (TField* f : fields)
        list.Add(f);
}

void TDataSet::GetFieldNames(std::vector<std::string>& list) const {
    if (FieldCount() > 0) {
        for (int32_t i = 0; i < FieldCount(); ++i)
            list.push_back(FFields->Fields(i)->FieldName());
    } else {
        // Without fields, the names come from the field definitions, refreshed first.
        FFieldDefs->Update();
        for (int32_t i = 0; i < FFieldDefs->Count(); ++i)
            list.push_back(FFieldDefs->Items(i)->Name());
    }
}

Variant TDataSet::GetFieldValue(const std::string& fieldNames) const {
    // A single name yields that field's value. "A;B" yields a variant array with elements 0 and 1,
    // in list order.
    if (fieldNames.find(';') == std::string::npos) return FieldByName(fieldNames)->Value();
    std::vector<TField*> fields;
    GetFieldList(fields, fieldNames);
    Variant result = VarArrayCreate(0, static_cast<int32_t>(fields.size()) - 1, varVariant);
    for (size_t i = 0; i < fields.size(); ++i)
        result.SetElement(static_cast<int32_t>(i), fields[i]->Value());
    return result;
}

void TDataSet::SetFieldValue(const std::string& fieldNames, const Variant& value) {
    if (fieldNames.find(';') == std::string::npos) {
        FieldByName(fieldNames)->SetValue(value);
        return;
    }
    std::vector<TField*> fields;
    GetFieldList(fields, fieldNames);
    // Element i of Value goes to the i-th listed field.
    for (size_t i = 0; i < fields.size(); ++i)
        fields[i]->SetValue(value.GetElement(static_cast<int32_t>(i)));
}

void TDataSet::GetCalcFields(TRecordBuffer buffer) {
    // Skipped when no calculated or lookup fields exist. The temporary dsCalcFields state is
    // restored on failure too.
    if (FCalcFieldsSize <= 0) return;
    const TDataSetState saved = FState;
    FState = dsCalcFields;
    try {
        CalculateFields(buffer);
    } catch (...) {
        FState = saved;
        throw;
    }
    FState = saved;
}

void TDataSet::CalculateFields(TRecordBuffer buffer) {
    FCalcBuffer = buffer;
    // In dsInternalCalc the calc area is not cleared and lookups are not run. FCalcBuffer is left
    // pointing at Buffer afterwards.
    if (FState != dsInternalCalc) {
        ClearCalcFields(buffer);
        for (int32_t i = 0; i < FieldCount(); ++i)
            if (FFields->Fields(i)->FieldKind() == fkLookup) CalcLookupValue(FFields->Fields(i));
    }
    DoOnCalcFields();
}

void TDataSet::CalcLookupValue(TField* field) {
    TDataSet* lookup = field->LookupDataSet();
    // A missing or closed lookup dataset leaves the field as ClearCalcFields left it. Several key
    // fields pass their values as a variant array.
    if (!lookup || !lookup->Active()) return;
    const Variant keys = GetFieldValue(field->KeyFields());
    const Variant value = lookup->Lookup(field->LookupKeyFields(), keys, field->LookupResultField());
    field->SetValue(value);
}

// ---------------------------------------------------------------------------
// Notification

bool TDataSet::IsLinkedTo(TDataSource* dataSource) {
    // Follows the chain of master data sources, and stops at a source without a dataset.
    while (dataSource) {
        TDataSet* ds = dataSource->DataSet();
        if (!ds) break;
        if (ds == this) return true;
        dataSource = ds->GetDataSource();
    }
    return false;
}

void TDataSet::DataEvent(TDataEvent event, intptr_t info) {
    switch (event) {
    case deFieldChange: {
        auto* field = reinterpret_cast<TField*>(info);
        // Info carries the changed TField. Only data and internal-calc fields set FModified.
        if (field && (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc)) FModified = true;
        // Calculated values follow edits only when AutoCalcFields.
        if (FState != dsSetKey && FAutoCalcFields && FCalcFieldsSize > 0 && ActiveBuffer() &&
            (FState == dsEdit || FState == dsInsert))
            GetCalcFields(ActiveBuffer());
        if (field) field->Change();
        break;
    }
    case dePropertyChange:
        // A property change marks the field definitions as needing an update.
        FFieldDefs->SetUpdated(false);
        break;
    default:
        break;
    }
    if (FDisableCount == 0) {
        // Every scroll sends events: a dataset nobody watches answers at once.
        if (!FDataSources.empty()) NotifyDataSources(event, info);
    } else if ((event == deUpdateState && FState == dsInactive) || event == deLayoutChange) {
        // While controls are disabled, closing or a layout change upgrades the event
        // EnableControls will send to deLayoutChange.
        FEnableEvent = deLayoutChange;
    }
}

void TDataSet::NotifyDataSources(TDataEvent event, intptr_t info) {
    // A copy: a source may detach itself while it handles the event.
    const std::vector<TDataSource*> sources = FDataSources;
    for (TDataSource* ds : sources)
        ds->DataEvent(event, info);
}

void TDataSet::DisableControls() {
    // Calls nest. The first one snapshots the state and makes deDataSetChange the event to send
    // when controls are enabled again.
    if (FDisableCount == 0) {
        FDisableState = FState;
        FEnableEvent = deDataSetChange;
    }
    ++FDisableCount;
}

void TDataSet::EnableControls() {
    // An EnableControls without a matching DisableControls is ignored. On the last one, a state
    // change is reported, then the pending event unless the dataset was or is inactive.
    if (FDisableCount == 0) return;
    if (--FDisableCount == 0) {
        if (FDisableState != FState) DataEvent(deUpdateState, 0);
        if (FDisableState != dsInactive && FState != dsInactive) DataEvent(FEnableEvent, 0);
    }
}

// ---------------------------------------------------------------------------
// Defaults of the optional operations

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField*, TBlobStreamMode) {
    // The base has no blob streams, so GetBlobFieldData raises SBlobStreamUnavailable unless a
    // descendant overrides this.
    return nullptr;
}

int64_t TDataSet::GetBlobFieldData(int32_t fieldNo, std::string& buffer) {
    buffer.clear();
    TField* field = FieldByNumber(fieldNo);
    if (field == nullptr) DatabaseErrorFmt(LoadResString(SFieldNotFound), {std::to_string(fieldNo)}, this);
    std::unique_ptr<TStream> stream = CreateBlobStream(field, bmRead);
    if (!stream) DatabaseErrorFmt(LoadResString(SBlobStreamUnavailable), {field->DisplayName()}, this);
    // Returns whatever ReadWhole reports after filling Buffer, which was cleared first.
    return stream->ReadWhole(buffer);
}
bool TDataSet::GetCurrentRecord(TRecordBuffer) {
    return false;
}
bool TDataSet::GetFieldData(TField*, void*) {
    return false;
}
bool TDataSet::Locate(const std::string&, const Variant&, TLocateOptions) {
    return false;
}
Variant TDataSet::Lookup(const std::string&, const Variant&, const std::string&) {
    return Variant::Null();
}

int32_t TDataSet::Translate(const char* src, char* dest, bool) {
    if (!src) return 0;
    // Copies Src with its terminator and returns its length. memmove permits overlap, and Dest
    // equal to Src is left alone.
    const auto len = static_cast<int32_t>(std::strlen(src));
    if (dest && dest != src) std::memmove(dest, src, static_cast<size_t>(len) + 1);
    return len;
}

#if LMR_HOST_GENERATION >= 5
void TDataSet::PSEndTransaction(bool) {}
void TDataSet::PSExecute() {
    // The provider defaults: no SQL, no parameters and no transactions. PSGetQuoteChar gives a
    // double quote.
    DSError(SProviderExecuteNotSupported, this);
}
int32_t TDataSet::PSExecuteStatement(const std::string&, TParams*, void*) {
    DSError(SProviderSQLNotSupported, this);
}
void TDataSet::PSGetAttributes(TList*) {}
std::unique_ptr<TIndexDef> TDataSet::PSGetDefaultOrder() {
    return nullptr;
}
std::string TDataSet::PSGetKeyFields() {
    return std::string();
}
TParams* TDataSet::PSGetParams() {
    return nullptr;
}
std::string TDataSet::PSGetQuoteChar() {
    return "\"";
}
std::string TDataSet::PSGetTableName() {
    return std::string();
}
TIndexDefs* TDataSet::PSGetIndexDefs(TIndexOptions) {
    return nullptr;
}
std::unique_ptr<EUpdateError> TDataSet::PSGetUpdateException(Exception& e, EUpdateError* prev) {
    const int32_t prevCode = prev ? prev->ErrorCode() : 0;
    // Wraps E's message with the previous error's code, or 0 without one. std::current_exception
    // means it must be called while the error is being handled.
    return std::make_unique<EUpdateError>(e.Message(), std::string(), 0, prevCode, std::current_exception());
}
bool TDataSet::PSInTransaction() {
    return false;
}
bool TDataSet::PSIsSQLBased() {
    return false;
}
bool TDataSet::PSIsSQLSupported() {
    return false;
}
void TDataSet::PSReset() {}
void TDataSet::PSSetParams(TParams* params) {
    // An empty or absent parameter list is accepted, and any parameter raises SParamsNotSupported.
    if (params && params->Count() > 0) DSError(SParamsNotSupported, this);
}
void TDataSet::PSSetCommandText(const std::string& commandText) {
    if (!commandText.empty()) DSError(SProviderSQLNotSupported, this);
}
void TDataSet::PSStartTransaction() {}
bool TDataSet::PSUpdateRecord(TUpdateKind, TDataSet*) {
    return false;
}
#endif

// ---------------------------------------------------------------------------
// Events

void TDataSet::DoAfterCancel() {
    // Each Do method only fires its event through Fire, so descendants can override it to act
    // before or after the handler.
    Fire(AfterCancel, this);
}
void TDataSet::DoAfterClose() {
    Fire(AfterClose, this);
}
void TDataSet::DoAfterDelete() {
    Fire(AfterDelete, this);
}
void TDataSet::DoAfterEdit() {
    Fire(AfterEdit, this);
}
void TDataSet::DoAfterInsert() {
    Fire(AfterInsert, this);
}
void TDataSet::DoAfterOpen() {
    Fire(AfterOpen, this);
}
void TDataSet::DoAfterPost() {
    Fire(AfterPost, this);
}
void TDataSet::DoAfterScroll() {
    Fire(AfterScroll, this);
}
void TDataSet::DoAfterRefresh() {
    Fire(AfterRefresh, this);
}
void TDataSet::DoBeforeCancel() {
    Fire(BeforeCancel, this);
}
void TDataSet::DoBeforeClose() {
    Fire(BeforeClose, this);
}
void TDataSet::DoBeforeDelete() {
    Fire(BeforeDelete, this);
}
void TDataSet::DoBeforeInsert() {
    Fire(BeforeInsert, this);
}
void TDataSet::DoBeforeOpen() {
    Fire(BeforeOpen, this);
}
void TDataSet::DoBeforePost() {
    Fire(BeforePost, this);
}
void TDataSet::DoBeforeScroll() {
    Fire(BeforeScroll, this);
}
void TDataSet::DoBeforeRefresh() {
    Fire(BeforeRefresh, this);
}
void TDataSet::DoOnCalcFields() {
    Fire(OnCalcFields, this);
}
// Called by EndInsertAppend and AddRecord while the state is already dsInsert.
void TDataSet::DoOnNewRecord() {
    Fire(OnNewRecord, this);
}

} // namespace host
