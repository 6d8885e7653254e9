// The bytes of lists, records and Apple events, and file URLs: whatever the bytes, every call
// either fails cleanly or reads only what is there, and a parsed container flattens back to
// exactly the bytes it came from.
//
// Input: one selector byte (which type the bytes claim to be), then the descriptor's data.
#include <cstring>
#include <string>
#include <vector>

#include "apple_events/AEPlatform.h"
#include "apple_events/AppleEvents.h"
#include "apple_events/Flat.h"

namespace {

void WalkItems(const AEDesc* desc, int depth) {
    SInt32 count = 0;
    if (AECountItems(desc, &count) != noErr)
        return;
    for (SInt32 i = 1; i <= count + 1; ++i) {
        AEKeyword key = 0;
        DescType type = 0;
        Size size = 0;
        char small[8];
        AEGetNthPtr(desc, i, typeWildCard, &key, &type, small, sizeof small, &size);
        AEDesc item{typeNull, nullptr};
        if (AEGetNthDesc(desc, i, typeWildCard, &key, &item) == noErr) {
            if (depth < 4)
                WalkItems(&item, depth + 1);
            AEDesc list{typeNull, nullptr};
            if (AECoerceDesc(&item, typeAEList, &list) == noErr)
                AEDisposeDesc(&list);
            AEDisposeDesc(&item);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    static const DescType kTypes[] = {typeAEList, typeAERecord, typeAppleEvent};
    const DescType type = kTypes[data[0] % 3];
    // A copy of exactly the bytes, so that any read past the end is caught.
    const std::vector<std::byte> bytes(reinterpret_cast<const std::byte*>(data + 1),
                                       reinterpret_cast<const std::byte*>(data + size));

    if (type == typeAppleEvent) {
        if (auto event = vorlane::ae::ParseEvent(bytes)) {
            if (vorlane::ae::FlattenEvent(*event) != bytes)
                __builtin_trap();
        }
    } else if (auto items = vorlane::ae::ParseRecord(bytes)) {
        if (vorlane::ae::FlattenRecord(*items) != bytes)
            __builtin_trap();
    }

    AEDesc desc{typeNull, nullptr};
    if (AECreateDesc(type, bytes.data(), static_cast<Size>(bytes.size()), &desc) != noErr)
        return 0;
    WalkItems(&desc, 0);
    AEEventClass cls = 0;
    AEGetAttributePtr(&desc, keyEventClassAttr, typeType, nullptr, &cls, sizeof cls, nullptr);
    AEDesc param{typeNull, nullptr};
    if (AEGetParamDesc(&desc, keyDirectObject, typeAEList, &param) == noErr) {
        WalkItems(&param, 1);
        AEDisposeDesc(&param);
    }
    const SInt32 value = 1;
    AEPutParamPtr(&desc, keyDirectObject, typeSInt32, &value, sizeof value);
    AEDisposeDesc(&desc);

    // The same bytes read as a URL.
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (auto path = vorlane::ae::PathFromFileURL(text)) {
        if (path->empty() || (*path)[0] != '/' || path->find('\0') != std::string::npos) {
            __builtin_trap();
        }
    }
    return 0;
}
