// Bounds-checked readers of the "ALRT" and "DITL" resources.
#include "core/ByteOrder.h"
#include "dialogs/AlertModel.h"
#include "resources/MacRoman.h"

namespace vorlane::dialogs {

using bytes::Fits;
using bytes::U16;

namespace {

constexpr size_t kAlertSize = 12;       // rectangle, item list ID, stages
constexpr size_t kItemHeaderSize = 14;  // reserved long, rectangle, type, data length
constexpr UInt8 kItemDisabledBit = 0x80;

}  // namespace

std::optional<AlertTemplate> ParseAlert(std::span<const uint8_t> bytes) {
    if (bytes.size() < kAlertSize)
        return std::nullopt;
    return AlertTemplate{static_cast<SInt16>(U16(bytes, 8)), U16(bytes, 10)};
}

std::optional<std::vector<DialogItem>> ParseItemList(std::span<const uint8_t> bytes) {
    if (bytes.size() < 2)
        return std::nullopt;
    // The stored count is one less than the number of items; 0xFFFF stands for none.
    const size_t count = (U16(bytes, 0) + 1u) & 0xFFFF;
    std::vector<DialogItem> items;
    size_t at = 2;
    for (size_t i = 0; i < count; ++i) {
        if (!Fits(bytes.size(), at, kItemHeaderSize))
            return std::nullopt;
        DialogItem item;
        item.kind = bytes[at + 12] & ~kItemDisabledBit;
        const size_t length = bytes[at + 13];
        at += kItemHeaderSize;
        if (!Fits(bytes.size(), at, length))
            return std::nullopt;
        if (item.kind == kButtonItem || item.kind == kStaticTextItem)
            item.text = resources::MacRomanToUtf8(bytes.subspan(at, length));
        at += length + (length & 1);
        items.push_back(std::move(item));
    }
    return items;
}

}  // namespace vorlane::dialogs
