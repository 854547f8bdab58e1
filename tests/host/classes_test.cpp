// Component ownership, notifications, loading, Assign errors, the pointer
// list's bounds and the filer's binary-property round trip.
#include "host/Classes.h"
#include "host/Exceptions.h"
#include "host/Filer.h"
#include "host/Lists.h"
#include "host/Streams.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace host;

namespace {

// Records what it is told, and clears its reference like real components do.
class TRecorder : public TComponent {
public:
    // The log pointer is optional. With the default null nothing is recorded, so tests that only
    // look at Peer or LoadedCalls pass no log.
    explicit TRecorder(TComponent* owner, std::vector<std::string>* log = nullptr)
        : TComponent(owner), FLog(log) {}
    ~TRecorder() override {
        // This runs before the base TComponent destructor, so a component's "destroy" entry comes
        // before anything its own base destructor sends to the components it owns.
        if (FLog) FLog->push_back("destroy " + Name());
    }
    void Notification(TComponent* component, TOperation operation) override {
        // Entries read "<receiver> +<component>" for opInsert and "<receiver> -<component>" for
        // opRemove; for example "A -C" means A was told that C is going.
        if (FLog) FLog->push_back(Name() + (operation == opInsert ? " +" : " -") + component->Name());
        // Dropping Peer when it is removed is what the deletion and FreeNotification tests check;
        // without it Peer would keep pointing at a destroyed component.
        if (operation == opRemove && component == Peer) Peer = nullptr;
        // The base Notification still runs so that TComponent's own handling of the event is kept;
        // TCarelessListener covers the case where it is skipped.
        TComponent::Notification(component, operation);
    }
    void Loaded() override {
        // The base Loaded runs first and the state is sampled after it, so WasReadingInLoaded
        // shows the state the base call leaves behind.
        TComponent::Loaded();
        LoadedCalls++;
        WasReadingInLoaded = ComponentState().Contains(csReading);
    }
    TComponent* Peer = nullptr;
    int LoadedCalls = 0;
    // Starts true, so a Loaded that never runs, or that runs with csReading still set, fails the
    // EXPECT_FALSE in the loading test.
    bool WasReadingInLoaded = true;

private:
    std::vector<std::string>* FLog;
};

// Forgets to call the base Notification: the registration must still not dangle.
class TCarelessListener : public TComponent {
public:
    using TComponent::TComponent;
    // Only counts calls. It never forwards to TComponent::Notification, which is the point of this
    // class.
    void Notification(TComponent*, TOperation) override { Calls++; }
    int Calls = 0;
};

} // namespace

// Form logs its own "destroy" first because the derived destructor runs before the base one. The
// children then go last inserted first (C, B, A), and before each one goes, the siblings still
// alive are told: A and B get "-C", A gets "-B", and A, being last, gets nothing.
TEST(Component, OwnerDestroysChildrenLastInsertedFirst) {
    std::vector<std::string> log;
    auto* form = new TRecorder(nullptr, &log);
    form->SetName("Form");
    for (const char* n : {"A", "B", "C"})
        (new TRecorder(form, &log))->SetName(n);
    // The log is cleared so that only destruction is compared, not what naming and insertion
    // logged during setup.
    log.clear();
    delete form;
    EXPECT_EQ(log, (std::vector<std::string>{"destroy Form", "A -C", "B -C", "destroy C", "A -B", "destroy B",
                                             "destroy A"}));
}

TEST(Component, DeletingAChildFirstRemovesItFromItsOwnerAndTellsTheSiblings) {
    TRecorder form(nullptr);
    auto* a = new TRecorder(&form);
    auto* b = new TRecorder(&form);
    a->Peer = b;
    ASSERT_EQ(form.ComponentCount(), 2);
    EXPECT_EQ(b->ComponentIndex(), 1);
    // b is deleted directly rather than through its owner. The checks below expect it to leave
    // form's list and clear a's Peer through the opRemove notification.
    delete b;
    EXPECT_EQ(form.ComponentCount(), 1);
    EXPECT_EQ(form.Components(0), a);
    EXPECT_EQ(a->Peer, nullptr);
    // With one component left, index 1 is past the end and must raise rather than return a stale
    // pointer.
    EXPECT_THROW(form.Components(1), EListError);
}

// Each pass links a dataset and a session that belong to different owners, and only one
// FreeNotification call is made. Both orders of destruction are then expected to clear the
// survivor's Peer, so the single registration has to give notifications in both directions.
TEST(Component, FreeNotificationWorksInEitherDestructionOrder) {
    for (bool sessionFirst : {true, false}) {
        auto* formA = new TComponent(nullptr);
        auto* formB = new TComponent(nullptr);
        auto* dataset = new TRecorder(formA);
        auto* session = new TRecorder(formB);
        dataset->Peer = session;
        session->Peer = dataset;
        dataset->FreeNotification(session);
        if (sessionFirst) {
            delete formB;
            EXPECT_EQ(dataset->Peer, nullptr);
            delete formA;
        } else {
            delete formA;
            EXPECT_EQ(session->Peer, nullptr);
            delete formB;
        }
    }
}

// The listener never calls the base Notification. Calls == 1 shows that the removal was delivered
// once, and deleting the listener afterwards must not reach the already-deleted source.
TEST(Component, RegistrationDoesNotDangleWhenAListenerSkipsTheBaseNotification) {
    auto* listener = new TCarelessListener(nullptr);
    auto* source = new TComponent(nullptr);
    listener->FreeNotification(source);
    delete source; // the listener's list must lose the pointer anyway
    EXPECT_EQ(listener->Calls, 1);
    delete listener; // would touch freed memory under the sanitizers otherwise
}

// "QUERY1" clashes with "Query1" because the comparison ignores case, and "1abc" is refused
// because it begins with a digit. FindComponent also ignores case and returns null for an empty
// name. The owner has no name, so the path is just "Query1".
TEST(Component, NamesAreUniqueAmongSiblingsIgnoringCase) {
    TComponent form(nullptr);
    auto* a = new TComponent(&form);
    a->SetName("Query1");
    auto* b = new TComponent(&form);
    EXPECT_THROW(b->SetName("QUERY1"), EComponentError);
    EXPECT_THROW(b->SetName("1abc"), EComponentError);
    EXPECT_EQ(form.FindComponent("query1"), a);
    EXPECT_EQ(form.FindComponent(""), nullptr);
    EXPECT_EQ(a->GetNamePath(), "Query1");
}

// E is inserted before the log is cleared. Inserting O then notifies the owner F, the component E
// that F already owns, and O itself, in that order; removal repeats the same order with "-".
// Removing E afterwards reaches only F and E, because O is already gone.
TEST(Component, InsertAndRemoveNotifyOwnerAndOwnedComponents) {
    std::vector<std::string> log;
    TRecorder form(nullptr, &log);
    form.SetName("F");
    TRecorder existing(nullptr, &log);
    existing.SetName("E");
    form.InsertComponent(&existing);
    TRecorder other(nullptr, &log);
    other.SetName("O");
    log.clear();
    form.InsertComponent(&other);
    form.RemoveComponent(&other);
    form.RemoveComponent(&existing);
    EXPECT_EQ(log,
              (std::vector<std::string>{"F +O", "E +O", "O +O", "F -O", "E -O", "O -O", "F -E", "E -E"}));
    EXPECT_EQ(form.ComponentCount(), 0);
}

TEST(Component, AComponentCannotOwnItsOwnOwner) {
    TComponent parent(nullptr);
    auto* kid = new TComponent(&parent);
    // kid is owned by parent, so letting kid own parent would make a cycle. The call must raise
    // and leave parent without an owner.
    EXPECT_THROW(kid->InsertComponent(&parent), EComponentError);
    EXPECT_EQ(parent.Owner(), nullptr);
}

// SetDesigning reaches a, which already exists, and also b, which is created afterwards with form
// as owner. Clearing the flag reaches the owned components too.
TEST(Component, DesigningPropagatesToOwnedAndInsertedComponents) {
    TComponent form(nullptr);
    auto* a = new TComponent(&form);
    form.SetDesigning(true);
    EXPECT_TRUE(a->ComponentState().Contains(csDesigning));
    auto* b = new TComponent(&form);
    EXPECT_TRUE(b->ComponentState().Contains(csDesigning));
    form.SetDesigning(false);
    EXPECT_FALSE(a->ComponentState().Contains(csDesigning));
}

// grandchild is owned by child, not by form, so BeginLoading and EndLoading must walk the whole
// ownership tree. Each component must see exactly {csLoading, csReading}, get one Loaded call with
// csReading already cleared, and end with an empty state.
TEST(Component, EndLoadingClearsReadingThenCallsLoadedOnEveryComponent) {
    TRecorder form(nullptr);
    auto* child = new TRecorder(&form);
    auto* grandchild = new TRecorder(child);
    form.BeginLoading();
    for (TComponent* c : std::initializer_list<TComponent*>{&form, child, grandchild})
        EXPECT_EQ(c->ComponentState(), (TComponentState{csLoading, csReading}));
    form.EndLoading();
    for (TRecorder* c : {&form, child, grandchild}) {
        EXPECT_EQ(c->LoadedCalls, 1);
        EXPECT_FALSE(c->WasReadingInLoaded);
        EXPECT_TRUE(c->ComponentState().Empty());
    }
}

// Assigning between two TComponents is refused even though the classes are equal. The message
// names the source class first and the target class second, and a null source is named "nil".
TEST(Persistent, AssignErrorsNameBothClasses) {
    TStringStream unrelated;
    TComponent a(nullptr);
    TComponent b(nullptr);
    try {
        a.Assign(&b);
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "Cannot assign a TComponent to a TComponent");
    }
    try {
        a.Assign(nullptr);
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "Cannot assign a nil to a TComponent");
    }
    EXPECT_EQ(unrelated.ClassName(), "TStringStream");
}

// An unnamed component adds no prefix to the message, while a named one prefixes "Name: ".
TEST(Exceptions, DatabaseErrorPrefixesTheComponentName) {
    TComponent c(nullptr);
    try {
        DatabaseError("Dataset not in edit mode", &c);
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Dataset not in edit mode");
    }
    c.SetName("Query1");
    try {
        DatabaseError("Dataset not in edit mode", &c);
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Query1: Dataset not in edit mode");
    }
    EXPECT_THROW(Abort(), EAbort);
}

// Trace: after the three Add calls and Insert(0) the list is [v3, v0, null, v2]. Remove(v0)
// returns its index 1, and the second Remove returns -1. Pack drops the null, leaving [v3, v2].
// Move(0,1) gives [v2, v3], and Extract(v2) leaves [v3]. With a count of 1, SetCapacity(0), the
// indexes -1, 1 and 100, and Insert(2) are all out of range.
TEST(List, OperationsAndBoundsChecks) {
    int v[4] = {};
    TList list;
    list.Add(&v[0]);
    list.Add(nullptr);
    list.Add(&v[2]);
    list.Insert(0, &v[3]);
    EXPECT_EQ(list.Count(), 4);
    EXPECT_EQ(list.First(), &v[3]);
    EXPECT_EQ(list.Remove(&v[0]), 1);
    EXPECT_EQ(list.Remove(&v[0]), -1);
    list.Pack();
    EXPECT_EQ(list.Count(), 2);
    list.Move(0, 1);
    EXPECT_EQ(list.Last(), &v[3]);
    EXPECT_EQ(list.Extract(&v[2]), &v[2]);
    EXPECT_THROW(list.SetCapacity(0), EListError);
    for (int32_t bad : {-1, 1, 100}) {
        try {
            list.Items(bad);
            FAIL();
        } catch (const EListError& e) {
            // The message quotes the offending index, for example "List index out of bounds (-1)".
            EXPECT_EQ(std::string(e.what()), "List index out of bounds (" + std::to_string(bad) + ")");
        }
    }
    EXPECT_THROW(list.Insert(2, nullptr), EListError);
    list.Clear();
    EXPECT_THROW(list.First(), EListError);
}

TEST(List, SortOrdersByTheComparison) {
    int v[3] = {3, 1, 2};
    TList list;
    for (int& x : v)
        list.Add(&x);
    // The comparison returns the difference: negative, zero or positive. The values here are
    // small, so the subtraction cannot overflow.
    list.Sort([](void* a, void* b) { return *static_cast<int*>(a) - *static_cast<int*>(b); });
    EXPECT_EQ(*static_cast<int*>(list.Items(0)), 1);
    EXPECT_EQ(*static_cast<int*>(list.Items(2)), 3);
}

namespace {

// A collection that persists its bytes as the binary property "Data", and a
// count as "Count" through the typed writer.
class TBlobHolder : public TPersistent {
public:
    std::string Bytes;
    int32_t Number = 0;
    void DefineProperties(TFiler* filer) override {
        // The last argument says whether to write the property, so an empty Bytes writes no "Data"
        // record at all.
        filer->DefineBinaryProperty(
            "Data",
            [this](TStream& s) {
                // Bytes is sized from s.Size(). The round trip therefore relies on the stream
                // passed to this reader holding just this property's data.
                Bytes.assign(static_cast<size_t>(s.Size()), '\0');
                s.ReadBuffer(Bytes.data(), static_cast<int32_t>(Bytes.size()));
            },
            [this](TStream& s) { s.WriteBuffer(Bytes.data(), static_cast<int32_t>(Bytes.size())); },
            !Bytes.empty());
        // Count is written only when Number is nonzero, which is why a default-constructed holder
        // writes nothing.
        filer->DefineProperty(
            "Count", [this](TReader& r) { Number = r.ReadInteger(); },
            [this](TWriter& w) { w.WriteInteger(Number); }, Number != 0);
    }
};

} // namespace

TEST(Filer, BinaryPropertiesRoundTripThroughWriterAndReader) {
    TBlobHolder source;
    // The length constructor keeps the embedded NUL, and 0xFF is included too, so the round trip
    // is checked on bytes that are not plain text.
    source.Bytes = std::string("a\0b\xff", 4);
    source.Number = 7;
    TMemoryStream stream;
    {
        // The writer is destroyed at the end of the block, before the stream is rewound and read
        // back.
        TWriter writer(stream);
        writer.WriteProperties(&source);
        // The list end written here is where ReadProperties stops, which is why the position
        // afterwards must equal the size.
        writer.WriteListEnd();
    }
    stream.SetPosition(0);
    TBlobHolder copy;
    TReader(stream).ReadProperties(&copy);
    EXPECT_EQ(copy.Bytes, source.Bytes);
    EXPECT_EQ(copy.Number, 7);
    EXPECT_EQ(stream.Position(), stream.Size());

    // Both properties hold their defaults and WriteListEnd is not called, so the stream stays at
    // zero bytes.
    TBlobHolder empty; // has no data: nothing is written
    TMemoryStream emptyStream;
    TWriter(emptyStream).WriteProperties(&empty);
    EXPECT_EQ(emptyStream.Size(), 0);

    // Truncated data raises instead of reading past the end.
    stream.SetSize(stream.Size() - 6);
    stream.SetPosition(0);
    TBlobHolder broken;
    EXPECT_THROW(TReader(stream).ReadProperties(&broken), EReadError);

    // A property the object does not declare is an error.
    TMemoryStream foreign;
    {
        TWriter writer(foreign);
        writer.WriteProperties(&source);
        writer.WriteListEnd();
    }
    foreign.SetPosition(0);
    // A plain TPersistent defines no properties, so the "Data" record in the stream is unknown to
    // it.
    TPersistent plain;
    EXPECT_THROW(TReader(foreign).ReadProperties(&plain), EReadError);
}
