// The parameter collection in form files: the "Data" binary property, its
// writer and its reader of both stream formats. The reader trusts no length
// in the stream: each is checked against the format's limits and against
// what the stream still holds before a byte is copied.
#include "LmrBasDS/LmrParams.h"

#include <algorithm>
#include <vector>

#include "host/Exceptions.h"
#include "host/Filer.h"
#include "host/Streams.h"
#include "host/SysUtils.h"

namespace {

constexpr int32_t LmrParamsVersion = 0x7FFFFF01;
// The largest value block a form holds; longer values are cut when written.
constexpr int32_t LmrMaxValueBlock = 2048;

void WriteInt32(host::TStream& stream, int32_t value) {
    const auto u = static_cast<uint32_t>(value);
    const uint8_t bytes[4] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8),
                              static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 24)};
    stream.WriteBuffer(bytes, 4);
}

void WriteByte(host::TStream& stream, uint8_t value) {
    stream.WriteBuffer(&value, 1);
}

void WriteChars(host::TStream& stream, const std::string& value) {
    if (value.size() > static_cast<size_t>(INT32_MAX)) throw host::EWriteError("Stream write error");
    const auto length = static_cast<int32_t>(value.size());
    WriteInt32(stream, length);
    stream.WriteBuffer(value.data(), length);
}

int32_t ReadInt32(host::TStream& stream) {
    uint8_t bytes[4];
    stream.ReadBuffer(bytes, 4);
    return static_cast<int32_t>(uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
                                uint32_t{bytes[3]} << 24);
}

uint8_t ReadByte(host::TStream& stream) {
    uint8_t value = 0;
    stream.ReadBuffer(&value, 1);
    return value;
}

// The bytes a value block must hold for SetData to decode its type.
int32_t FixedSize(uint8_t type) {
    switch (type) {
    case ntInteger:
    case ntDate:
    case ntTime:
        return 4;
    case ntFloat:
    case ntCurrency:
    case ntDateTime:
        return 8;
    case ntBoolean:
        return 2;
    default:
        return 0;
    }
}

[[noreturn]] void Damaged(const std::string& what) {
    throw host::EReadError("Invalid parameter data: " + what);
}

// A length-prefixed text. A length beyond what the stream holds is a
// truncated stream, reported before anything is allocated.
std::string ReadChars(host::TStream& stream, const char* what) {
    const int32_t length = ReadInt32(stream);
    if (length < 0) Damaged(host::Format("negative %s length %d", {std::string(what), length}));
    if (length > stream.Size() - stream.Position()) throw host::EReadError("Stream read error");
    std::string value(static_cast<size_t>(length), '\0');
    stream.ReadBuffer(value.data(), length);
    return value;
}

} // namespace

int32_t TLumraParams::GetVersion() const noexcept {
    return LmrParamsVersion;
}

void TLumraParams::DefineProperties(host::TFiler* filer) {
    host::TPersistent::DefineProperties(filer);
    bool hasData = Count() > 0;
    if (filer->Ancestor() != nullptr)
        hasData = !IsEqual(dynamic_cast<const TLumraParams*>(filer->Ancestor()));
    filer->DefineBinaryProperty(
        "Data", [this](host::TStream& stream) { ReadBinaryData(stream); },
        [this](host::TStream& stream) { WriteBinaryData(stream); }, hasData);
}

void TLumraParams::WriteBinaryData(host::TStream& stream) const {
    WriteInt32(stream, GetVersion());
    WriteInt32(stream, Count());
    std::vector<char> value;
    for (int32_t i = 0; i < Count(); ++i) {
        const TLumraParam* param = GetParam(static_cast<uint16_t>(i));
        WriteChars(stream, param->Name());
        WriteChars(stream, param->Alias());
        WriteByte(stream, static_cast<uint8_t>(param->DataType()));
        if (param->DataType() != ntUnknown) {
            const int32_t size = param->GetDataSize();
            value.assign(static_cast<size_t>(std::max(size, 0)), '\0');
            param->GetData(value.data());
            const int32_t block = std::min(size, LmrMaxValueBlock);
            WriteInt32(stream, block);
            stream.WriteBuffer(value.data(), block);
        }
        WriteByte(stream, param->IsNull() ? 1 : 0);
        WriteByte(stream, param->Bound() ? 1 : 0);
        WriteByte(stream, static_cast<uint8_t>(param->ParamType()));
    }
}

void TLumraParams::ReadBinaryData(host::TStream& stream) {
    Clear();
    const int32_t first = ReadInt32(stream);
    const bool current = first == GetVersion();
    const int32_t count = current ? ReadInt32(stream) : first;
    // One byte more than a block holds, so a text cut at the limit still ends in a zero.
    char block[LmrMaxValueBlock + 1];
    for (int32_t k = 0; k < count; ++k) {
        // Registered at once: a record that fails part-way stays in the collection.
        auto* param = new TLumraParam(this, std::string());
        param->SetName(ReadChars(stream, "name"));
        param->SetAlias(ReadChars(stream, "alias"));
        const uint8_t type = ReadByte(stream);
        if (type > ntBlob) Damaged(host::Format("unknown data type %d", {int32_t{type}}));
        param->SetDataTypeRaw(static_cast<TLumraFieldTypes>(type));
        if (type != ntUnknown) {
            const int32_t size = ReadInt32(stream);
            if (size < 0) Damaged(host::Format("negative value length %d", {size}));
            if (size > LmrMaxValueBlock)
                Damaged(host::Format("value block of %d bytes (at most %d)", {size, LmrMaxValueBlock}));
            if (size < FixedSize(type))
                Damaged(host::Format("value block of %d bytes is too short for data type %d",
                                     {size, int32_t{type}}));
            stream.ReadBuffer(block, size);
            block[size] = '\0';
            if (type == ntBinary || type == ntBlob)
                param->SetBlobData(block, size);
            else
                param->SetDataBounded(block, size);
        }
        if (current) {
            param->SetIsNull(ReadByte(stream) != 0);
            param->SetBound(ReadByte(stream) != 0);
            const uint8_t direction = ReadByte(stream);
            if (direction > nptResult)
                Damaged(host::Format("unknown parameter direction %d", {int32_t{direction}}));
            param->SetParamType(static_cast<TLumraParamType>(direction));
        }
    }
}
