// The host's binary form format: the bytes of headers and property records,
// every kind of published value, references resolved after the whole form,
// the component states while reading and the Loaded calls, inherited forms
// written against their ancestor, and damaged forms.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/Exceptions.h"
#include "host/Filer.h"
#include "host/Streams.h"
#include "host/Strings.h"
#include "host/TypInfo.h"

using namespace host;

namespace {

// Stored by member name, from the name list given to EnumProperty.
enum TShade : uint8_t { shLight, shDark, shNone };

// A component publishing one property of every kind the reader knows, and
// a binary property of its own; it records what it sees while being read.
class TProbe : public TComponent {
public:
    // The string list is owned by the probe and is published through the table as a persistent
    // object.
    explicit TProbe(TComponent* owner) : TComponent(owner), FLines(std::make_unique<TStringList>()) {}

    int32_t Count() const { return FCount; }
    // Count, Flag and Buddy log through Note; Shade and Caption do not, so the log only ever shows
    // those three.
    void SetCount(int32_t v) {
        FCount = v;
        Note("Count");
    }
    bool Flag() const { return FFlag; }
    void SetFlag(bool v) {
        FFlag = v;
        Note("Flag");
    }
    TShade Shade() const { return FShade; }
    void SetShade(TShade v) { FShade = v; }
    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& v) { FCaption = v; }
    TComponent* Buddy() const { return FBuddy; }
    void SetBuddy(TComponent* v) {
        FBuddy = v;
        Note("Buddy");
    }
    TStringList* Lines() const { return FLines.get(); }

    // Not in the property table. It is persisted through DefineProperties as a binary property.
    std::string Blob;

    // The base properties are defined first. Blob is written only when it is non-empty, and
    // reading takes the rest of the given stream with ReadWhole.
    void DefineProperties(TFiler* filer) override {
        TComponent::DefineProperties(filer);
        filer->DefineBinaryProperty(
            "Blob", [this](TStream& s) { s.ReadWhole(Blob); },
            [this](TStream& s) { s.WriteBuffer(Blob.data(), static_cast<int32_t>(Blob.size())); },
            !Blob.empty());
    }

    void Loaded() override {
        // The state is sampled before the base Loaded, because the entry has to show the state
        // Loaded was entered with.
        const bool loading = ComponentState().Contains(csLoading);
        const bool reading = ComponentState().Contains(csReading);
        TComponent::Loaded();
        Log().push_back("Loaded " + Name() + (loading ? " loading" : "") + (reading ? " reading" : "") +
                        (FBuddy ? " buddy=" + FBuddy->Name() : ""));
    }

    // One function-local log shared by every probe; SetUp clears it so each test sees only its own
    // entries.
    static std::vector<std::string>& Log() {
        static std::vector<std::string> log;
        return log;
    }

private:
    // Logs only while csLoading is set, adding " reading" when csReading is set too; setters
    // called outside loading leave no trace.
    void Note(const char* what) {
        if (ComponentState().Contains(csLoading))
            Log().push_back(std::string("set ") + what + " of " + Name() + " loading" +
                            (ComponentState().Contains(csReading) ? " reading" : ""));
    }

    int32_t FCount = 0;
    bool FFlag = false;
    TShade FShade = shLight;
    std::string FCaption;
    TComponent* FBuddy = nullptr;
    std::unique_ptr<TStringList> FLines;
};

// The table chains to ComponentProperties as its parent, so Name and Tag are handled for probes as
// well. The defaults 0, false and shLight are the values a probe holds when those properties are
// absent from the form.
const TPropertyTable& ProbeProperties() {
    static const TPropertyTable table(
        &ComponentProperties(),
        {
            IntegerProperty<TProbe>("Count", &TProbe::Count, &TProbe::SetCount, 0),
            BooleanProperty<TProbe>("Flag", &TProbe::Flag, &TProbe::SetFlag, false),
            EnumProperty<TProbe, TShade>("Shade", &TProbe::Shade, &TProbe::SetShade, shLight,
                                         {"shLight", "shDark", "shNone"}),
            StringProperty<TProbe>("Caption", &TProbe::Caption, &TProbe::SetCaption),
            ComponentProperty<TProbe, TComponent>("Buddy", &TProbe::Buddy, &TProbe::SetBuddy),
            PersistentProperty<TProbe>("Lines", &TProbe::Lines),
        });
    return table;
}

class FormFile : public ::testing::Test {
protected:
    void SetUp() override {
        // Registration runs before every test, because the reader has to be able to create TProbe
        // from its class name.
        RegisterComponentClass<TProbe>("TProbe", ProbeProperties());
        TProbe::Log().clear();
    }

    // With no ancestor, WriteDescendent writes a complete form; with one, it writes what differs
    // from it.
    static std::string Write(TComponent* root, TComponent* ancestor = nullptr) {
        TStringStream stream;
        TWriter writer(stream);
        writer.WriteDescendent(root, ancestor);
        return stream.DataString();
    }
    static void Read(TComponent* root, const std::string& bytes) {
        TStringStream stream(bytes);
        TReader(stream).ReadRootComponent(root);
    }
};

// A one-byte length followed by the characters. It only fits strings under 256 bytes, because the
// cast keeps the low byte of the size.
std::string Str(const std::string& s) {
    return std::string(1, static_cast<char>(s.size())) + s;
}

// "TPF0", then class name, root name and the property name "Tag". The value 300 = 0x012C is
// written as 0x03 followed by 2C 01, and two zero bytes end the root's property list and its child
// list.
TEST_F(FormFile, ARootWithOneIntegerIsWrittenByteForByte) {
    TComponent root(nullptr);
    root.SetName("Form1");
    root.SetTag(300);
    const std::string expected = std::string("TPF0") + Str("TComponent") + Str("Form1") + Str("Tag") +
                                 std::string("\x03\x2C\x01", 3) + std::string(2, '\0');
    EXPECT_EQ(Write(&root), expected);
}

// 0x02 takes one byte, 0x03 two, 0x04 four and 0x13 eight. -128 still fits a byte (80) while 128
// needs two (80 00). -32769 is 0xFFFF7FFF, written FF 7F FF FF, and 2^40 puts 01 in its sixth
// byte.
TEST_F(FormFile, IntegersTakeTheSmallestOfTheirFourSizes) {
    const std::vector<std::pair<int64_t, std::string>> cases = {
        {0, std::string("\x02\x00", 2)},
        {-128, std::string("\x02\x80", 2)},
        {128, std::string("\x03\x80\x00", 3)},
        {-32769, std::string("\x04\xFF\x7F\xFF\xFF", 5)},
        {int64_t{1} << 40, std::string("\x13\x00\x00\x00\x00\x00\x01\x00\x00", 9)},
    };
    for (const auto& [value, bytes] : cases) {
        TStringStream stream;
        TWriter(stream).WriteInteger(value);
        EXPECT_EQ(stream.DataString(), bytes) << value;
        stream.SetPosition(0);
        EXPECT_EQ(TReader(stream).ReadInt64(), value);
    }
}

TEST_F(FormFile, EveryKindOfPublishedValueComesBack) {
    TComponent root(nullptr);
    root.SetName("Form1");
    auto* first = new TProbe(&root);
    first->SetName("First");
    // -70000 does not fit 16 bits, so it tests the four-byte integer form.
    first->SetCount(-70000);
    first->SetFlag(true);
    first->SetShade(shNone);
    first->SetCaption(std::string(300, 'c')); // beyond a short string
    first->Lines()->SetText("one\ntwo\n");
    first->Blob = std::string("\0\x01\xFF", 3);
    auto* second = new TProbe(&root);
    second->SetName("Second");
    first->SetBuddy(second); // a component later in the form
    // A reference to the root itself rather than to a sibling.
    second->SetBuddy(&root);
    const std::string bytes = Write(&root);

    TComponent copy(nullptr);
    Read(&copy, bytes);
    EXPECT_EQ(copy.Name(), "Form1");
    ASSERT_EQ(copy.ComponentCount(), 2);
    auto* a = dynamic_cast<TProbe*>(copy.Components(0));
    auto* b = dynamic_cast<TProbe*>(copy.Components(1));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->Name(), "First");
    EXPECT_EQ(a->Count(), -70000);
    EXPECT_TRUE(a->Flag());
    EXPECT_EQ(a->Shade(), shNone);
    EXPECT_EQ(a->Caption(), std::string(300, 'c'));
    EXPECT_EQ(a->Lines()->Text(), "one\ntwo\n");
    EXPECT_EQ(a->Blob, std::string("\0\x01\xFF", 3));
    EXPECT_EQ(a->Buddy(), b);
    EXPECT_EQ(b->Buddy(), &copy);
    EXPECT_EQ(b->Count(), 0);
    // Writing the form that was read must give the same bytes, which also shows that nothing extra
    // was set during reading.
    EXPECT_EQ(Write(&copy), bytes) << "what was read writes the same form";
    // Defaults are not written: the second probe holds just its reference.
    EXPECT_EQ(bytes.find("Count", bytes.find("Second")), std::string::npos);
}

TEST_F(FormFile, ComponentsAreReadInTheLoadingStatesAndLoadedOnceReferencesAreResolved) {
    TComponent root(nullptr);
    root.SetName("Form1");
    auto* first = new TProbe(&root);
    first->SetName("First");
    first->SetCount(1);
    auto* second = new TProbe(&root);
    second->SetName("Second");
    first->SetBuddy(second);
    const std::string bytes = Write(&root);

    TStringStream stream(bytes);
    // With a null root, ReadRootComponent creates one of the stored class and returns it; the
    // unique_ptr deletes it at the end of the test.
    std::unique_ptr<TComponent> read(TReader(stream).ReadRootComponent(nullptr));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->ClassName(), "TComponent");
    EXPECT_EQ(TProbe::Log(),
              (std::vector<std::string>{"set Count of First loading reading", "set Buddy of First loading",
                                        "Loaded First loading buddy=Second", "Loaded Second loading"}))
        << "setters run while csLoading and csReading are set; the reference is set once the whole form is "
           "read; Loaded runs in form order with csLoading still set";
    for (int32_t i = 0; i < read->ComponentCount(); ++i)
        EXPECT_TRUE(read->Components(i)->ComponentState().Empty());
    EXPECT_TRUE(read->ComponentState().Empty());
}

TEST_F(FormFile, AnInheritedFormEqualToItsAncestorWritesOnlyTheRoot) {
    TComponent ancestor(nullptr);
    ancestor.SetName("Form1");
    auto* probe = new TProbe(&ancestor);
    probe->SetName("Probe1");
    probe->SetCount(7);
    probe->Lines()->Add("line");
    const std::string ancestorForm = Write(&ancestor);

    TComponent descendant(nullptr);
    Read(&descendant, ancestorForm);
    const std::string unchanged = Write(&descendant, &ancestor);
    // The root and Probe1 exist in the ancestor, and the expected bytes put 0xF1 before their
    // class names; Added is new and has no such byte. Unchanged, only the root's header and two
    // zero bytes remain.
    EXPECT_EQ(unchanged,
              std::string("TPF0\xF1", 5) + Str("TComponent") + Str("Form1") + std::string(2, '\0'));

    auto* own = dynamic_cast<TProbe*>(descendant.FindComponent("Probe1"));
    ASSERT_NE(own, nullptr);
    own->SetFlag(true);
    auto* added = new TProbe(&descendant);
    added->SetName("Added");
    const std::string changed = Write(&descendant, &ancestor);
    // Probe1 carries just Flag, whose value is the single byte 0x09, and then its two zero bytes.
    // Added has no properties. The final three zeros end Added's properties, Added's children and
    // the root's children.
    EXPECT_EQ(changed, std::string("TPF0\xF1", 5) + Str("TComponent") + Str("Form1") + '\0' + '\xF1' +
                           Str("TProbe") + Str("Probe1") + Str("Flag") + '\x09' + '\0' + '\0' +
                           Str("TProbe") + Str("Added") + std::string(3, '\0'))
        << "only what differs from the ancestor, and the new component whole";

    // Loading the inherited form: the ancestor's form, then the descendant's.
    TComponent loaded(nullptr);
    TStringStream first(ancestorForm), second(changed);
    TReader one(first), two(second);
    // Both readers fill the same root, and FinishLoading is called once, on the last reader. Count
    // and Lines come from the ancestor's part, Flag from the descendant's.
    one.ReadRootComponentPart(&loaded);
    two.ReadRootComponentPart(&loaded);
    two.FinishLoading();
    auto* back = dynamic_cast<TProbe*>(loaded.FindComponent("Probe1"));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->Count(), 7);
    EXPECT_TRUE(back->Flag());
    EXPECT_EQ(back->Lines()->Text(), "line\n");
    EXPECT_NE(loaded.FindComponent("Added"), nullptr);
}

TEST_F(FormFile, AnInheritedComponentMissingFromTheRootIsAnError) {
    TComponent root(nullptr);
    root.SetName("Form1");
    // Gone is marked with 0xF1 like an inherited component, but the root owns nothing by that
    // name.
    const std::string form = std::string("TPF0", 4) + Str("TComponent") + Str("Form1") + '\0' + '\xF1' +
                             Str("TProbe") + Str("Gone") + std::string(3, '\0');
    try {
        Read(&root, form);
        FAIL();
    } catch (const EReadError& e) {
        EXPECT_STREQ(e.what(), "Ancestor for 'Gone' not found");
    }
}

TEST_F(FormFile, AFormWithAnUnknownClassOrPropertyIsRefusedClearly) {
    TComponent root(nullptr);
    const std::string unknownClass = std::string("TPF0") + Str("TComponent") + Str("Form1") + '\0' +
                                     Str("TNope") + Str("X") + std::string(3, '\0');
    // TNope is not registered, so the class itself cannot be created.
    EXPECT_THROW(Read(&root, unknownClass), EClassNotFound);

    const std::string unknownProperty = std::string("TPF0") + Str("TComponent") + Str("Form1") + '\0' +
                                        Str("TProbe") + Str("P") + Str("Nope") + std::string("\x02\x01", 2) +
                                        std::string(3, '\0');
    TComponent other(nullptr);
    try {
        Read(&other, unknownProperty);
        FAIL();
    } catch (const EReadError& e) {
        // The message prefixes the component name and property name, "P.Nope", to the underlying
        // error.
        EXPECT_STREQ(e.what(), "Error reading P.Nope: Property Nope does not exist");
    }
    ASSERT_EQ(other.ComponentCount(), 0) << "the component whose reading failed is not left behind";
    EXPECT_TRUE(other.ComponentState().Empty()) << "nothing is left half-loaded";
}

TEST_F(FormFile, AFormWithABadComponentNameRaisesAReadError) {
    const std::string duplicateNames = std::string("TPF0") + Str("TComponent") + Str("Form1") + '\0' +
                                       Str("TComponent") + Str("A") + std::string(2, '\0') +
                                       Str("TComponent") + Str("A") + std::string(3, '\0');
    // A name containing a digit first and a space, used for a child here and for the root in the
    // next form.
    const std::string invalidName = std::string("TPF0") + Str("TComponent") + Str("Form1") + '\0' +
                                    Str("TComponent") + Str("1 x") + std::string(3, '\0');
    const std::string invalidRootName =
        std::string("TPF0") + Str("TComponent") + Str("1 x") + std::string(2, '\0');
    for (const std::string& form : {duplicateNames, invalidName, invalidRootName}) {
        TStringStream stream(form);
        // Any returned root would be freed by the unique_ptr, though each of the three forms is
        // expected to raise first.
        EXPECT_THROW(std::unique_ptr<TComponent>(TReader(stream).ReadRootComponent(nullptr)), EReadError);
    }
}

// ---- Damaged forms ----------------------------------------------------------------

std::string ValidForm() {
    // Sets a value of every kind, so that the truncation test cuts through each kind of record.
    TComponent root(nullptr);
    root.SetName("Form1");
    auto* probe = new TProbe(&root);
    probe->SetName("Probe1");
    probe->SetCount(100000);
    probe->SetFlag(true);
    probe->SetShade(shDark);
    probe->SetCaption("caption");
    probe->Lines()->SetText("a\nb\n");
    probe->Blob = "blob";
    probe->SetBuddy(&root);
    TStringStream stream;
    TWriter(stream).WriteRootComponent(&root);
    return stream.DataString();
}

TEST_F(FormFile, EveryTruncationOfAFormRaisesAReadError) {
    const std::string form = ValidForm();
    // Every prefix, from empty up to one byte short of the whole form. Each must raise an
    // EFilerError and leave the root with an empty state.
    for (size_t length = 0; length < form.size(); ++length) {
        TComponent root(nullptr);
        try {
            Read(&root, form.substr(0, length));
            ADD_FAILURE() << "no error for the first " << length << " bytes";
        } catch (const EFilerError&) {
        }
        EXPECT_TRUE(root.ComponentState().Empty()) << length;
    }
}

struct DamagedForm {
    const char* Name;
    std::string Bytes;
    // Only needs to occur somewhere in the exception text, not to match it whole.
    const char* Message;
};

// Lets gtest print a case by its name instead of dumping its bytes.
void PrintTo(const DamagedForm& c, std::ostream* os) {
    *os << c.Name;
}

std::string Header() {
    return std::string("TPF0") + Str("TComponent") + Str("Form1");
}
std::string ProbeWith(const std::string& property, const std::string& value) {
    // One TProbe named P with a single property record. The three zeros end P's properties, P's
    // children and the root's children.
    return Header() + '\0' + Str("TProbe") + Str("P") + Str(property) + value + std::string(3, '\0');
}
// A signed form of the helper, so negative lengths can be written; -1 gives FF FF FF FF.
std::string Le32(int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    return std::string{static_cast<char>(u), static_cast<char>(u >> 8), static_cast<char>(u >> 16),
                       static_cast<char>(u >> 24)};
}

std::vector<DamagedForm> DamagedForms() {
    // Forty TProbe records with empty names, each followed only by the zero that ends its
    // properties. Since no child list is closed, each one nests inside the one before.
    std::string deep = Header() + '\0';
    for (int i = 0; i < 40; ++i)
        deep += Str("TProbe") + Str("") + '\0';
    std::string deepList = Str("Caption");
    // Int64OutsideAnInteger stores 2^32, which does not fit the 32-bit Count. The long-string,
    // wide-string and binary lengths claim far more bytes than follow them. "p" clashes with "P"
    // because names are compared without regard to case.
    return {
        {"WrongSignature", "TPF1" + Header().substr(4) + std::string(2, '\0'), "Invalid stream format"},
        {"UnknownValueType", ProbeWith("Count", "\xFE"), "Error reading P.Count: Invalid property value"},
        {"WrongValueTypeForAnInteger", ProbeWith("Count", "\x09"),
         "Error reading P.Count: Invalid property value"},
        {"Int64OutsideAnInteger", ProbeWith("Count", "\x13" + std::string("\0\0\0\0\x01\0\0\0", 8)),
         "Invalid property value"},
        {"UnknownEnumerationMember", ProbeWith("Shade", "\x07" + Str("shPurple")), "Invalid property value"},
        {"NegativeLongStringLength", ProbeWith("Caption", "\x0C" + Le32(-1)),
         "Error reading P.Caption: Stream read error"},
        {"LongStringBeyondTheStream", ProbeWith("Caption", "\x0C" + Le32(0x7FFFFFF0) + "abc"),
         "Stream read error"},
        {"WideStringBeyondTheStream", ProbeWith("Caption", "\x12" + Le32(0x40000000)), "Stream read error"},
        {"NegativeBinaryLength", ProbeWith("Blob", "\x0A" + Le32(-8)),
         "Error reading P.Blob: Stream read error"},
        {"BinaryBeyondTheStream", ProbeWith("Blob", "\x0A" + Le32(1000) + "xy"), "Stream read error"},
        {"BinaryPropertyWithAnotherType", ProbeWith("Blob", "\x02\x01"), "Invalid property value"},
        {"StringListWithoutList", ProbeWith("Lines.Strings", "\x06\x01x"),
         "Error reading P.Lines.Strings: Invalid property value"},
        {"PathThroughANonObject", ProbeWith("Count.Strings", "\x02\x01"), "Invalid property path"},
        {"PathWithAnEmptyPart", ProbeWith("Lines..Strings", "\x02\x01"), "Invalid property path"},
        {"ReferenceToAMissingComponent", ProbeWith("Buddy", "\x07" + Str("Nobody")),
         "component Nobody not found"},
        {"ReferenceToAnotherForm", ProbeWith("Buddy", "\x07" + Str("Other.Comp")),
         "component Other.Comp not found"},
        {"ComponentsNestedTooDeeply", deep, "Invalid stream format"},
        {"InvalidComponentName", Header() + '\0' + Str("TProbe") + Str("1bad") + std::string(3, '\0'),
         "not a valid component name"},
        {"DuplicateComponentName",
         Header() + '\0' + Str("TProbe") + Str("P") + std::string(2, '\0') + Str("TProbe") + Str("p") +
             std::string(3, '\0'),
         "A component named p already exists"},
    };
}

// Built on FormFile so that SetUp registers TProbe and clears the log for each case.
class DamagedFormFile : public FormFile, public ::testing::WithParamInterface<DamagedForm> {};

TEST_P(DamagedFormFile, RaisesAClearErrorAndLeavesNothingHalfLoaded) {
    const DamagedForm& c = GetParam();
    TComponent root(nullptr);
    try {
        Read(&root, c.Bytes);
        FAIL() << "no error";
    } catch (const Exception& e) {
        // e.what() must contain the case's message; printing the whole text makes a mismatch
        // readable.
        EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << e.what();
    }
    // A failed read must not leave the root, or any component it still owns, in a loading state.
    EXPECT_TRUE(root.ComponentState().Empty());
    for (int32_t i = 0; i < root.ComponentCount(); ++i)
        EXPECT_TRUE(root.Components(i)->ComponentState().Empty()) << root.Components(i)->Name();
}

// Each case is named after its Name field in the test output.
INSTANTIATE_TEST_SUITE_P(Cases, DamagedFormFile, ::testing::ValuesIn(DamagedForms()),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
