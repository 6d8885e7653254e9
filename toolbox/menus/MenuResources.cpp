// Bounds-checked readers of the "MENU" and "MBAR" resources.
#include <cctype>

#include "core/ByteOrder.h"
#include "menus/MenuModel.h"
#include "resources/MacRoman.h"

namespace vorlane::menus {

using bytes::Fits;
using bytes::U16;
using bytes::U32;

namespace {

constexpr size_t kMenuHeaderSize = 14;  // five words and the enable flags
constexpr size_t kItemTrailerSize = 4;  // icon, key equivalent, mark, style

// A length-prefixed string at *at; moves *at past it.
std::optional<std::string> PascalString(std::span<const uint8_t> bytes, size_t* at) {
    if (!Fits(bytes.size(), *at, 1))
        return std::nullopt;
    const size_t length = bytes[*at];
    if (!Fits(bytes.size(), *at + 1, length))
        return std::nullopt;
    std::string text = resources::MacRomanToUtf8(bytes.subspan(*at + 1, length));
    *at += 1 + length;
    return text;
}

}  // namespace

std::optional<OpaqueMenuRef> ParseMenu(std::span<const uint8_t> bytes) {
    if (bytes.size() < kMenuHeaderSize)
        return std::nullopt;
    OpaqueMenuRef menu;
    menu.id = static_cast<MenuID>(U16(bytes, 0));
    const uint32_t enableFlags = U32(bytes, 10);
    menu.enabled = (enableFlags & 1) != 0;
    size_t at = kMenuHeaderSize;
    auto title = PascalString(bytes, &at);
    if (!title)
        return std::nullopt;
    // The Apple menu's title is character 0x14, the apple of the system font, which Mac OS
    // Roman text encodes as 0xF0.
    menu.title = *title == "\x14" ? "\xEF\xA3\xBF" : std::move(*title);
    for (;;) {
        if (!Fits(bytes.size(), at, 1))
            return std::nullopt;  // the list must end with an empty text
        if (bytes[at] == 0)
            break;
        auto text = PascalString(bytes, &at);
        if (!text || !Fits(bytes.size(), at, kItemTrailerSize))
            return std::nullopt;
        OpaqueMenuRef::Item item;
        item.text = std::move(*text);
        // Control characters in the key byte mark submenus and the like, not keys.
        const UInt8 key = bytes[at + 1];
        item.commandKey = key >= 0x20 ? key : 0;
        item.separator = !item.text.empty() && item.text.front() == '-';
        // Items past the 31st have no flag of their own and are always enabled.
        const size_t number = menu.items.size() + 1;
        item.enabled = !item.separator && (number > 31 || (enableFlags >> number) & 1);
        at += kItemTrailerSize;
        menu.items.push_back(std::move(item));
        if (menu.items.size() > 0x7FFF)
            return std::nullopt;  // more items than an item number can reach
    }
    return menu;
}

std::optional<std::vector<MenuID>> ParseMenuBar(std::span<const uint8_t> bytes) {
    if (bytes.size() < 2)
        return std::nullopt;
    const int16_t count = static_cast<int16_t>(U16(bytes, 0));
    if (count < 0 || !Fits(bytes.size(), 2, 2u * static_cast<size_t>(count)))
        return std::nullopt;
    std::vector<MenuID> ids;
    for (int16_t i = 0; i < count; ++i)
        ids.push_back(static_cast<MenuID>(U16(bytes, 2 + 2 * static_cast<size_t>(i))));
    return ids;
}

}  // namespace vorlane::menus
