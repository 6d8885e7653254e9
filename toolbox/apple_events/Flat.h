// The bytes of lists, records and Apple events in their descriptors' handles.
//
// A list or record: the tag "vlr1", a 32-bit item count, then each item as keyword, type and
// byte count (32 bits each, host order) followed by that many bytes. An Apple event: the tag
// "vle1", then its attributes and its parameters, each as the body of a record (count and
// items). Parsing checks every length against what is left, so any bytes give either a model
// or errAECorruptData.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "apple_events/AppleEvents.h"

namespace vorlane::ae {

struct Item {
    AEKeyword key = 0;
    DescType type = typeNull;
    std::vector<std::byte> data;
};

using Items = std::vector<Item>;

struct Event {
    Items attributes;
    Items parameters;
};

std::optional<Items> ParseRecord(std::span<const std::byte> bytes);
std::optional<Event> ParseEvent(std::span<const std::byte> bytes);
std::vector<std::byte> FlattenRecord(const Items& items);
std::vector<std::byte> FlattenEvent(const Event& event);

}  // namespace vorlane::ae
