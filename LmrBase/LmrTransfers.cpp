// The statement's value conversions that never fail, and the transfers of a
// blob column of the current row from and to host streams and pictures.
#include <cstring>
#include <exception>
#include <limits>

#include "LmrBase/LmrBlobs.h"
#include "LmrBase/LmrErrors.h"
#include "LmrBase/LmrFieldDefs.h"
#include "LmrBase/LmrSQL.h"
#include "host/Graphics.h"
#include "host/Streams.h"
#include "host/SysUtils.h"

// ---------------------------------------------------------------------------
// Conversions

std::string TLumraSQL::SetVarToStr(host::Variant& value) noexcept {
    try {
        return value.AsString();
    } catch (...) {
        return std::string();
    }
}

int32_t TLumraSQL::SetVarToInt(host::Variant& value) noexcept {
    try {
        if (value.VarType() == host::varBoolean) return value.AsBoolean() ? 1 : 0;
        return value.AsInteger();
    } catch (...) {
        return 0;
    }
}

double TLumraSQL::SetVarToFloat(host::Variant& value) noexcept {
    try {
        if (value.VarType() == host::varBoolean) return value.AsBoolean() ? 1.0 : 0.0;
        return value.AsDouble();
    } catch (...) {
        return 0.0;
    }
}

bool TLumraSQL::SetVarToBoolean(host::Variant& value) noexcept {
    try {
        return value.AsBoolean();
    } catch (...) {
        return false;
    }
}

double TLumraSQL::SetVarToDateTime(host::Variant& value) noexcept {
    try {
        return value.AsDateTime();
    } catch (...) {
        return 0.0;
    }
}

host::Variant TLumraSQL::StrToVarByte(const void* buffer, int32_t length) {
    if (length < 1) return host::Variant::Null();
    if (buffer == nullptr) throw host::EVariantError("No bytes to copy into a byte array");
    host::Variant result = host::VarArrayCreate(0, length - 1, host::varByte);
    void* data = host::VarArrayLock(result);
    std::memcpy(data, buffer, static_cast<size_t>(length));
    host::VarArrayUnlock(result);
    return result;
}

namespace {

// A memory stream's size as a 32-bit count; a larger block cannot be one
// Variant or owned string of this model, and is refused rather than cut.
int32_t MemorySize(host::TMemoryStream& stream) {
    const int64_t size = stream.Size();
    if (size > std::numeric_limits<int32_t>::max())
        throw host::EStreamError("The stream holds more than 2 GB, which one value cannot hold");
    return static_cast<int32_t>(size);
}

} // namespace

host::Variant TLumraSQL::StreamToVarByte(host::TMemoryStream* stream) {
    if (stream == nullptr) return host::Variant::Null();
    return StrToVarByte(stream->Memory(), MemorySize(*stream));
}

std::string TLumraSQL::StreamToStr(host::TMemoryStream* stream) {
    if (stream == nullptr) return std::string();
    const int32_t size = MemorySize(*stream);
    return size > 0 ? std::string(stream->Memory(), static_cast<size_t>(size)) : std::string();
}

// ---------------------------------------------------------------------------
// Transfers

TLumraBlobStream* TLumraSQL::TransferBlob(const host::Variant& field, TLumraFieldDef*& def) {
    def = FieldOrRaise(field);
    return FBlobManager->BlobByName(def->Name());
}

template <class Fill> void TLumraSQL::ReplaceBlob(TLumraFieldDef* def, TLumraBlobStream* blob, Fill&& fill) {
    // The old content is moved aside, not copied: putting it back costs
    // nothing, and a failed transfer must not leave half a value behind to
    // be posted later.
    const bool wasNull = IsNull(IndicatorBuffer(), def->FieldNo());
    TLumraBlobStream::TSavedState saved = blob->TakeState();
    try {
        fill(*blob);
        SetNull(IndicatorBuffer(), def->FieldNo(), false);
    } catch (...) {
        blob->RestoreState(std::move(saved));
        SetNull(IndicatorBuffer(), def->FieldNo(), wasNull);
        throw;
    }
}

void TLumraSQL::StreamToBlob(const host::Variant& field, host::TStream* stream) {
    if (ReadOnly()) RaiseLastError(host::LoadResString(LUMRA_ERR_CURS_READ_ONLY), 0);
    if (stream == nullptr) RaiseLastError(host::LoadResString(LUMRA_ERR_BLOB_STREAM_INVALID), 0);
    TLumraFieldDef* def = nullptr;
    TLumraBlobStream* blob = TransferBlob(field, def);
    // The column's own stream as the source: its value is read out before
    // the blob is emptied, so the copy is the value it held.
    host::TMemoryStream own;
    if (stream == blob) {
        own.CopyFrom(*blob, 0);
        stream = &own;
    }
    ReplaceBlob(def, blob, [stream](TLumraBlobStream& b) {
        // Known before the copy, so a source too large for a blob is refused
        // whole instead of failing after 2 GB were copied.
        const int64_t size = stream->Size();
        if (size > std::numeric_limits<int32_t>::max())
            throw host::EStreamError("The stream holds more than 2 GB, which a blob cannot hold");
        b.CopyFrom(*stream, 0);
    });
}

void TLumraSQL::BlobToStream(const host::Variant& field, host::TStream* stream) {
    if (stream == nullptr) RaiseLastError(host::LoadResString(LUMRA_ERR_BLOB_STREAM_INVALID), 0);
    TLumraFieldDef* def = nullptr;
    TLumraBlobStream* blob = TransferBlob(field, def);
    blob->Seek(0, host::soFromBeginning);
    // CopyFrom with 0 asks the blob for its size, which a driver's stream
    // knows for the stored value as well.
    if (blob->Size() > 0) stream->CopyFrom(*blob, 0);
    stream->SetPosition(0);
}

void TLumraSQL::GraphicToBlob(const host::Variant& field, host::TPicture* picture,
                              TLumraGraphicType graphicType) {
    if (ReadOnly()) RaiseLastError(host::LoadResString(LUMRA_ERR_CURS_READ_ONLY), 0);
    if (picture == nullptr) RaiseLastError(host::LoadResString(LUMRA_ERR_BLOB_PICTURE_INVALID), 0);
    TLumraFieldDef* def = nullptr;
    TLumraBlobStream* blob = TransferBlob(field, def);
    ReplaceBlob(def, blob, [picture, graphicType](TLumraBlobStream& b) {
        switch (graphicType) {
        case gtBitmap:
            picture->Bitmap()->SaveToStream(b);
            break;
        case gtMetafile:
            picture->Metafile()->SaveToStream(b);
            break;
        case gtIcon:
            picture->Icon()->SaveToStream(b);
            break;
        }
    });
}

void TLumraSQL::BlobToGraphic(const host::Variant& field, host::TPicture* picture,
                              TLumraGraphicType graphicType) {
    if (picture == nullptr) RaiseLastError(host::LoadResString(LUMRA_ERR_BLOB_PICTURE_INVALID), 0);
    TLumraFieldDef* def = nullptr;
    TLumraBlobStream* blob = TransferBlob(field, def);
    blob->Seek(0, host::soFromBeginning);
    switch (graphicType) {
    case gtBitmap:
        picture->Bitmap()->LoadFromStream(*blob);
        break;
    case gtMetafile:
        picture->Metafile()->LoadFromStream(*blob);
        break;
    case gtIcon:
        picture->Icon()->LoadFromStream(*blob);
        break;
    }
}
