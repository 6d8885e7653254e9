// The sound formats' own content rules (formats/ContentRules.cpp lists them in order), for
// files that carry no Finder information.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/MacTypes.h"

namespace vorlane::formats {

// The Finder type the first bytes of a data fork show by the formats' rules, or nothing when
// none matches. Never reads outside head.
std::optional<OSType> TypeByContentRules(std::span<const uint8_t> head);

}  // namespace vorlane::formats
