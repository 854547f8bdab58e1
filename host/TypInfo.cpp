// The property tables and the class registry. The registry is the host's one
// piece of global state for streaming: a name lookup shared by every form
// read in the process, guarded because registration may happen on any thread.
#include "host/TypInfo.h"

#include "host/DataLinks.h"
#include "host/DataSet.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

namespace host {

namespace {

// Compares byte by byte after folding each byte with std::tolower; the cast to unsigned char keeps
// bytes above 127 from reaching tolower as negative values, and strings of different length fail
// before any byte is compared.
bool SameTextAscii(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Classes owns every registration ever made and only grows. Active holds the ones the lookups
// search, and after each call to RegisterComponentClass no two of them share a name (ignoring
// case) or a type.
struct Registry {
    std::mutex Lock;
    // Registrations are never freed while the process runs, so a pointer
    // handed out stays valid even when the name is registered again.
    std::vector<std::unique_ptr<TRegisteredClass>> Classes;
    std::vector<const TRegisteredClass*> Active;
};

// Built on first use through a function-local static, so initialization is thread-safe and the two
// built-in classes are in place before any caller can take the lock. The registry is never
// deleted.
Registry& TheRegistry() {
    static Registry* registry = [] {
        auto* r = new Registry;
        // Calling ComponentProperties() here creates that table on the spot, whatever the order in
        // which static objects are initialized.
        r->Classes.push_back(std::make_unique<TRegisteredClass>(TRegisteredClass{
            "TComponent", &typeid(TComponent), [](TComponent* owner) { return new TComponent(owner); },
            &ComponentProperties()}));
        r->Active.push_back(r->Classes.back().get());
        r->Classes.push_back(std::make_unique<TRegisteredClass>(TRegisteredClass{
            "TDataSource", &typeid(TDataSource), [](TComponent* owner) { return new TDataSource(owner); },
            &DataSourceProperties()}));
        r->Active.push_back(r->Classes.back().get());
        return r;
    }();
    return *registry;
}

} // namespace

// Walks this table and then each parent in turn, and returns the first match. A subclass property
// therefore hides a base-class property of the same name.
const TPropInfo* TPropertyTable::Find(const std::string& name) const {
    for (const TPropertyTable* t = this; t; t = t->FParent)
        for (const TPropInfo& p : t->FProperties)
            if (SameTextAscii(p.Name, name)) return &p;
    return nullptr;
}

std::vector<const TPropInfo*> TPropertyTable::All() const {
    // The recursion puts the root table first. For example, DataSourceProperties().All() yields
    // Tag, AutoEdit, DataSet, Enabled.
    std::vector<const TPropInfo*> result = FParent ? FParent->All() : std::vector<const TPropInfo*>{};
    for (const TPropInfo& p : FProperties)
        result.push_back(&p);
    return result;
}

// Built lazily, so its address is valid for TheRegistry and for child tables even during static
// initialization in other files.
const TPropertyTable& ComponentProperties() {
    static const TPropertyTable table(
        nullptr, {IntegerProperty<TComponent>("Tag", &TComponent::Tag, &TComponent::SetTag, 0)});
    return table;
}

const TPropertyTable& DataSourceProperties() {
    static const TPropertyTable table(
        &ComponentProperties(),
        {
            BooleanProperty<TDataSource>("AutoEdit", &TDataSource::AutoEdit, &TDataSource::SetAutoEdit, true),
            ComponentProperty<TDataSource, TDataSet>("DataSet", &TDataSource::DataSet,
                                                     &TDataSource::SetDataSet),
            BooleanProperty<TDataSource>("Enabled", &TDataSource::Enabled, &TDataSource::SetEnabled, true),
        });
    return table;
}

void RegisterComponentClass(const std::type_info& type, const std::string& className,
                            TComponentFactory create, const TPropertyTable* properties) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.Lock);
    // The new entry is appended to Classes before the old matches leave Active, so pointers handed
    // out earlier keep pointing at live objects.
    r.Classes.push_back(std::make_unique<TRegisteredClass>(
        TRegisteredClass{className, &type, std::move(create), properties}));
    const TRegisteredClass* entry = r.Classes.back().get();
    // Drops any active entry that matches by name or by type. Registering typeid(TDataSource)
    // under a new name therefore also removes "TDataSource" from name lookups.
    r.Active.erase(std::remove_if(r.Active.begin(), r.Active.end(),
                                  [&](const TRegisteredClass* c) {
                                      return SameTextAscii(c->ClassName, className) || *c->Type == type;
                                  }),
                   r.Active.end());
    r.Active.push_back(entry);
}

// Removes the entry from Active only. Lookups by type stop finding it too, and an unknown name
// changes nothing.
void UnRegisterComponentClass(const std::string& className) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.Lock);
    r.Active.erase(
        std::remove_if(r.Active.begin(), r.Active.end(),
                       [&](const TRegisteredClass* c) { return SameTextAscii(c->ClassName, className); }),
        r.Active.end());
}

// The pointer is returned after the lock is released; it stays usable because Classes never frees
// entries.
const TRegisteredClass* FindComponentClass(const std::string& className) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.Lock);
    for (const TRegisteredClass* c : r.Active)
        if (SameTextAscii(c->ClassName, className)) return c;
    return nullptr;
}

const TRegisteredClass* FindComponentClassOf(const TPersistent* instance) {
    if (instance == nullptr) return nullptr;
    // typeid of the dereferenced polymorphic object gives its dynamic type. The match below is
    // exact, so an unregistered subclass gets null even when its base class is registered.
    const std::type_info& type = typeid(*instance);
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.Lock);
    for (const TRegisteredClass* c : r.Active)
        if (*c->Type == type) return c;
    return nullptr;
}

const TPropertyTable* GetPropertyTable(const TPersistent* instance) {
    const TRegisteredClass* c = FindComponentClassOf(instance);
    return c ? c->Properties : nullptr;
}

} // namespace host
