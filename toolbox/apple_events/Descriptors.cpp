// Descriptors: their data in Memory Manager handles.
#include <algorithm>
#include <cstring>

#include "apple_events/AEInternal.h"
#include "diagnostics/Guarded.h"
#include "memory/Memory.h"

namespace vorlane::ae {

// Moves descriptor data between Memory Manager handles and the byte spans and Items used by the
// rest of the code. DataOf borrows the bytes of a descriptor, and NewDesc copies bytes into a new
// handle that the resulting descriptor owns. OpenContainer parses a list, record or Apple event
// into a Container, and SaveContainer flattens it back, so editing one is open, change, save. The
// AE calls check their arguments and then go through these helpers, with Coerce between reading
// and writing when another type is wanted.
std::span<const std::byte> DataOf(const AEDesc& desc) {
    if (desc.descriptorType == typeNull || !desc.dataHandle || !*desc.dataHandle)
        return {};
    // The span points into the handle's own block and copies nothing, so it must not be used after
    // the handle is disposed of.
    const Size size = GetHandleSize(desc.dataHandle);
    if (size <= 0)
        return {};
    return {reinterpret_cast<const std::byte*>(*desc.dataHandle), static_cast<size_t>(size)};
}

OSErr NewDesc(DescType type, std::span<const std::byte> data, AEDesc* result) {
    if (!result)
        return paramErr;
    *result = AEDesc{typeNull, nullptr};
    // A null descriptor has no handle, so any data passed with typeNull is dropped and the call
    // still succeeds.
    if (type == typeNull)
        return noErr;
    // 0x7FFFFFFF is the largest signed 32-bit value; the test comes before the cast to Size so
    // that a larger count cannot turn into a wrong one.
    if (data.size() > 0x7FFFFFFF)
        return memFullErr;
    Handle h = NewHandle(static_cast<Size>(data.size()));
    if (!h) {
        // If MemError reports 0 although no handle came back, memFullErr is returned instead, so a
        // caller never takes the failure for success.
        const OSErr err = MemError();
        return err ? err : static_cast<OSErr>(memFullErr);
    }
    if (!data.empty())
        std::memcpy(*h, data.data(), data.size());
    *result = AEDesc{type, h};
    return noErr;
}

OSErr OpenContainer(const AEDesc* desc, Container* out) {
    if (!desc)
        return paramErr;
    // The type is stored before parsing, so it is set even when the call then fails with
    // errAECorruptData or errAEWrongDataType.
    out->type = desc->descriptorType;
    if (desc->descriptorType == typeAEList || desc->descriptorType == typeAERecord) {
        auto items = ParseRecord(DataOf(*desc));
        if (!items)
            return errAECorruptData;
        // A list or record has no attributes: its items go into the parameters and the attributes
        // stay empty.
        out->event = Event{{}, std::move(*items)};
        return noErr;
    }
    if (desc->descriptorType == typeAppleEvent) {
        auto event = ParseEvent(DataOf(*desc));
        if (!event)
            return errAECorruptData;
        out->event = std::move(*event);
        return noErr;
    }
    return errAEWrongDataType;
}

OSErr SaveContainer(AEDesc* desc, const Container& container) {
    const std::vector<std::byte> bytes = container.type == typeAppleEvent
                                             ? FlattenEvent(container.event)
                                             : FlattenRecord(container.items());
    AEDesc fresh;
    // The new handle is made before the old one is disposed of. If memory runs out here, desc
    // still holds its former contents.
    if (OSErr err = NewDesc(container.type, bytes, &fresh))
        return err;
    AEDisposeDesc(desc);
    *desc = fresh;
    return noErr;
}

OSErr ItemToDesc(const Item& item, DescType desiredType, AEDesc* result) {
    Item coerced;
    if (OSErr err = Coerce(item.type, item.data, desiredType, &coerced))
        return err;
    return NewDesc(coerced.type, coerced.data, result);
}

OSErr ItemToPtr(const Item& item, DescType desiredType, DescType* typeCode, void* dataPtr,
                Size maximumSize, Size* actualSize) {
    // A null dataPtr is accepted with a maximumSize of 0, which lets a caller ask for the type and
    // size alone.
    if (maximumSize < 0 || (!dataPtr && maximumSize > 0))
        return paramErr;
    Item coerced;
    if (OSErr err = Coerce(item.type, item.data, desiredType, &coerced))
        return err;
    // As much as fits is copied; actualSize tells the whole size.
    const size_t copy = std::min(coerced.data.size(), static_cast<size_t>(maximumSize));
    if (copy)
        std::memcpy(dataPtr, coerced.data.data(), copy);
    if (typeCode)
        *typeCode = coerced.type;
    // For 10 bytes of data and a maximumSize of 4, 4 bytes are copied, *actualSize becomes 10 and
    // the result is still noErr; the caller has to compare the sizes to notice the cut.
    if (actualSize)
        *actualSize = static_cast<Size>(coerced.data.size());
    return noErr;
}

OSErr DescToItem(const AEDesc* desc, AEKeyword key, Item* out) {
    if (!desc)
        return paramErr;
    const auto data = DataOf(*desc);
    *out = Item{key, desc->descriptorType, {data.begin(), data.end()}};
    return noErr;
}

// Returns the first match as a pointer into the vector, so adding or erasing items can invalidate
// it.
Item* FindKey(Items& items, AEKeyword key) {
    for (Item& item : items) {
        if (item.key == key)
            return &item;
    }
    return nullptr;
}

const Item* FindKey(const Items& items, AEKeyword key) {
    for (const Item& item : items) {
        if (item.key == key)
            return &item;
    }
    return nullptr;
}

void PutKey(Items& items, Item item) {
    // A known keyword is overwritten where it stands, keeping its position; a new one goes to the
    // end. Putting B into A, B, C leaves the order alone, while putting D gives A, B, C, D.
    if (Item* existing = FindKey(items, item.key)) {
        *existing = std::move(item);
    } else {
        items.push_back(std::move(item));
    }
}

}  // namespace vorlane::ae

using namespace vorlane::ae;

void AEInitializeDesc(AEDesc* desc) {
    if (desc)
        *desc = AEDesc{typeNull, nullptr};
}

OSErr AECreateDesc(DescType typeCode, const void* dataPtr, Size dataSize, AEDesc* result) {
    return vorlane::diag::GuardedErr("AECreateDesc", [&]() -> OSErr {
        if (!result)
            return paramErr;
        *result = AEDesc{typeNull, nullptr};
        if (dataSize < 0 || (!dataPtr && dataSize > 0))
            return paramErr;
        return NewDesc(typeCode, BytesOf(dataPtr, dataSize), result);
    });
}

// The descriptor is reset to null afterwards, so disposing of the same record twice does no harm.
// A copy of the record made earlier still names the freed handle.
OSErr AEDisposeDesc(AEDesc* theAEDesc) {
    return vorlane::diag::GuardedErr("AEDisposeDesc", [&]() -> OSErr {
        if (!theAEDesc)
            return paramErr;
        // The null descriptor owns nothing, whatever its handle field holds.
        if (theAEDesc->descriptorType != typeNull && theAEDesc->dataHandle) {
            DisposeHandle(theAEDesc->dataHandle);
        }
        *theAEDesc = AEDesc{typeNull, nullptr};
        return noErr;
    });
}

OSErr AEDuplicateDesc(const AEDesc* theAEDesc, AEDesc* result) {
    return vorlane::diag::GuardedErr("AEDuplicateDesc", [&]() -> OSErr {
        if (!theAEDesc || !result)
            return paramErr;
        const AEDesc source = *theAEDesc;  // result may be the same record
        // NewDesc clears *result before it reads the data, which is why the bytes are taken
        // through the local copy.
        return NewDesc(source.descriptorType, DataOf(source), result);
    });
}

OSErr AECoerceDesc(const AEDesc* theAEDesc, DescType toType, AEDesc* result) {
    return vorlane::diag::GuardedErr("AECoerceDesc", [&]() -> OSErr {
        if (!theAEDesc || !result)
            return paramErr;
        const AEDesc source = *theAEDesc;
        Item coerced;
        const auto data = DataOf(source);
        // Coerce delivers into an Item with its own storage, so *result is not written until the
        // outcome is known; on failure it becomes the null descriptor.
        if (OSErr err = Coerce(source.descriptorType, data, toType, &coerced)) {
            *result = AEDesc{typeNull, nullptr};
            return err;
        }
        return NewDesc(coerced.type, coerced.data, result);
    });
}

OSErr AECoercePtr(DescType typeCode, const void* dataPtr, Size dataSize, DescType toType,
                  AEDesc* result) {
    return vorlane::diag::GuardedErr("AECoercePtr", [&]() -> OSErr {
        if (!result)
            return paramErr;
        *result = AEDesc{typeNull, nullptr};
        if (dataSize < 0 || (!dataPtr && dataSize > 0))
            return paramErr;
        Item coerced;
        if (OSErr err = Coerce(typeCode, BytesOf(dataPtr, dataSize), toType, &coerced))
            return err;
        return NewDesc(coerced.type, coerced.data, result);
    });
}

Size AEGetDescDataSize(const AEDesc* theAEDesc) {
    return theAEDesc ? static_cast<Size>(DataOf(*theAEDesc).size()) : 0;
}

OSErr AEGetDescData(const AEDesc* theAEDesc, void* dataPtr, Size maximumSize) {
    return vorlane::diag::GuardedErr("AEGetDescData", [&]() -> OSErr {
        if (!theAEDesc || maximumSize < 0 || (!dataPtr && maximumSize > 0))
            return paramErr;
        const auto data = DataOf(*theAEDesc);
        // Data that does not fit is cut without an error; AEGetDescDataSize gives the size to
        // allow for.
        const size_t copy = std::min(data.size(), static_cast<size_t>(maximumSize));
        if (copy)
            std::memcpy(dataPtr, data.data(), copy);
        return noErr;
    });
}
