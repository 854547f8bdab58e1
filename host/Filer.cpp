// The binary form writer and reader. Every length read from a stream is
// checked against what the stream still holds before anything is allocated
// or copied, so damaged data ends in EReadError, never in a read past the
// end or a huge allocation.
#include "host/Filer.h"

#include "host/Exceptions.h"
#include "host/Streams.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <typeinfo>

namespace host {

namespace {

// The four bytes WriteDescendent writes before the root component and ReadSignature compares. A
// stream that starts with anything else ends in "Invalid stream format".
constexpr char Signature[4] = {'T', 'P', 'F', '0'};
// Nesting beyond these is not a form anyone wrote; it would only exhaust the stack.
constexpr int MaxComponentDepth = 32;
// SkipValue adds one to the depth for each nested list or collection. A depth above 64 raises
// EReadError before any byte is read, so a stream of endlessly nested lists cannot recurse without
// limit.
constexpr int MaxValueDepth = 64;

// Compares case-insensitively, one byte at a time. The sizes are compared first, so std::equal
// never runs past the end of b. Each char goes through unsigned char first, because std::tolower
// is undefined for negative values other than EOF.
bool SameTextAscii(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Raised when the value tag in the stream is not one that the property being read accepts.
[[noreturn]] void PropValueError() {
    throw EReadError("Invalid property value");
}

// Raised when a length from the stream is negative or larger than the bytes still left to read.
[[noreturn]] void ReadError() {
    throw EReadError("Stream read error");
}

// Writes the low size bytes of value, least significant first, so size must be 8 or less. For
// example, 0x1234 with size 2 gives 34 12. A negative value cast to uint64_t keeps its two's
// complement bytes, so -2 with size 1 gives FE.
void WriteLE(TStream& stream, uint64_t value, int size) {
    unsigned char bytes[8];
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    stream.WriteBuffer(bytes, size);
}

// The buffer is zeroed and the bytes are put back together least significant first, which
// zero-extends the result. Callers cast it to the signed type of the same width to get the sign
// back: FE read with size 1 and cast to int8_t gives -2.
uint64_t ReadLE(TStream& stream, int size) {
    unsigned char bytes[8] = {};
    stream.ReadBuffer(bytes, size);
    uint64_t value = 0;
    for (int i = 0; i < size; ++i)
        value |= uint64_t{bytes[i]} << (8 * i);
    return value;
}

// Lengths are stored as signed 32-bit values. A size above INT32_MAX raises EWriteError rather
// than wrapping into a negative length that a reader would reject.
int32_t CheckedLength(size_t size) {
    if (size > static_cast<size_t>(INT32_MAX)) throw EWriteError("Stream write error");
    return static_cast<int32_t>(size);
}

// A name the form gives that is no identifier, or that a sibling already
// has, is damaged data like any other: the host's message, as a read error.
template <class F> void NameFromForm(F&& apply) {
    // Only EComponentError is turned into EReadError. Any other exception from apply passes
    // through unchanged.
    try {
        apply();
    } catch (const EComponentError& e) {
        throw EReadError(e.Message());
    }
}

// The components a root owns, searched by address: a pointer that an
// earlier Loaded freed is never dereferenced.
bool InTree(TComponent* root, TComponent* component) {
    // Compares addresses only. The candidate is never dereferenced, and the root's list is asked
    // for its count on every loop.
    if (component == root) return true;
    for (int32_t i = 0; i < root->ComponentCount(); ++i)
        if (root->Components(i) == component) return true;
    return false;
}

} // namespace

// ---------------------------------------------------------------- TWriter

void TWriter::WriteValue(TValueType value) {
    // Each value tag takes exactly one byte in the stream.
    const unsigned char byte = value;
    Stream().WriteBuffer(&byte, 1);
}

void TWriter::WriteStr(const std::string& value) {
    // A short string is one length byte followed by the bytes, so 255 is its limit. An empty
    // string is the single byte 0.
    if (value.size() > 255) throw EWriteError("Stream write error");
    const unsigned char length = static_cast<unsigned char>(value.size());
    Stream().WriteBuffer(&length, 1);
    if (length > 0) Stream().WriteBuffer(value.data(), length);
}

// Picks the smallest of four widths that holds the value. For example, 200 is above INT8_MAX, so
// it is written as vaInt16 and then C8 00. ReadInt64 undoes this by sign-extending from the width
// the tag names.
void TWriter::WriteInteger(int64_t value) {
    if (value >= INT8_MIN && value <= INT8_MAX) {
        WriteValue(vaInt8);
        WriteLE(Stream(), static_cast<uint64_t>(value), 1);
    } else if (value >= INT16_MIN && value <= INT16_MAX) {
        WriteValue(vaInt16);
        WriteLE(Stream(), static_cast<uint64_t>(value), 2);
    } else if (value >= INT32_MIN && value <= INT32_MAX) {
        WriteValue(vaInt32);
        WriteLE(Stream(), static_cast<uint64_t>(value), 4);
    } else {
        WriteValue(vaInt64);
        WriteLE(Stream(), static_cast<uint64_t>(value), 8);
    }
}

void TWriter::WriteBoolean(bool value) {
    // A boolean is a tag alone, with no payload.
    WriteValue(value ? vaTrue : vaFalse);
}

void TWriter::WriteString(const std::string& value) {
    // Strings of up to 255 bytes use vaString with a one-byte length. Longer ones use vaLString
    // with a four-byte length: 300 bytes become the tag, then 2C 01 00 00, then the bytes.
    if (value.size() <= 255) {
        WriteValue(vaString);
        WriteStr(value);
        return;
    }
    // The length is checked before the tag is written, so a string that is too long fails with
    // nothing of it in the stream.
    const int32_t length = CheckedLength(value.size());
    WriteValue(vaLString);
    WriteLE(Stream(), static_cast<uint32_t>(length), 4);
    Stream().WriteBuffer(value.data(), length);
}

void TWriter::WriteIdent(const std::string& value) {
    // These three words have tags of their own whatever their case. ReadIdent gives them back
    // spelled "nil", "False" and "True", so "TRUE" is read back as "True". Any other identifier is
    // a short string and is limited to 255 bytes.
    if (SameTextAscii(value, "nil"))
        WriteValue(vaNil);
    else if (SameTextAscii(value, "False"))
        WriteValue(vaFalse);
    else if (SameTextAscii(value, "True"))
        WriteValue(vaTrue);
    else {
        WriteValue(vaIdent);
        WriteStr(value);
    }
}

void TWriter::WriteListBegin() {
    WriteValue(vaList);
}

void TWriter::WriteListEnd() {
    // vaNull closes a list. EndOfList looks for this tag without consuming it.
    WriteValue(vaNull);
}

void TWriter::WritePropName(const std::string& name) {
    // FPropPath holds the "Outer." prefixes that the pkPersistent case adds. A nested property is
    // therefore written as one dotted name such as "Font.Size", which ReadProperty splits again.
    // The prefix and the name together must fit in 255 bytes.
    WriteStr(FPropPath + name);
}

void TWriter::WriteRootComponent(TComponent* root) {
    // With no ancestor, every property that differs from its default is written.
    WriteDescendent(root, nullptr);
}

void TWriter::WriteDescendent(TComponent* root, TComponent* ancestor) {
    // A null root is rejected before anything is written.
    if (root == nullptr) throw EWriteError("Stream write error");
    // The root is set first so that WriteComponent can tell the root from its children and
    // ReferenceName can qualify names relative to it.
    SetRoot(root);
    Stream().WriteBuffer(Signature, 4);
    // The inherited flag is set exactly when an ancestor is given.
    WriteComponent(root, ancestor, ancestor != nullptr);
}

void TWriter::WriteComponent(TComponent* component, TComponent* ancestor, bool inherited) {
    // An unregistered class raises before anything is written for this component.
    const TRegisteredClass* registered = FindComponentClassOf(component);
    if (registered == nullptr)
        throw EWriteError("Class " + component->ClassName() + " is not registered for streaming");
    // Written to memory first: an inherited component with nothing of its
    // own is left out altogether.
    TMemoryStream properties;
    {
        // The nested writer shares the root and gets the ancestor for comparisons, but it writes
        // to memory rather than to this stream.
        TWriter nested(properties);
        nested.SetRoot(Root());
        nested.SetAncestor(ancestor);
        // csWriting is set while the properties are written and is cleared on both the normal and
        // the failing path.
        component->SetComponentStateItem(csWriting, true);
        try {
            nested.WriteProperties(component);
        } catch (...) {
            component->SetComponentStateItem(csWriting, false);
            throw;
        }
        component->SetComponentStateItem(csWriting, false);
    }
    const bool isRoot = component == Root();
    // An inherited child that differs from its ancestor in no property is left out altogether. The
    // root is always written.
    if (inherited && !isRoot && properties.Size() == 0) return;

    if (inherited) {
        // A prefix byte has its top four bits set, and bit 0x01 marks it inherited (see
        // ReadPrefix). No child position and no inline bit are written.
        const unsigned char prefix = 0xF0 | 0x01;
        Stream().WriteBuffer(&prefix, 1);
    }
    // The registered class name is written, not ClassName(), because the registered name is what
    // FindComponentClass looks up when the form is read.
    WriteStr(registered->ClassName);
    WriteStr(component->Name());
    if (properties.Size() > 0) Stream().WriteBuffer(properties.Memory(), CheckedLength(properties.Size()));
    // The first vaNull closes the property list. ReadComponentData expects the property list and
    // then the child list.
    WriteListEnd();
    if (isRoot) {
        // Only the root writes the components it owns, as one flat level. Each child is matched
        // with an ancestor component by name, and when one is found the child is written as
        // inherited.
        for (int32_t i = 0; i < component->ComponentCount(); ++i) {
            TComponent* child = component->Components(i);
            TComponent* childAncestor = ancestor ? ancestor->FindComponent(child->Name()) : nullptr;
            WriteComponent(child, childAncestor, childAncestor != nullptr);
        }
    }
    // Closes the child list. A component other than the root always writes an empty one.
    WriteListEnd();
}

void TWriter::WriteProperties(TPersistent* instance) {
    // A null instance writes nothing.
    if (instance == nullptr) return;
    // An ancestor of another class has nothing to compare with.
    TPersistent* ancestor = Ancestor();
    // The dynamic types are compared. When they differ, the ancestor is dropped and defaults are
    // used instead.
    if (ancestor && typeid(*ancestor) != typeid(*instance)) ancestor = nullptr;
    if (const TPropertyTable* table = GetPropertyTable(instance))
        for (const TPropInfo* prop : table->All())
            WritePublished(instance, ancestor, *prop);
    // DefineProperties reads the ancestor through Ancestor(), so it is given the one that may have
    // been dropped. The saved one is put back afterwards.
    TPersistent* saved = Ancestor();
    SetAncestor(ancestor);
    instance->DefineProperties(this);
    SetAncestor(saved);
}

std::string TWriter::ReferenceName(TComponent* component) const {
    // Gives the bare name when the component is the root, is owned by the root, has no owner, or
    // has an unnamed owner. Otherwise the owner's name comes first: "Btn" owned by a component
    // "Panel" that is not the root becomes "Panel.Btn".
    if (component == Root() || component->Owner() == Root() || component->Owner() == nullptr ||
        component->Owner()->Name().empty())
        return component->Name();
    return component->Owner()->Name() + "." + component->Name();
}

void TWriter::WritePublished(TPersistent* instance, TPersistent* ancestor, const TPropInfo& prop) {
    switch (prop.Kind) {
    case pkInteger:
    case pkBoolean:
    case pkEnumeration: {
        const int64_t value = prop.GetOrd(instance);
        // With an ancestor, the property is skipped when its value equals the ancestor's. Without
        // one, it is skipped only if it has a default and the value equals that default. A
        // property with no default is always written.
        if (ancestor ? value == prop.GetOrd(ancestor) : prop.HasDefault && value == prop.Default) return;
        WritePropName(prop.Name);
        // An enumeration value that indexes EnumNames is written as that identifier. Any other
        // ordinal is written as an integer.
        if (prop.Kind == pkBoolean)
            WriteBoolean(value != 0);
        else if (prop.Kind == pkEnumeration && value >= 0 &&
                 value < static_cast<int64_t>(prop.EnumNames.size()))
            WriteIdent(prop.EnumNames[static_cast<size_t>(value)]);
        else
            WriteInteger(value);
        return;
    }
    case pkString: {
        const std::string value = prop.GetStr(instance);
        // Without an ancestor, the empty string counts as the default and is not written.
        if (ancestor ? value == prop.GetStr(ancestor) : value.empty()) return;
        WritePropName(prop.Name);
        WriteString(value);
        return;
    }
    case pkComponent: {
        auto* value = dynamic_cast<TComponent*>(prop.GetObject(instance));
        // A component without a name has nothing to refer to it by, so it is skipped whatever the
        // ancestor holds.
        if (value && value->Name().empty()) return; // nothing to refer to it by
        if (ancestor) {
            auto* old = dynamic_cast<TComponent*>(prop.GetObject(ancestor));
            // The reference counts as unchanged when both are null, or when their names match
            // case-insensitively, even if they are different objects.
            const bool same = value == nullptr ? old == nullptr
                                               : old != nullptr && SameTextAscii(old->Name(), value->Name());
            if (same) return;
        } else if (value == nullptr) {
            return;
        }
        WritePropName(prop.Name);
        if (value == nullptr)
            WriteValue(vaNil);
        else
            WriteIdent(ReferenceName(value));
        return;
    }
    case pkPersistent: {
        TPersistent* value = prop.GetObject(instance);
        // A null sub-object writes nothing. Its properties are written flat under the prefix, with
        // no marker for the nesting.
        if (value == nullptr) return;
        TPersistent* old = ancestor ? prop.GetObject(ancestor) : nullptr;
        // The path and the ancestor are restored on both paths, so the properties that follow do
        // not inherit the prefix. While the sub-object is written, its ancestor is the ancestor's
        // matching sub-object, or null.
        const std::string savedPath = FPropPath;
        TPersistent* savedAncestor = Ancestor();
        FPropPath += prop.Name + ".";
        SetAncestor(old);
        try {
            WriteProperties(value);
        } catch (...) {
            FPropPath = savedPath;
            SetAncestor(savedAncestor);
            throw;
        }
        FPropPath = savedPath;
        SetAncestor(savedAncestor);
        return;
    }
    }
}

void TWriter::DefineProperty(const std::string& name, TReaderProc, TWriterProc writeData, bool hasData) {
    // Writes only when there is data and a writer callback. The callback writes the value that
    // follows the name. The reader callback is not used here.
    if (!hasData || !writeData) return;
    WritePropName(name);
    writeData(*this);
}

void TWriter::DefineBinaryProperty(const std::string& name, TStreamProc, TStreamProc writeData,
                                   bool hasData) {
    if (!hasData || !writeData) return;
    // The length comes first, so the bytes are collected before.
    TMemoryStream body;
    // The four-byte length comes before the bytes, so the body is collected in memory first.
    writeData(body);
    WritePropName(name);
    WriteValue(vaBinary);
    // An empty body still writes the tag and a zero length.
    const int32_t length = CheckedLength(static_cast<size_t>(body.Size()));
    WriteLE(Stream(), static_cast<uint32_t>(length), 4);
    if (length > 0) Stream().WriteBuffer(body.Memory(), length);
}

// ---------------------------------------------------------------- TReader

TValueType TReader::ReadValue() {
    unsigned char byte = 0;
    Stream().ReadBuffer(&byte, 1);
    // The raw byte is cast to TValueType. An unknown tag is left for the caller's switch to
    // reject.
    return static_cast<TValueType>(byte);
}

TValueType TReader::NextValue() {
    const TValueType value = ReadValue();
    // Peeks at the next tag by reading it and seeking back one byte. This needs a stream that can
    // seek.
    Stream().Seek(-1, soFromCurrent);
    return value;
}

void TReader::CheckLength(int64_t length) {
    // Rejects a length that is negative or larger than what is left before anything is allocated.
    // For example, with Size 100 and Position 90, a length of 20 raises.
    if (length < 0 || length > Stream().Size() - Stream().Position()) ReadError();
}

std::string TReader::ReadStr() {
    unsigned char length = 0;
    Stream().ReadBuffer(&length, 1);
    // The length is one byte, so at most 255 bytes are allocated here.
    std::string value(length, '\0');
    if (length > 0) Stream().ReadBuffer(value.data(), length);
    return value;
}

int64_t TReader::ReadInt64() {
    switch (ReadValue()) {
    case vaInt8:
        // Each cast sign-extends from the width the tag names. For example, vaInt16 FF FF gives
        // -1.
        return static_cast<int8_t>(ReadLE(Stream(), 1));
    case vaInt16:
        return static_cast<int16_t>(ReadLE(Stream(), 2));
    case vaInt32:
        return static_cast<int32_t>(ReadLE(Stream(), 4));
    case vaInt64:
        return static_cast<int64_t>(ReadLE(Stream(), 8));
    default:
        PropValueError();
    }
}

int32_t TReader::ReadInteger() {
    const int64_t value = ReadInt64();
    // A 64-bit value outside the 32-bit range raises rather than being truncated.
    if (value < INT32_MIN || value > INT32_MAX) PropValueError();
    return static_cast<int32_t>(value);
}

bool TReader::ReadBoolean() {
    switch (ReadValue()) {
    case vaTrue:
        return true;
    case vaFalse:
        return false;
    default:
        PropValueError();
    }
}

std::string TReader::ReadString() {
    switch (ReadValue()) {
    case vaString:
        return ReadStr();
    case vaLString:
    case vaUTF8String: {
        // The four bytes become an int32_t, so a value with the top bit set turns negative and
        // CheckLength rejects it. For example, FF FF FF FF gives -1.
        const int32_t length = static_cast<int32_t>(ReadLE(Stream(), 4));
        CheckLength(length);
        std::string value(static_cast<size_t>(length), '\0');
        if (length > 0) Stream().ReadBuffer(value.data(), length);
        return value;
    }
    case vaWString: {
        // The count is in characters of two bytes each. A negative count is rejected first, then
        // the product is checked in 64 bits so it cannot overflow.
        const int32_t count = static_cast<int32_t>(ReadLE(Stream(), 4));
        if (count < 0) ReadError();
        CheckLength(int64_t{count} * 2);
        std::string value;
        value.reserve(static_cast<size_t>(count));
        // Characters beyond the 8-bit range have no place in an 8-bit string.
        for (int32_t i = 0; i < count; ++i) {
            const uint64_t unit = ReadLE(Stream(), 2);
            // Each unit is read least significant byte first. Units up to 0xFF are kept as they
            // are, and anything larger becomes '?', so 0x00E9 stays 0xE9 while 0x0141 becomes '?'.
            value.push_back(unit <= 0xFF ? static_cast<char>(unit) : '?');
        }
        return value;
    }
    default:
        PropValueError();
    }
}

std::string TReader::ReadIdent() {
    // The three special tags come back with fixed spellings, mirroring WriteIdent.
    switch (ReadValue()) {
    case vaIdent:
        return ReadStr();
    case vaNil:
        return "nil";
    case vaFalse:
        return "False";
    case vaTrue:
        return "True";
    default:
        PropValueError();
    }
}

void TReader::ReadListBegin() {
    if (ReadValue() != vaList) PropValueError();
}

void TReader::ReadListEnd() {
    if (ReadValue() != vaNull) PropValueError();
}

bool TReader::EndOfList() {
    // Only peeks at the tag, so the vaNull is left for ReadListEnd to consume.
    return NextValue() == vaNull;
}

void TReader::SkipValue() {
    SkipValue(0);
}

void TReader::SkipValue(int depth) {
    if (depth > MaxValueDepth) throw EReadError("Invalid stream format");
    // The skip lambda checks every length before seeking, so a damaged length can never move the
    // position past the end.
    auto skip = [this](int64_t count) {
        CheckLength(count);
        Stream().Seek(count, soFromCurrent);
    };
    switch (ReadValue()) {
    // These values are a tag alone, so there is nothing more to skip.
    case vaNull:
    case vaFalse:
    case vaTrue:
    case vaNil:
        return;
    case vaList:
        // The items of a list are skipped one by one, each a level deeper.
        while (!EndOfList())
            SkipValue(depth + 1);
        ReadListEnd();
        return;
    case vaInt8:
        return skip(1);
    case vaInt16:
        return skip(2);
    case vaInt32:
    case vaSingle:
        return skip(4);
    case vaInt64:
    case vaCurrency:
    case vaDate:
    case vaDouble:
        return skip(8);
    case vaExtended:
        // An extended value takes ten bytes.
        return skip(10);
    case vaString:
    case vaIdent:
        (void)ReadStr();
        return;
    case vaBinary:
    case vaLString:
    case vaUTF8String:
        // The cast to int32_t makes a huge length negative, so CheckLength rejects it.
        return skip(static_cast<int32_t>(ReadLE(Stream(), 4)));
    case vaWString: {
        const int32_t count = static_cast<int32_t>(ReadLE(Stream(), 4));
        if (count < 0) ReadError();
        return skip(int64_t{count} * 2);
    }
    case vaSet:
        // A set is a run of short strings that ends with an empty one.
        while (!ReadStr().empty()) {
        }
        return;
    case vaCollection:
        // A collection is a run of items, each optionally led by an integer and then holding a
        // list of name and value pairs. The collection itself ends with vaNull.
        while (!EndOfList()) {
            const TValueType next = NextValue();
            if (next == vaInt8 || next == vaInt16 || next == vaInt32) (void)ReadInteger();
            ReadListBegin();
            while (!EndOfList()) {
                (void)ReadStr();
                SkipValue(depth + 1);
            }
            ReadListEnd();
        }
        ReadListEnd();
        return;
    default:
        PropValueError();
    }
}

void TReader::ReadSignature() {
    char signature[4];
    Stream().ReadBuffer(signature, 4);
    // Any difference in the four bytes raises "Invalid stream format".
    if (std::memcmp(signature, Signature, 4) != 0) throw EReadError("Invalid stream format");
}

void TReader::ReadPrefix(TFilerFlags& flags, int32_t& childPos) {
    // The outputs are reset first, so a component without a prefix reports no flags and a child
    // position of 0.
    flags = TFilerFlags();
    childPos = 0;
    const unsigned char byte = ReadValue();
    // Without the top four bits set, the byte is the length of the class name, so the position
    // goes back one byte.
    if ((byte & 0xF0) != 0xF0) {
        Stream().Seek(-1, soFromCurrent);
        return;
    }
    if (byte & 0x01) flags.Include(ffInherited);
    if (byte & 0x02) flags.Include(ffChildPos);
    if (byte & 0x04) flags.Include(ffInline);
    // A child position follows the prefix byte only when bit 0x02 is set.
    if (flags.Contains(ffChildPos)) childPos = ReadInteger();
}

TComponent* TReader::ReadRootComponent(TComponent* root) {
    // Reads the root, then resolves references and calls Loaded. If that fails, a root created
    // here is deleted, while a root the caller supplied is kept.
    TComponent* result = ReadRootComponentPart(root);
    try {
        FinishLoading();
    } catch (...) {
        if (root == nullptr) delete result;
        throw;
    }
    return result;
}

TComponent* TReader::ReadRootComponentPart(TComponent* root) {
    // Owns a root created from the stream until reading succeeds, so a failure destroys it as the
    // exception leaves.
    std::unique_ptr<TComponent> created;
    try {
        ReadSignature();
        TFilerFlags flags;
        int32_t childPos = 0;
        ReadPrefix(flags, childPos);
        const std::string className = ReadStr();
        const std::string name = ReadStr();
        // With no root given, the class is looked up by the name in the stream and created without
        // an owner. With a root given, the class name that was read is not used.
        if (root == nullptr) {
            const TRegisteredClass* registered = FindComponentClass(className);
            if (registered == nullptr) throw EClassNotFound("Class " + className + " not found");
            created.reset(registered->Create(nullptr));
            root = created.get();
        }
        SetRoot(root);
        // Both flags are set before any property is read, so code running during the read can see
        // that the root is loading.
        root->SetComponentStateItem(csLoading, true);
        root->SetComponentStateItem(csReading, true);
        // The root goes to the front of FLoaded, once only, so FinishLoading calls its Loaded
        // first.
        if (std::find(FLoaded.begin(), FLoaded.end(), root) == FLoaded.end())
            FLoaded.insert(FLoaded.begin(), root);
        // The root is renamed only when the names differ, through NameFromForm so that a bad name
        // becomes EReadError.
        if (root->Name() != name) NameFromForm([&] { root->SetName(name); });
        ReadComponentData(root, root, 0);
        // csLoading stays set so that FinishLoading knows the root still needs Loaded.
        root->SetComponentStateItem(csReading, false);
    } catch (...) {
        // What was read stays with the root, but nothing is left half-loaded.
        for (TComponent* c : FLoaded)
            if (root && InTree(root, c)) {
                // Every loaded component still in the root's tree has both flags cleared. The
                // lists are emptied so the reader holds no stale pointers.
                c->SetComponentStateItem(csReading, false);
                c->SetComponentStateItem(csLoading, false);
            }
        FLoaded.clear();
        FFixups.clear();
        throw;
    }
    // Ownership is given up only after the whole root has been read.
    created.release();
    return root;
}

void TReader::ReadComponentData(TComponent* component, TComponent* root, int depth) {
    // The property list comes first, then the child list, each ended by vaNull. Children are read
    // with the form's root as their owner at every depth.
    while (!EndOfList())
        ReadProperty(component, component);
    ReadListEnd();
    while (!EndOfList())
        ReadComponent(root, depth + 1);
    ReadListEnd();
}

TComponent* TReader::ReadComponent(TComponent* root, int depth) {
    // Nesting deeper than 32 components raises before anything of the component is read.
    if (depth > MaxComponentDepth) throw EReadError("Invalid stream format");
    TFilerFlags flags;
    int32_t childPos = 0;
    ReadPrefix(flags, childPos);
    const std::string className = ReadStr();
    const std::string name = ReadStr();
    TComponent* component = nullptr;
    std::unique_ptr<TComponent> created;
    if (flags.Contains(ffInherited)) {
        // An inherited component must already exist in the root under this name. It is not
        // created, and the class name is not used.
        component = root->FindComponent(name);
        if (component == nullptr) throw EReadError("Ancestor for '" + name + "' not found");
    } else {
        const TRegisteredClass* registered = FindComponentClass(className);
        if (registered == nullptr) throw EClassNotFound("Class " + className + " not found");
        // The component is created without an owner, then named and inserted into the root inside
        // NameFromForm. Until it succeeds, created holds it.
        created.reset(registered->Create(nullptr));
        component = created.get();
        component->SetComponentStateItem(csLoading, true);
        NameFromForm([&] {
            component->SetName(name);
            root->InsertComponent(component);
        });
    }
    // Checked before reading, so a component that is read twice is not added to FLoaded twice.
    const bool wasLoaded = std::find(FLoaded.begin(), FLoaded.end(), component) != FLoaded.end();
    component->SetComponentStateItem(csLoading, true);
    component->SetComponentStateItem(csReading, true);
    try {
        ReadComponentData(component, root, depth);
    } catch (...) {
        component->SetComponentStateItem(csReading, false);
        component->SetComponentStateItem(csLoading, false);
        // References recorded for a component about to go would dangle.
        if (created)
            FFixups.erase(std::remove_if(FFixups.begin(), FFixups.end(),
                                         [&](const TFixup& f) { return f.Owner == component; }),
                          FFixups.end());
        throw;
    }
    component->SetComponentStateItem(csReading, false);
    // It is added after its own children have been read, so their Loaded runs before its own.
    if (!wasLoaded) FLoaded.push_back(component);
    // The root now holds the component, so the unique_ptr gives it up.
    created.release();
    return component;
}

void TReader::ReadProperty(TPersistent* instance, TComponent* component) {
    // The path is split on dots. Each part before the last must be a published pkPersistent
    // property whose object is not null. For example, "Font.Size" resolves Font and then looks up
    // Size on it.
    const std::string path = ReadStr();
    try {
        if (path.empty()) throw EReadError("Invalid property path");
        TPersistent* target = instance;
        size_t start = 0;
        for (size_t dot = path.find('.'); dot != std::string::npos; dot = path.find('.', start)) {
            const std::string part = path.substr(start, dot - start);
            const TPropertyTable* table = GetPropertyTable(target);
            const TPropInfo* prop = table ? table->Find(part) : nullptr;
            if (prop == nullptr || prop->Kind != pkPersistent) throw EReadError("Invalid property path");
            target = prop->GetObject(target);
            if (target == nullptr) throw EReadError("Invalid property path");
            start = dot + 1;
        }
        FPropName = path.substr(start);
        const TPropertyTable* table = GetPropertyTable(target);
        if (const TPropInfo* prop = table ? table->Find(FPropName) : nullptr) {
            ReadPublished(target, *prop, component, path);
            return;
        }
        // Reset so that the matching DefineProperty or DefineBinaryProperty can mark the name as
        // claimed.
        FFound = false;
        target->DefineProperties(this);
        if (!FFound) throw EReadError("Property " + FPropName + " does not exist");
    } catch (Exception& e) {
        // A host Exception gets the component and the full path put in front, for example "Error
        // reading Form1.Font.Size: Invalid property value". Other exceptions pass through
        // unchanged.
        e.SetMessage("Error reading " + component->Name() + "." + path + ": " + e.Message());
        throw;
    }
}

void TReader::ReadPublished(TPersistent* instance, const TPropInfo& prop, TComponent* component,
                            const std::string& path) {
    switch (prop.Kind) {
    case pkInteger:
        // ReadInteger rejects values outside 32 bits.
        prop.SetOrd(instance, ReadInteger());
        return;
    case pkBoolean:
        prop.SetOrd(instance, ReadBoolean() ? 1 : 0);
        return;
    case pkEnumeration: {
        // The identifier is matched case-insensitively with the enumeration names, and its index
        // is stored. An unknown name raises.
        const std::string ident = ReadIdent();
        for (size_t i = 0; i < prop.EnumNames.size(); ++i)
            if (SameTextAscii(prop.EnumNames[i], ident)) {
                prop.SetOrd(instance, static_cast<int64_t>(i));
                return;
            }
        PropValueError();
    }
    case pkString:
        prop.SetStr(instance, ReadString());
        return;
    case pkComponent: {
        // nil clears the reference at once. An identifier is kept for later. Any other tag raises.
        const TValueType next = NextValue();
        if (next == vaNil) {
            ReadValue();
            prop.SetComponent(instance, nullptr);
            return;
        }
        if (next != vaIdent) PropValueError();
        // The component may come later in the form: resolved once all is read.
        FFixups.push_back(TFixup{instance, component, &prop, ReadIdent(), component->Name() + "." + path});
        return;
    }
    case pkPersistent:
        // Nested objects arrive as dotted paths, so a pkPersistent property as the last name has
        // no form its value could take.
        PropValueError();
    }
}

void TReader::FinishLoading() {
    std::vector<TComponent*> loaded;
    // Both lists are swapped out first, so the reader's own lists are empty however this ends.
    loaded.swap(FLoaded);
    std::vector<TFixup> fixups;
    fixups.swap(FFixups);
    TComponent* root = Root();
    // Clears csLoading on the components from the given index on that are still in the root's
    // tree, so none whose Loaded never ran is left loading.
    auto abandon = [&](size_t from) {
        for (size_t i = from; i < loaded.size(); ++i)
            if (root && InTree(root, loaded[i])) loaded[i]->SetComponentStateItem(csLoading, false);
    };
    try {
        for (const TFixup& fixup : fixups) {
            TComponent* target = nullptr;
            std::string name = fixup.Name;
            // A leading "RootName." is removed. What is left names the root itself, or an undotted
            // name is looked up among the root's components. Any other name is not found. For
            // example, with a root named "Form1", "Form1.Btn" becomes "Btn".
            const size_t dot = name.find('.');
            if (dot != std::string::npos && root && SameTextAscii(name.substr(0, dot), root->Name()))
                name = name.substr(dot + 1);
            if (root && SameTextAscii(name, root->Name()))
                target = root;
            else if (root && name.find('.') == std::string::npos)
                target = root->FindComponent(name);
            if (target == nullptr)
                throw EReadError("Error reading " + fixup.Path + ": component " + fixup.Name + " not found");
            try {
                fixup.Prop->SetComponent(fixup.Instance, target);
            } catch (Exception& e) {
                // An error from the setter gets the property's path put in front.
                e.SetMessage("Error reading " + fixup.Path + ": " + e.Message());
                throw;
            }
        }
    } catch (...) {
        // A failed reference leaves every loaded component no longer loading, and none of them has
        // had Loaded called.
        abandon(0);
        throw;
    }
    // Loaded is called in FLoaded order, only on components still in the root's tree and still
    // loading. InTree compares addresses, so components freed by an earlier Loaded are skipped
    // without being touched.
    for (size_t i = 0; i < loaded.size(); ++i) {
        TComponent* c = loaded[i];
        if (root && !InTree(root, c)) continue;
        if (!c->ComponentState().Contains(csLoading)) continue;
        try {
            c->Loaded();
        } catch (...) {
            // Only the components after the one that failed are reset.
            abandon(i + 1);
            throw;
        }
    }
}

void TReader::ReadProperties(TPersistent* instance) {
    // Reads name and value pairs until vaNull. Each name must be claimed through DefineProperties,
    // because published properties are not looked up here.
    while (!EndOfList()) {
        const std::string path = ReadStr();
        FPropName = path;
        FFound = false;
        // With a null instance, every name ends in "does not exist".
        if (instance) instance->DefineProperties(this);
        if (!FFound) throw EReadError("Property " + path + " does not exist");
    }
    ReadListEnd();
}

void TReader::DefineProperty(const std::string& name, TReaderProc readData, TWriterProc, bool) {
    // The first definition with a matching name wins. FFound then stops any later one with the
    // same name, and readData consumes the value.
    if (FFound || !readData || !SameTextAscii(name, FPropName)) return;
    FFound = true;
    readData(*this);
}

void TReader::DefineBinaryProperty(const std::string& name, TStreamProc readData, TStreamProc, bool) {
    if (FFound || !readData || !SameTextAscii(name, FPropName)) return;
    FFound = true;
    // A binary value is the tag, a four-byte length, and then the bytes.
    if (ReadValue() != vaBinary) PropValueError();
    const int32_t length = static_cast<int32_t>(ReadLE(Stream(), 4));
    CheckLength(length);
    // The property reads from a stream of exactly its own bytes: it cannot
    // run into the rest of the form.
    TMemoryStream body;
    // Exactly length bytes are copied once the length is checked, and the position is rewound so
    // that readData starts at the first byte.
    if (length > 0) body.CopyFrom(Stream(), length);
    body.SetPosition(0);
    readData(body);
}

} // namespace host
