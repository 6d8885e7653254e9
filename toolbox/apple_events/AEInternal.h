// Shared inside the Apple Event Manager: descriptor bytes, containers and coercion.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "apple_events/AEPlatform.h"
#include "apple_events/AppleEvents.h"
#include "apple_events/Flat.h"

namespace vorlane::ae {

// The bytes a descriptor holds (empty for the null descriptor).
std::span<const std::byte> DataOf(const AEDesc& desc);

// A new descriptor of type holding a copy of data; typeNull makes the null descriptor.
OSErr NewDesc(DescType type, std::span<const std::byte> data, AEDesc* result);

inline std::span<const std::byte> BytesOf(const void* data, Size size) {
    return {static_cast<const std::byte*>(data), static_cast<size_t>(size)};
}

// A list, a record, or an Apple event opened for reading or changing its items.
struct Container {
    DescType type = typeNull;
    Event event;  // lists and records use parameters only
    Items& items() { return event.parameters; }
    const Items& items() const { return event.parameters; }
};

// errAEWrongDataType when desc is no list, record or Apple event; errAECorruptData when its
// bytes do not parse.
OSErr OpenContainer(const AEDesc* desc, Container* out);
// Writes container back into desc's handle.
OSErr SaveContainer(AEDesc* desc, const Container& container);

// The item's value as toType (typeWildCard: as it is): errAECoercionFail when it cannot be.
OSErr Coerce(DescType type, std::span<const std::byte> data, DescType toType, Item* out);

// Copies item (coerced to desiredType) out as a descriptor, or into a caller's buffer.
OSErr ItemToDesc(const Item& item, DescType desiredType, AEDesc* result);
OSErr ItemToPtr(const Item& item, DescType desiredType, DescType* typeCode, void* dataPtr,
                Size maximumSize, Size* actualSize);
OSErr DescToItem(const AEDesc* desc, AEKeyword key, Item* out);

Item* FindKey(Items& items, AEKeyword key);
const Item* FindKey(const Items& items, AEKeyword key);
void PutKey(Items& items, Item item);

// Runs the handler of an open-documents event. When it ends with an error, the file it
// stopped at (the last item it asked for as a file spec) is reported with the reason it did
// not play, unless that was reported already, and so is the number of files left after it.
OSErr DispatchOpenDocuments(const AppleEvent* event, const std::function<OSErr()>& handler);
// An item of a list was asked for as a file spec (the handler's progress through its files).
void NoteItemAsked(SInt32 index);

}  // namespace vorlane::ae
