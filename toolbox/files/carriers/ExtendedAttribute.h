// Reading one extended attribute of a file, whole, up to a size limit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorlane::files::carriers {

// The attribute's value; nothing when the file has no such attribute, attributes are not
// supported, or the value is larger than limit.
std::optional<std::vector<uint8_t>> ReadAttribute(const std::string& path, const char* name,
                                                  uint64_t limit);

}  // namespace vorlane::files::carriers
