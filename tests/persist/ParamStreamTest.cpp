// The parameter collection's stream: the bytes written for each kind of
// value, both formats read back, the 2048-byte cut, the rule that decides
// whether the "Data" property is written, and damaged streams.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LmrBasDS/LmrParams.h"
#include "host/DateTime.h"
#include "host/Exceptions.h"
#include "host/Filer.h"
#include "host/Streams.h"

namespace {

// Writes each byte as two uppercase hex digits, high nibble first, with one space between bytes.
// This is the same layout as WorkedExample, so a stream can be compared to it as text. An empty
// input gives an empty string.
std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Reverses Hex by pairing hex digits, high nibble first. Both letter cases are accepted, and any
// other character, such as the separating spaces, is skipped.
std::string FromHex(const std::string& text) {
    std::string out;
    int pending = -1;
    for (char c : text) {
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        if (v < 0) continue;
        if (pending < 0) {
            pending = v;
        } else {
            out += static_cast<char>(pending * 16 + v);
            pending = -1;
        }
    }
    // A digit left waiting here is half a byte, so the text cannot stand for whole bytes.
    if (pending >= 0) throw std::invalid_argument("odd number of hex digits in " + text);
    return out;
}

// Serialises the whole collection through WriteBinaryData into a fresh string stream and returns
// the bytes, so one call gives one complete stream.
std::string Written(const TLumraParams& params) {
    host::TStringStream stream;
    params.WriteBinaryData(stream);
    return stream.DataString();
}

// Feeds the bytes to ReadBinaryData on the given collection. Any exception is left to the caller,
// and the damaged-stream cases depend on that.
void ReadInto(TLumraParams& params, const std::string& bytes) {
    host::TStringStream stream(bytes);
    params.ReadBinaryData(stream);
}

// Four bytes, low byte first, in two's complement. For example, Int32(2048) is 00 08 00 00 and
// Int32(-1) is FF FF FF FF.
std::string Int32(int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    return std::string{static_cast<char>(u), static_cast<char>(u >> 8), static_cast<char>(u >> 16),
                       static_cast<char>(u >> 24)};
}

// A 4-byte length followed by the characters, with no terminating zero. Chars("id") is 6 bytes and
// Chars("t") is 5, which is where the 5s in the offset sums below come from.
std::string Chars(const std::string& s) {
    return Int32(static_cast<int32_t>(s.size())) + s;
}

// The 32-byte stream for one parameter, shared by the write test and the read test so that both
// directions are held to the same bytes.
const std::string WorkedExample = "01 FF FF 7F 01 00 00 00 02 00 00 00 69 64 02 00 00 00 69 64 02 "
                                  "04 00 00 00 05 00 00 00 00 01 01";

TEST(ParamStream, TheWorkedExampleIsWrittenByteForByte) {
    TLumraParams params(nullptr);
    auto* id = new TLumraParam(&params, "id");
    id->SetAlias("id");
    id->SetAsInteger(5);
    id->SetParamType(nptInput);
    const std::string bytes = Written(params);
    EXPECT_EQ(bytes.size(), 32u);
    EXPECT_EQ(Hex(bytes), WorkedExample);
    // The collection's version reports the same marker value that the damaged-stream cases build
    // with Int32(0x7FFFFF01).
    EXPECT_EQ(params.GetVersion(), 0x7FFFFF01);
}

TEST(ParamStream, TheWorkedExampleReadsBackAsOneBoundIntegerInput) {
    TLumraParams params(nullptr);
    new TLumraParam(&params, "stale"); // replaced by what the stream holds
    ReadInto(params, FromHex(WorkedExample));
    // A count of 1 shows that reading replaced the "stale" parameter instead of appending to it.
    ASSERT_EQ(params.Count(), 1);
    const TLumraParam* id = params.GetParam(0);
    EXPECT_EQ(id->Name(), "id");
    EXPECT_EQ(id->Alias(), "id");
    EXPECT_EQ(id->DataType(), ntInteger);
    EXPECT_EQ(id->GetAsInteger(), 5);
    EXPECT_FALSE(id->IsNull());
    EXPECT_TRUE(id->Bound());
    EXPECT_EQ(id->ParamType(), nptInput);
    // Writing what was just read must give the input back, which checks the reader and the writer
    // against each other.
    EXPECT_EQ(Hex(Written(params)), WorkedExample) << "what was read writes the same bytes";
}

TEST(ParamStream, TheOlderFormatReadsBoundNonNullParametersOfUnknownDirection) {
    // Count first, no marker, no trailing flag bytes.
    const std::string older = Int32(2) + Chars("name") + Chars("name") + '\x01' + Int32(4) +
                              std::string("bob\0", 4) + Chars("nothing") + Chars("nothing") + '\x00';
    TLumraParams params(nullptr);
    ReadInto(params, older);
    // The value block of "name" is 4 bytes, "bob" plus a zero, and the value read back is "bob",
    // so the terminating zero is dropped. The "nothing" record ends after one zero byte and has no
    // value block.
    ASSERT_EQ(params.Count(), 2);
    const TLumraParam* name = params.GetParam(0);
    EXPECT_EQ(name->DataType(), ntString);
    EXPECT_EQ(name->GetAsString(), "bob");
    EXPECT_TRUE(name->Bound());
    EXPECT_FALSE(name->IsNull());
    EXPECT_EQ(name->ParamType(), nptUnknown);
    const TLumraParam* nothing = params.GetParam(1);
    EXPECT_EQ(nothing->Name(), "nothing");
    EXPECT_EQ(nothing->DataType(), ntUnknown);
    EXPECT_FALSE(nothing->Bound()) << "a record without a value block was never given a value";
    EXPECT_FALSE(nothing->IsNull());
}

// Each case holds one parameter beforehand. A count of zero or below empties the collection and
// reads no records, whether or not the marker comes first.
TEST(ParamStream, ACountOfZeroOrBelowInEitherFormatGivesAnEmptyCollection) {
    for (const std::string& bytes :
         {Int32(0), Int32(-5), Int32(0x7FFFFF01) + Int32(0), Int32(0x7FFFFF01) + Int32(-1)}) {
        TLumraParams params(nullptr);
        new TLumraParam(&params, "old");
        ReadInto(params, bytes);
        EXPECT_EQ(params.Count(), 0) << Hex(bytes);
    }
}

TEST(ParamStream, ATextOf3000CharactersIsCutTo2048BytesWithoutItsZero) {
    TLumraParams params(nullptr);
    const std::string text(3000, 'x');
    auto* t = new TLumraParam(&params, "t");
    t->SetAlias("t");
    t->SetAsString(text);
    const std::string bytes = Written(params);
    // marker, count, name, alias, type, then V.
    const size_t vAt = 4 + 4 + 5 + 5 + 1;
    EXPECT_EQ(bytes.substr(vAt, 4), Int32(2048));
    // The total is 19 + 4 + 2048 + 3 = 2074. The 3 is the trailing flag bytes, so the first 2048
    // of the 3000 characters are kept and nothing else.
    EXPECT_EQ(bytes.size(), vAt + 4 + 2048 + 3);
    EXPECT_EQ(bytes.substr(vAt + 4, 2048), std::string(2048, 'x')) << "no zero byte inside the block";

    TLumraParams back(nullptr);
    ReadInto(back, bytes);
    ASSERT_EQ(back.Count(), 1);
    EXPECT_EQ(back.GetParam(0)->GetAsString(), std::string(2048, 'x'))
        << "the reader stops at the block's end, not at a zero byte beyond it";
}

TEST(ParamStream, ATextOf2047CharactersFitsWithItsZero) {
    TLumraParams params(nullptr);
    const std::string text(2047, 'y');
    auto* t = new TLumraParam(&params, "t");
    t->SetAlias("t");
    t->SetAsMemo(text);
    const std::string bytes = Written(params);
    const size_t vAt = 4 + 4 + 5 + 5 + 1;
    // 2047 characters plus their terminating zero fill exactly 2048 bytes, so nothing is cut.
    EXPECT_EQ(bytes.substr(vAt, 4), Int32(2048));
    EXPECT_EQ(bytes[vAt + 4 + 2047], '\0');
    TLumraParams back(nullptr);
    ReadInto(back, bytes);
    // The memo type comes back as memo and is not turned into a string.
    EXPECT_EQ(back.GetParam(0)->DataType(), ntMemo);
    EXPECT_EQ(back.GetParam(0)->GetAsMemo(), text);
}

TEST(ParamStream, BinaryDataBeyond2048BytesIsLostAndComesBackAsABlob) {
    TLumraParams params(nullptr);
    std::string data(3000, '\0');
    // i * 7 wraps at 256 when cast, so the data holds varied bytes, including zeros, well inside
    // the first 2048. Truncation must keep the bytes and not stop at a zero.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    (new TLumraParam(&params, "b"))->SetAsBinary(data);
    (new TLumraParam(&params, "small"))->SetAsBinary(std::string("\x01\x00\x02", 3));
    TLumraParams back(nullptr);
    ReadInto(back, Written(params));
    ASSERT_EQ(back.Count(), 2);
    EXPECT_EQ(back.GetParam(0)->DataType(), ntBlob);
    EXPECT_EQ(back.GetParam(0)->GetAsString(), data.substr(0, 2048));
    EXPECT_EQ(back.GetParam(1)->DataType(), ntBlob) << "a stored ntBinary is restored as ntBlob";
    EXPECT_EQ(back.GetParam(1)->GetAsString(), std::string("\x01\x00\x02", 3));
}

// Every alias is "a_" plus the name, so a reader that copied the name into the alias would fail.
// The list also covers a parameter with no value, a cleared one, an unbound output, and the result
// and input-output directions.
TEST(ParamStream, ACollectionOfEveryTypeAndFlagRoundTrips) {
    TLumraParams params(nullptr);
    auto add = [&](const std::string& name) {
        auto* p = new TLumraParam(&params, name);
        p->SetAlias("a_" + name);
        return p;
    };
    add("s")->SetAsString("text");
    add("i")->SetAsInteger(-123456);
    add("f")->SetAsFloat(2.5);
    add("c")->SetAsCurrency(-7.25);
    add("d")->SetAsDate(host::EncodeDate(2001, 2, 3));
    add("t")->SetAsTime(host::EncodeTime(10, 30, 15, 250));
    add("dt")->SetAsDateTime(host::EncodeDate(1999, 12, 31) + host::EncodeTime(23, 59, 59, 999));
    add("yes")->SetAsBoolean(true);
    add("no")->SetAsBoolean(false);
    add("m")->SetAsMemo("line 1\r\nline 2");
    add("blob")->SetAsBlob(std::string("\0\xff", 2));
    add("unknown");
    TLumraParam* cleared = add("cleared");
    cleared->SetAsString("gone");
    cleared->Clear();
    TLumraParam* out = add("out");
    out->SetAsInteger(1);
    out->SetParamType(nptOutput);
    out->SetBound(false);
    add("result")->SetParamType(nptResult);
    add("inout")->SetParamType(nptInputOutput);

    TLumraParams back(nullptr);
    ReadInto(back, Written(params));
    EXPECT_TRUE(back.IsEqual(&params)) << "every name, alias, type, value and flag comes back";
    // The re-read collection must write exactly the same bytes, not just compare equal.
    EXPECT_EQ(Written(back), Written(params));
    EXPECT_TRUE(back.ParamByName("cleared")->IsNull());
    EXPECT_EQ(back.ParamByName("cleared")->DataType(), ntString);
    // The time includes 250 milliseconds, so the exact date-time value is compared as well.
    EXPECT_EQ(back.ParamByName("t")->GetAsDateTime(), params.ParamByName("t")->GetAsDateTime());
}

TEST(ParamStream, AClearedStringStillHasAValueBlockAndReadsBackNull) {
    TLumraParams params(nullptr);
    auto* p = new TLumraParam(&params, "s");
    p->SetAlias("s");
    p->SetAsString("abc");
    p->Clear();
    const std::string bytes = Written(params);
    const size_t vAt = 4 + 4 + 5 + 5 + 1;
    EXPECT_EQ(bytes.substr(vAt, 4 + 2), Int32(2) + std::string("0\0", 2)) << "the stored integer 0 as text";
    // The remaining three bytes are the whole tail, so a cleared value adds nothing after the
    // flags.
    EXPECT_EQ(bytes.substr(vAt + 6), std::string("\x01\x01\x00", 3)) << "IsNull 1, Bound 1, nptUnknown";
    TLumraParams back(nullptr);
    ReadInto(back, bytes);
    EXPECT_TRUE(back.GetParam(0)->IsNull());
}

TEST(ParamStream, EmptyValuesWriteZeroLengthBlocks) {
    TLumraParams params(nullptr);
    (new TLumraParam(&params, "b"))->SetAsBlob("");
    (new TLumraParam(&params, "r"))->SetAsBinary("");
    const std::string bytes = Written(params);
    // Offset 17 is the 4-byte marker, the 4-byte count, Chars("b") at 5 bytes, and an empty alias
    // at 4 bytes. The type byte and a zero length follow there.
    EXPECT_EQ(bytes.substr(4 + 4 + 5 + 4, 5), '\x0B' + Int32(0));
    TLumraParams back(nullptr);
    ReadInto(back, bytes);
    ASSERT_EQ(back.Count(), 2);
    EXPECT_EQ(back.GetParam(1)->DataType(), ntBlob);
    EXPECT_EQ(back.GetParam(1)->GetAsString(), "");
}

TEST(ParamStream, WritingLeavesTheCollectionAsItWas) {
    TLumraParams params(nullptr);
    auto* p = new TLumraParam(&params, "p");
    // At 5000 characters the value is over the 2048-byte cut, so a writer that shortened the value
    // in place would make the collection differ from the copy taken before writing.
    p->SetAsString(std::string(5000, 'z'));
    TLumraParams copy(nullptr);
    copy.Assign(&params);
    (void)Written(params);
    EXPECT_TRUE(params.IsEqual(&copy));
}

// ---- Damaged streams -------------------------------------------------------------

struct DamagedStream {
    // This also becomes the gtest test name through the lambda at the instantiation, so it must be
    // a valid identifier.
    const char* Name;
    std::string Bytes;
    const char* Message; // part of the EReadError's message
    int32_t Left;        // parameters left in the collection
};

// Lets gtest print a case by its name instead of dumping its raw bytes.
void PrintTo(const DamagedStream& c, std::ostream* os) {
    *os << c.Name;
}

// Three bytes in the order IsNull, Bound, direction, the order in which the writer emits them
// after a value block.
std::string Flags(char isNull, char bound, char direction) {
    return std::string{isNull, bound, direction};
}

const std::string Marker = Int32(0x7FFFFF01);
// The marker followed by a count of 1.
const std::string OneHeader = Marker + Int32(1);
// Name and alias "id", 12 bytes in all.
const std::string IdName = Chars("id") + Chars("id");

std::vector<DamagedStream> DamagedStreams() {
    // Left follows one rule in these cases: the old contents are gone, and each record that was
    // started stays, including the one that failed. With count 1 and nothing after it, 1 is left.
    // An older-format count of 1000000 with one good record leaves 2.
    return {
        {"EmptyStream", "", "Stream read error", 0},
        {"MarkerWithoutCount", Marker, "Stream read error", 0},
        {"CountWithoutRecords", OneHeader, "Stream read error", 1},
        {"NameCutShort", OneHeader + Int32(5) + "ab", "Stream read error", 1},
        {"NameLengthBeyondTheStream", OneHeader + Int32(0x7FFFFFFF) + "abc", "Stream read error", 1},
        {"NegativeNameLength", OneHeader + Int32(-1) + "abc", "negative name length -1", 1},
        {"NegativeAliasLength", OneHeader + Chars("id") + Int32(INT32_MIN), "negative alias length", 1},
        {"TypeByteTwelve", OneHeader + IdName + '\x0C' + Int32(0), "unknown data type 12", 1},
        {"TypeByte255", OneHeader + IdName + '\xFF', "unknown data type 255", 1},
        {"NegativeValueLength", OneHeader + IdName + '\x02' + Int32(-4) + Int32(5),
         "negative value length -4", 1},
        {"ValueBlockOver2048Bytes", OneHeader + IdName + '\x0B' + Int32(2049) + std::string(2049, 'b'),
         "value block of 2049 bytes", 1},
        {"HugeValueBlock", OneHeader + IdName + '\x09' + Int32(0x7FFFFFFF), "value block of 2147483647 bytes",
         1},
        {"ValueBlockCutShort", OneHeader + IdName + '\x01' + Int32(10) + "abc", "Stream read error", 1},
        {"IntegerBlockTooShortForItsType",
         OneHeader + IdName + '\x02' + Int32(2) + std::string("\x05\x00", 2) + Flags(0, 1, 1),
         "value block of 2 bytes is too short for data type 2", 1},
        {"DateTimeBlockTooShortForItsType",
         OneHeader + IdName + '\x07' + Int32(4) + Int32(0) + Flags(0, 1, 1),
         "value block of 4 bytes is too short for data type 7", 1},
        {"FlagsMissing", OneHeader + IdName + '\x02' + Int32(4) + Int32(5) + std::string(1, '\0'),
         "Stream read error", 1},
        {"DirectionAboveResult", OneHeader + IdName + '\x02' + Int32(4) + Int32(5) + Flags(0, 1, 5),
         "unknown parameter direction 5", 1},
        {"OlderFormatCountLargerThanTheRecords", Int32(1000000) + IdName + '\x02' + Int32(4) + Int32(5),
         "Stream read error", 2},
        {"SecondRecordDamaged",
         Marker + Int32(2) + IdName + '\x02' + Int32(4) + Int32(5) + Flags(0, 1, 1) + IdName + '\x0D',
         "unknown data type 13", 2},
    };
}

// Carries no state of its own. Each run gets one DamagedStream through GetParam.
class DamagedParamStream : public ::testing::TestWithParam<DamagedStream> {};

TEST_P(DamagedParamStream, RaisesAClearReadErrorAndKeepsWhatWasReadSoFar) {
    const DamagedStream& c = GetParam();
    TLumraParams params(nullptr);
    // The "before" parameter lets Left show whether the old contents were dropped before the
    // failure.
    new TLumraParam(&params, "before");
    try {
        ReadInto(params, c.Bytes);
        // Reached only when no exception was thrown. At most 64 bytes are shown, because some
        // cases carry over 2000 bytes.
        FAIL() << "no error for " << Hex(c.Bytes.substr(0, 64));
    } catch (const host::EReadError& e) {
        // Only part of the message is matched, so a case can name just the part it depends on.
        EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << e.what();
    }
    EXPECT_EQ(params.Count(), c.Left);
    // The collection stays usable: what is left writes and reads again.
    TLumraParams again(nullptr);
    EXPECT_NO_THROW(ReadInto(again, Written(params)));
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedParamStream, ::testing::ValuesIn(DamagedStreams()),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- When "Data" is written ------------------------------------------------------

// Records what DefineProperties declares.
class DeclarationRecorder : public host::TFiler {
public:
    DeclarationRecorder() : host::TFiler(FStreamStorage) {}
    // Keeps the declared name and its hasData flag, and ignores the reader and writer procedures.
    void DefineProperty(const std::string& name, host::TReaderProc, host::TWriterProc,
                        bool hasData) override {
        Names.push_back(name);
        HasData.push_back(hasData);
    }
    void DefineBinaryProperty(const std::string& name, host::TStreamProc, host::TStreamProc,
                              bool hasData) override {
        // The "binary " prefix keeps a binary declaration distinct from an ordinary property of
        // the same name.
        Names.push_back("binary " + name);
        HasData.push_back(hasData);
    }
    std::vector<std::string> Names;
    std::vector<bool> HasData;

private:
    host::TMemoryStream FStreamStorage;
};

// Runs DefineProperties against the recorder with the given ancestor. It throws unless exactly one
// declaration, the binary "Data", was made, and returns that declaration's hasData flag.
bool DataWritten(TLumraParams& params, host::TPersistent* ancestor) {
    DeclarationRecorder filer;
    filer.SetAncestor(ancestor);
    params.DefineProperties(&filer);
    if (filer.Names != std::vector<std::string>{"binary Data"})
        throw std::logic_error("Data is not declared alone");
    return filer.HasData[0];
}

TEST(ParamStreamDeclaration, DataIsWrittenWithoutAncestorOnlyWhenThereAreParameters) {
    TLumraParams params(nullptr);
    // With no ancestor, "Data" is written only when the count is above zero.
    EXPECT_FALSE(DataWritten(params, nullptr));
    new TLumraParam(&params, "p");
    EXPECT_TRUE(DataWritten(params, nullptr));
}

TEST(ParamStreamDeclaration, AnInheritedCollectionIsWrittenOnlyWhenItDiffersFromItsAncestor) {
    TLumraParams ancestor(nullptr);
    (new TLumraParam(&ancestor, "p"))->SetAsInteger(1);
    TLumraParams params(nullptr);
    params.Assign(&ancestor);
    // A collection equal to its ancestor, as Assign leaves it, is not written.
    EXPECT_FALSE(DataWritten(params, &ancestor));
    params.GetParam(0)->SetAsInteger(2);
    EXPECT_TRUE(DataWritten(params, &ancestor));
    params.Clear();
    EXPECT_TRUE(DataWritten(params, &ancestor)) << "emptied: the empty collection must be stored";
    TLumraParams emptyAncestor(nullptr);
    // Empty against an empty ancestor is equal, so nothing is written.
    EXPECT_FALSE(DataWritten(params, &emptyAncestor));
}

} // namespace
