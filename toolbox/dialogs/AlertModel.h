// An alert as the Dialog Manager reads it from its "ALRT" and "DITL" resources.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dialogs/Dialogs.h"

namespace vorlane::dialogs {

struct AlertTemplate {
    SInt16 itemListID = 0;
    UInt16 stages = 0;
};

struct DialogItem {
    UInt8 kind = 0;    // the item type without its "disabled" bit
    std::string text;  // UTF-8; buttons and static text only
};

enum : UInt8 {
    kUserItem = 0,
    kButtonItem = 4,
    kStaticTextItem = 8,
};

// "ALRT": bounds rectangle, item list ID, stages. Nothing when shorter than that.
std::optional<AlertTemplate> ParseAlert(std::span<const uint8_t> bytes);

// "DITL": item count minus one, then per item a reserved long, its rectangle, its type byte,
// a length byte and that many bytes of data (text, or a resource ID), padded to an even
// length. Nothing when an item runs past the end.
std::optional<std::vector<DialogItem>> ParseItemList(std::span<const uint8_t> bytes);

// The first stage's default button: item 2 when its bold-item bit is set, else item 1.
inline SInt16 DefaultItem(const AlertTemplate& alert) {
    return (alert.stages & 0x8) ? 2 : 1;
}

}  // namespace vorlane::dialogs
