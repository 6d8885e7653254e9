// What the Menu Manager keeps of a menu, and the reader of the "MENU" and "MBAR" resources
// it is built from.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "menus/Menus.h"

struct OpaqueMenuRef {
    struct Item {
        std::string text;  // UTF-8
        UInt8 commandKey = 0;
        bool enabled = true;
        bool separator = false;
    };
    MenuID id = 0;
    std::string title;  // UTF-8
    bool enabled = true;
    std::vector<Item> items;
};

namespace vorlane::menus {

// A menu from the bytes of a "MENU" resource: menu ID, width, height, definition ID, filler
// (five 16-bit words), 32-bit enable flags (bit 0 the menu, bit n item n), the title as a
// length-prefixed Mac OS Roman string, then per item its text, icon, key equivalent, mark
// and style bytes, ended by an empty text. Nothing when the bytes end early.
std::optional<OpaqueMenuRef> ParseMenu(std::span<const uint8_t> bytes);

// The menu IDs of a "MBAR" resource: a 16-bit count and that many 16-bit IDs. Nothing when
// the count does not fit the bytes.
std::optional<std::vector<MenuID>> ParseMenuBar(std::span<const uint8_t> bytes);

}  // namespace vorlane::menus
