// Published properties and the class registry of the host's component
// streaming. The host framework reads both from its run-time type
// information; here each streamable class registers them explicitly: a
// property table (the published properties in their published order, each
// with its kind, accessors and default) chained to its base class's table,
// and a factory that creates an instance for a given owner, found by class
// name when a form is read.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <typeinfo>
#include <vector>

#include "host/Classes.h"
#include "host/Exceptions.h"

namespace host {

enum TPropKind : uint8_t {
    pkInteger,     // 32-bit integer
    pkBoolean,     // written as vaFalse / vaTrue
    pkEnumeration, // an ordinal written by its member's name (vaIdent)
    pkString,      // 8-bit string
    pkPersistent,  // an owned sub-object: its properties are written as "Name.Sub"
    pkComponent,   // a reference to another component: its name (vaIdent), or vaNil
};

struct TPropInfo {
    std::string Name;
    TPropKind Kind = pkInteger;
    // Ordinal kinds: the value not written (when HasDefault); strings are not
    // written when empty, references when null.
    int64_t Default = 0;
    bool HasDefault = true;
    std::vector<std::string> EnumNames; // pkEnumeration: member names by ordinal

    std::function<int64_t(TPersistent*)> GetOrd;
    std::function<void(TPersistent*, int64_t)> SetOrd;
    std::function<std::string(TPersistent*)> GetStr;
    std::function<void(TPersistent*, const std::string&)> SetStr;
    std::function<TPersistent*(TPersistent*)> GetObject; // pkPersistent, pkComponent
    std::function<void(TPersistent*, TComponent*)> SetComponent;
};

// The published properties a class adds to those of its base class.
class TPropertyTable {
public:
    TPropertyTable(const TPropertyTable* parent, std::vector<TPropInfo> properties)
        : FParent(parent), FProperties(std::move(properties)) {}

    // The property of that name (ignoring case), own ones first; null when none.
    const TPropInfo* Find(const std::string& name) const;
    // Every property, the base class's first, in published order.
    std::vector<const TPropInfo*> All() const;
    const TPropertyTable* Parent() const noexcept { return FParent; }

private:
    const TPropertyTable* FParent;
    std::vector<TPropInfo> FProperties;
};

// The table of TComponent itself: Tag (default 0). The component's Name is
// stored in its header, not as a property.
const TPropertyTable& ComponentProperties();
// TDataSource (registered from the start): AutoEdit (default true), DataSet,
// Enabled (true).
const TPropertyTable& DataSourceProperties();

using TComponentFactory = std::function<TComponent*(TComponent* owner)>;

struct TRegisteredClass {
    std::string ClassName; // the name forms store
    const std::type_info* Type;
    TComponentFactory Create;
    const TPropertyTable* Properties;
};

// Registers the class Type for streaming under className (replacing an
// earlier registration of that name or type). The table must outlive the
// registration. TComponent and TDataSource are registered from the start.
void RegisterComponentClass(const std::type_info& type, const std::string& className,
                            TComponentFactory create, const TPropertyTable* properties);
void UnRegisterComponentClass(const std::string& className);
// The registration of that name (ignoring case); null when none.
const TRegisteredClass* FindComponentClass(const std::string& className);
// The registration of Instance's own class (not of a base class); null when none.
const TRegisteredClass* FindComponentClassOf(const TPersistent* instance);
// The table registered for Instance's class; null when the class is not registered.
const TPropertyTable* GetPropertyTable(const TPersistent* instance);

// Registers C (constructible from an owner) under className with Table.
template <class C> void RegisterComponentClass(const std::string& className, const TPropertyTable& table) {
    RegisterComponentClass(
        typeid(C), className, [](TComponent* owner) -> TComponent* { return new C(owner); }, &table);
}

namespace typinfo_detail {
template <class C> C& Self(TPersistent* instance) {
    C* self = dynamic_cast<C*>(instance);
    if (self == nullptr) throw EPropertyError("Property of another class");
    return *self;
}
} // namespace typinfo_detail

// Builders for the table entries, from a class's getter and setter.
template <class C, class G, class S> TPropInfo IntegerProperty(std::string name, G get, S set, int32_t def) {
    TPropInfo p;
    p.Name = std::move(name);
    p.Kind = pkInteger;
    p.Default = def;
    p.GetOrd = [get](TPersistent* i) { return static_cast<int64_t>((typinfo_detail::Self<C>(i).*get)()); };
    p.SetOrd = [set](TPersistent* i, int64_t v) {
        (typinfo_detail::Self<C>(i).*set)(static_cast<int32_t>(v));
    };
    return p;
}

template <class C, class G, class S> TPropInfo BooleanProperty(std::string name, G get, S set, bool def) {
    TPropInfo p;
    p.Name = std::move(name);
    p.Kind = pkBoolean;
    p.Default = def ? 1 : 0;
    p.GetOrd = [get](TPersistent* i) {
        return (typinfo_detail::Self<C>(i).*get)() ? int64_t{1} : int64_t{0};
    };
    p.SetOrd = [set](TPersistent* i, int64_t v) { (typinfo_detail::Self<C>(i).*set)(v != 0); };
    return p;
}

template <class C, class E, class G, class S>
TPropInfo EnumProperty(std::string name, G get, S set, E def, std::vector<std::string> names) {
    TPropInfo p;
    p.Name = std::move(name);
    p.Kind = pkEnumeration;
    p.Default = static_cast<int64_t>(def);
    p.EnumNames = std::move(names);
    p.GetOrd = [get](TPersistent* i) { return static_cast<int64_t>((typinfo_detail::Self<C>(i).*get)()); };
    p.SetOrd = [set](TPersistent* i, int64_t v) { (typinfo_detail::Self<C>(i).*set)(static_cast<E>(v)); };
    return p;
}

template <class C, class G, class S> TPropInfo StringProperty(std::string name, G get, S set) {
    TPropInfo p;
    p.Name = std::move(name);
    p.Kind = pkString;
    p.GetStr = [get](TPersistent* i) { return std::string((typinfo_detail::Self<C>(i).*get)()); };
    p.SetStr = [set](TPersistent* i, const std::string& v) { (typinfo_detail::Self<C>(i).*set)(v); };
    return p;
}

// An owned sub-object, read and written in place (its own setter is not used).
template <class C, class G> TPropInfo PersistentProperty(std::string name, G get) {
    TPropInfo p;
    p.Name = std::move(name);
    p.Kind = pkPersistent;
    p.GetObject = [get](TPersistent* i) -> TPersistent* { return (typinfo_detail::Self<C>(i).*get)(); };
    return p;
}

// A reference of type R (a TComponent subclass); a component of another
// class raises EReadError "Invalid property value" when the form is read.
template <class C, class R, class G, class S> TPropInfo ComponentProperty(std::string name, G get, S set) {
    TPropInfo p;
    p.Name = std::move(name);
    p.Kind = pkComponent;
    p.GetObject = [get](TPersistent* i) -> TPersistent* { return (typinfo_detail::Self<C>(i).*get)(); };
    p.SetComponent = [set](TPersistent* i, TComponent* v) {
        R* typed = dynamic_cast<R*>(v);
        if (v != nullptr && typed == nullptr) throw EReadError("Invalid property value");
        (typinfo_detail::Self<C>(i).*set)(typed);
    };
    return p;
}

} // namespace host
