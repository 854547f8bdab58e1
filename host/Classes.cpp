// The root object, persistent objects and the component ownership and
// notification rules.
#include "host/Classes.h"

#include "host/Exceptions.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cxxabi.h>
#include <typeinfo>

namespace host {

namespace {

// Compares ASCII case-insensitively, with each char cast to unsigned char before std::tolower. The
// size check comes first, so std::equal never reads past the end of b. For example, "Db1" and
// "dB1" match, while "Db" and "Db1" do not.
bool SameTextAscii(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The first character must be a letter or underscore, and the rest may also be digits; an empty
// string fails. For example, "_a1" passes, while "1a" and "a-b" fail.
bool IsValidIdent(const std::string& s) {
    if (s.empty()) return false;
    auto alpha = [](unsigned char c) { return std::isalpha(c) || c == '_'; };
    if (!alpha(static_cast<unsigned char>(s[0]))) return false;
    return std::all_of(s.begin() + 1, s.end(), [&](char c) {
        return alpha(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c));
    });
}

// Removes only the first occurrence of the value; when the value is absent, the list is left as it
// is.
void EraseValue(std::vector<TComponent*>& list, TComponent* value) {
    auto it = std::find(list.begin(), list.end(), value);
    if (it != list.end()) list.erase(it);
}

} // namespace

// ---------------------------------------------------------------- TObject

std::string TObject::ClassName() const {
    // typeid of *this gives the dynamic type, so a subclass reports its own name. The demangled
    // buffer is released through the unique_ptr's free deleter, and the mangled name is kept when
    // demangling fails. Only a leading "host::" is stripped, so "host::TComponent" becomes
    // "TComponent" and other namespaces stay qualified.
    const char* mangled = typeid(*this).name();
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
    std::string name = (status == 0 && demangled) ? demangled.get() : mangled;
    const std::string prefix = "host::";
    if (name.compare(0, prefix.size(), prefix) == 0) name.erase(0, prefix.size());
    return name;
}

// ---------------------------------------------------------------- TPersistent

void TPersistent::Assign(TPersistent* source) {
    // AssignError always throws, so source is never null when it is dereferenced on the next line.
    if (source == nullptr) AssignError(nullptr);
    source->AssignTo(this);
}

void TPersistent::AssignTo(TPersistent* dest) {
    // When neither class handles the copy, dest->AssignError throws "Cannot assign a <source> to a
    // <dest>". A subclass must therefore override Assign or AssignTo for a copy to succeed.
    if (dest == nullptr) throw EConvertError("Cannot assign a " + ClassName() + " to a nil");
    dest->AssignError(this);
}

void TPersistent::AssignError(TPersistent* source) {
    const std::string sourceName = source ? source->ClassName() : std::string("nil");
    throw EConvertError("Cannot assign a " + sourceName + " to a " + ClassName());
}

// The owner's path is joined with a dot only when it is non-empty. For example, owner path "Form1"
// and class "TFoo" give "Form1.TFoo".
std::string TPersistent::GetNamePath() {
    std::string result = ClassName();
    if (TPersistent* owner = GetOwner()) {
        const std::string ownerPath = owner->GetNamePath();
        if (!ownerPath.empty()) result = ownerPath + "." + result;
    }
    return result;
}

TPersistent* TPersistent::GetOwner() {
    return nullptr;
}

void TPersistent::DefineProperties(TFiler*) {}

// ---------------------------------------------------------------- TComponent

TComponent::TComponent(TComponent* owner) {
    // Once inserted, the owner's destructor deletes this component, and InsertComponent's checks
    // may throw from here.
    if (owner) owner->InsertComponent(this);
}

TComponent::~TComponent() {
    // The whole subtree is flagged csDestroying before any partner or child is told anything.
    Destroying();
    // Each partner is unlinked before it is told, so a Notification override
    // that does not call the base, or that registers or frees others, cannot
    // leave this soon-dangling pointer behind.
    while (!FFreeNotifies.empty()) {
        TComponent* other = FFreeNotifies.back();
        FFreeNotifies.pop_back();
        EraseValue(other->FFreeNotifies, this);
        other->Notification(this, opRemove);
    }
    // Children are freed last-first. Remove clears each child's FOwner first, so the child's own
    // destructor skips RemoveComponent on this half-destroyed owner.
    while (!FComponents.empty()) {
        TComponent* child = FComponents.back();
        Remove(child);
        // The siblings still alive hear of it, so none keeps a pointer to a
        // freed sibling while its own destructor runs.
        for (size_t i = 0; i < FComponents.size(); ++i)
            FComponents[i]->Notification(child, opRemove);
        delete child;
    }
    // Unlinking from the owner also runs the owner's opRemove notification over the remaining
    // siblings.
    if (FOwner) FOwner->RemoveComponent(this);
}

TComponent* TComponent::Components(int32_t index) const {
    // An index outside 0..count-1 raises EListError rather than returning null.
    if (index < 0 || index >= ComponentCount())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    return FComponents[static_cast<size_t>(index)];
}

int32_t TComponent::ComponentIndex() const {
    if (!FOwner) return -1;
    const auto& list = FOwner->FComponents;
    auto it = std::find(list.begin(), list.end(), this);
    return it == list.end() ? -1 : static_cast<int32_t>(it - list.begin());
}

// The new index is clamped. With three siblings, 7 moves this to index 2 and -1 moves it to 0.
// Nothing happens when there is no owner.
void TComponent::SetComponentIndex(int32_t value) {
    if (!FOwner) return;
    auto& list = FOwner->FComponents;
    const int32_t current = ComponentIndex();
    if (current < 0) return;
    const int32_t count = static_cast<int32_t>(list.size());
    value = std::clamp(value, 0, count - 1);
    if (value == current) return;
    list.erase(list.begin() + current);
    list.insert(list.begin() + value, this);
}

// An empty name never matches, so unnamed components cannot be found. Otherwise the first
// case-insensitive match in list order is returned.
TComponent* TComponent::FindComponent(const std::string& name) const {
    if (name.empty()) return nullptr;
    for (TComponent* c : FComponents)
        if (SameTextAscii(c->FName, name)) return c;
    return nullptr;
}

// A rename that changes only case skips the lookup. So "Btn" to "BTN" passes, although
// FindComponent would find the component itself.
void TComponent::ValidateRename(TComponent* component, const std::string& currentName,
                                const std::string& newName) const {
    if (component && !SameTextAscii(currentName, newName) && component->FOwner == this &&
        FindComponent(newName))
        throw EComponentError("A component named " + newName + " already exists");
}

// An empty name is allowed and clears the name. Any other name must be an identifier that is
// unique among the owner's components.
void TComponent::SetName(const std::string& value) {
    if (value == FName) return;
    if (!value.empty() && !IsValidIdent(value))
        throw EComponentError("'" + value + "' is not a valid component name");
    if (FOwner) FOwner->ValidateRename(this, FName, value);
    FName = value;
}

void TComponent::SetDesigning(bool value, bool setChildren) {
    SetComponentStateItem(csDesigning, value);
    if (setChildren)
        for (TComponent* c : FComponents)
            c->SetDesigning(value, true);
}

// The csDestroying flag makes repeat calls return at once while still reaching every descendant on
// the first call.
void TComponent::Destroying() {
    if (FComponentState.Contains(csDestroying)) return;
    FComponentState.Include(csDestroying);
    for (TComponent* c : FComponents)
        c->Destroying();
}

void TComponent::SetComponentStateItem(TComponentStateItem item, bool value) noexcept {
    if (value)
        FComponentState.Include(item);
    else
        FComponentState.Exclude(item);
}

void TComponent::Insert(TComponent* component) {
    FComponents.push_back(component);
    component->FOwner = this;
}

void TComponent::Remove(TComponent* component) {
    EraseValue(FComponents, component);
    component->FOwner = nullptr;
}

// Steps run in this order: a cycle check walking up the owners, a duplicate-name check, detaching
// from the previous owner (which notifies it), inserting, passing on csDesigning, and then
// notifying.
void TComponent::InsertComponent(TComponent* component) {
    if (!component || component->FOwner == this) return;
    // A component cannot own one of its owners: that would be a cycle no destructor ends.
    for (TComponent* o = this; o; o = o->FOwner)
        if (o == component) throw EComponentError("Cannot insert a component into itself");
    if (!component->FName.empty() && FindComponent(component->FName))
        throw EComponentError("A component named " + component->FName + " already exists");
    if (component->FOwner) component->FOwner->RemoveComponent(component);
    Insert(component);
    if (FComponentState.Contains(csDesigning)) component->SetDesigning(true);
    Notification(component, opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
    if (!component || component->FOwner != this) return;
    Notification(component, opRemove);
    Remove(component);
}

// The link is recorded on both sides, with no duplicates, so whichever of the two is destroyed
// first notifies the other. Siblings under one owner are skipped because the owner's notification
// already reaches them.
void TComponent::FreeNotification(TComponent* component) {
    if (!component || component == this) return;
    if (FOwner && component->FOwner == FOwner) return;
    if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), component) == FFreeNotifies.end())
        FFreeNotifies.push_back(component);
    if (std::find(component->FFreeNotifies.begin(), component->FFreeNotifies.end(), this) ==
        component->FFreeNotifies.end())
        component->FFreeNotifies.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* component) {
    if (!component) return;
    EraseValue(FFreeNotifies, component);
    EraseValue(component->FFreeNotifies, this);
}

// On opRemove the free-notification link is broken both ways before the event is passed on to
// every owned component.
void TComponent::Notification(TComponent* component, TOperation operation) {
    if (operation == opRemove && component) RemoveFreeNotification(component);
    // Index loop: a handler may remove owned components while we walk.
    for (size_t i = 0; i < FComponents.size(); ++i)
        FComponents[i]->Notification(component, operation);
}

// Clears only csLoading, which EndLoading tests before calling this.
void TComponent::Loaded() {
    FComponentState.Exclude(csLoading);
}

void TComponent::CollectTree(std::vector<TComponent*>& out) {
    out.push_back(this);
    for (TComponent* c : FComponents)
        c->CollectTree(out);
}

// Searches all descendants depth-first; this component itself does not count.
bool TComponent::OwnsInTree(const TComponent* component) const {
    for (const TComponent* c : FComponents)
        if (c == component || c->OwnsInTree(component)) return true;
    return false;
}

// Sets csLoading and csReading on this component and on each descendant, gathered in pre-order.
void TComponent::BeginLoading() {
    std::vector<TComponent*> tree;
    CollectTree(tree);
    for (TComponent* c : tree)
        c->FComponentState = c->FComponentState + TComponentState{csLoading, csReading};
}

// csReading is cleared on the whole tree first, so no Loaded handler sees a component still
// reading. Loaded then runs in pre-order, and only on components still flagged csLoading.
void TComponent::EndLoading() {
    std::vector<TComponent*> tree;
    CollectTree(tree);
    for (TComponent* c : tree)
        c->FComponentState.Exclude(csReading);
    for (TComponent* c : tree) {
        // Only dereference components still in this tree: an earlier Loaded may have freed one.
        if (c != this && !OwnsInTree(c)) continue;
        if (c->FComponentState.Contains(csLoading)) c->Loaded();
    }
}

// Returning the owning component makes TPersistent::GetNamePath follow the ownership chain.
TPersistent* TComponent::GetOwner() {
    return FOwner;
}

// The result is the bare name with no owner prefix, and it is empty for an unnamed component.
std::string TComponent::GetNamePath() {
    return FName;
}

} // namespace host
