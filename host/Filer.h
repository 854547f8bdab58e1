// The host framework's component streaming: the filer that persistent
// objects declare their extra stored properties to, and the writer and
// reader of the binary form format that forms and data modules are stored
// in.
//
// A form stream starts with the four-byte signature "TPF0" and holds one
// component, the root, written as:
//
//   [prefix]   optional: one byte 0xF0 | flags (1 inherited, 2 child position,
//              4 inline), followed by an integer value when the child-position
//              flag is set
//   class      short string: one length byte, then the class name
//   name       short string: the component name
//   properties property records until a zero byte; each is the property name
//              as a short string (sub-object properties are dotted paths such
//              as "SQL.Strings" or "Params.Data") and one value
//   children   components in the same layout until a zero byte
//
// A value is one type byte (TValueType) and its data, little-endian:
//   vaNull 0       the end of a list; no data
//   vaList 1       values until a vaNull
//   vaInt8/16/32   1, 2, 4 bytes signed; vaInt64 8 bytes
//   vaExtended 5   10-byte x87 extended float; vaSingle 4, vaDouble/vaDate 8,
//                  vaCurrency 8 (a 64-bit integer scaled by 10 000)
//   vaString 6     short string (length byte); vaLString 12 and vaUTF8String
//                  32-bit length then bytes; vaWString 18 32-bit count then
//                  UTF-16 units
//   vaIdent 7      short string: an enumeration member, a component reference
//   vaFalse/vaTrue no data
//   vaBinary 10    32-bit length then the bytes of a binary property
//   vaSet 11       short strings until an empty one
//   vaNil 13       a null reference
//   vaCollection 14 items until a vaNull, each an optional integer value then
//                  a vaList of property records
//
// Published properties come from the property table registered for the
// instance's class (host/TypInfo.h); a property equal to its default, or to
// the ancestor's value when an inherited form is written, is not written.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/Classes.h"
#include "host/TypInfo.h"

namespace host {

class TStream;

enum TValueType : uint8_t {
    vaNull = 0,
    vaList = 1,
    vaInt8 = 2,
    vaInt16 = 3,
    vaInt32 = 4,
    vaExtended = 5,
    vaString = 6,
    vaIdent = 7,
    vaFalse = 8,
    vaTrue = 9,
    vaBinary = 10,
    vaSet = 11,
    vaLString = 12,
    vaNil = 13,
    vaCollection = 14,
    vaSingle = 15,
    vaCurrency = 16,
    vaDate = 17,
    vaWString = 18,
    vaInt64 = 19,
    vaUTF8String = 20,
    vaDouble = 21,
};

enum TFilerFlag : uint8_t { ffInherited, ffChildPos, ffInline };
using TFilerFlags = TSet<TFilerFlag>;

// Writes the property body of a DefineProperty declaration.
using TWriterProc = std::function<void(TWriter& writer)>;
// Reads back what a TWriterProc wrote.
using TReaderProc = std::function<void(TReader& reader)>;
// Writes or reads the bytes of a binary property.
using TStreamProc = std::function<void(TStream& stream)>;

// The object a persistent object declares its extra stored properties to
// (from DefineProperties). A writer calls the write procedure of each
// property whose HasData is true; a reader calls the read procedure of the
// property it has just met in the stream.
class TFiler : public TObject {
public:
    explicit TFiler(TStream& stream) : FStream(&stream) {}

    virtual void DefineProperty(const std::string& name, TReaderProc readData, TWriterProc writeData,
                                bool hasData) = 0;
    virtual void DefineBinaryProperty(const std::string& name, TStreamProc readData, TStreamProc writeData,
                                      bool hasData) = 0;

    // The matching object of the ancestor form while an inherited form is
    // written (what equals it need not be written); none otherwise.
    TPersistent* Ancestor() const noexcept { return FAncestor; }
    void SetAncestor(TPersistent* value) noexcept { FAncestor = value; }
    // The component at the top of what is being written or read.
    TComponent* Root() const noexcept { return FRoot; }
    void SetRoot(TComponent* value) noexcept { FRoot = value; }

    TStream& Stream() const noexcept { return *FStream; }

private:
    TStream* FStream;
    TPersistent* FAncestor = nullptr;
    TComponent* FRoot = nullptr;
};

class TWriter : public TFiler {
public:
    explicit TWriter(TStream& stream) : TFiler(stream) {}

    // The signature and Root with every component it owns.
    void WriteRootComponent(TComponent* root);
    // The same as an inherited form of Ancestor (a root of the same shape,
    // usually read from the ancestor's form): the root is marked inherited;
    // each owned component that Ancestor has too (by name) is marked
    // inherited and written with only what differs from its namesake, and
    // left out when nothing differs; the others are written whole.
    void WriteDescendent(TComponent* root, TComponent* ancestor);

    // Instance's published properties, then those it declares in
    // DefineProperties, without the end-of-list byte.
    void WriteProperties(TPersistent* instance);

    void DefineProperty(const std::string& name, TReaderProc readData, TWriterProc writeData,
                        bool hasData) override;
    void DefineBinaryProperty(const std::string& name, TStreamProc readData, TStreamProc writeData,
                              bool hasData) override;

    // Values, each with its type byte.
    void WriteInteger(int64_t value); // the smallest of vaInt8, vaInt16, vaInt32, vaInt64
    void WriteBoolean(bool value);
    void WriteString(const std::string& value); // vaString up to 255 bytes, else vaLString
    void WriteIdent(const std::string& value);  // vaIdent, or vaNil/vaFalse/vaTrue for those words
    void WriteListBegin();
    void WriteListEnd(); // also ends a property list and a child list
    // A name or identifier without a type byte: one length byte (at most 255).
    void WriteStr(const std::string& value);
    void WriteValue(TValueType value);

private:
    void WriteComponent(TComponent* component, TComponent* ancestor, bool inherited);
    void WritePropName(const std::string& name);
    void WritePublished(TPersistent* instance, TPersistent* ancestor, const TPropInfo& prop);
    std::string ReferenceName(TComponent* component) const;

    std::string FPropPath; // "SQL." while the properties of SQL are written
};

// Reads a form stream. Components are created through the class registry
// (host/TypInfo.h) and owned by the root; each is marked csLoading while the
// form is read and csReading while its own properties are. References to
// other components are resolved once the whole form is read; then Loaded is
// called on every component read, in the order they were met, the root
// first. Damaged or foreign data raises EReadError (an unknown class
// EClassNotFound, a name that is no identifier or is taken, the host's
// component-name message) and never reads beyond what the stream holds; errors
// inside a property are prefixed with "Error reading <component>.<property>: ".
class TReader : public TFiler {
public:
    explicit TReader(TStream& stream) : TFiler(stream) {}

    // Reads the form into Root (created from the stream's class when null,
    // then owned by the caller) and returns it.
    TComponent* ReadRootComponent(TComponent* root);

    void DefineProperty(const std::string& name, TReaderProc readData, TWriterProc writeData,
                        bool hasData) override;
    void DefineBinaryProperty(const std::string& name, TStreamProc readData, TStreamProc writeData,
                              bool hasData) override;

    // Values; a value of another type raises EReadError "Invalid property value".
    TValueType ReadValue();
    TValueType NextValue(); // the next type byte, not consumed
    int32_t ReadInteger();
    int64_t ReadInt64();
    bool ReadBoolean();
    std::string ReadString(); // vaString, vaLString, vaUTF8String or vaWString
    std::string ReadIdent();  // vaIdent, or vaNil/vaFalse/vaTrue as their words
    void ReadListBegin();
    void ReadListEnd();
    bool EndOfList(); // the next byte is vaNull
    std::string ReadStr();
    // Skips one value of any type.
    void SkipValue();

    // Property records up to and including the end-of-list byte, into
    // Instance: what WriteProperties and WriteListEnd wrote.
    void ReadProperties(TPersistent* instance);

    // Reading several streams into one root: the components are loaded only
    // once all were read, by the last FinishLoading.
    TComponent* ReadRootComponentPart(TComponent* root);
    void FinishLoading();

private:
    struct TFixup {
        TPersistent* Instance;
        TComponent* Owner; // the component Instance is or belongs to
        const TPropInfo* Prop;
        std::string Name;
        std::string Path; // for the error message
    };

    void ReadSignature();
    void ReadPrefix(TFilerFlags& flags, int32_t& childPos);
    TComponent* ReadComponent(TComponent* root, int depth);
    void ReadComponentData(TComponent* component, TComponent* root, int depth);
    void ReadProperty(TPersistent* instance, TComponent* component);
    void ReadPublished(TPersistent* instance, const TPropInfo& prop, TComponent* component,
                       const std::string& path);
    void CheckLength(int64_t length);
    void SkipValue(int depth);

    std::string FPropName; // the last part of the property being read
    bool FFound = false;   // a DefineProperties declaration took FPropName
    std::vector<TComponent*> FLoaded;
    std::vector<TFixup> FFixups;
};

} // namespace host
