// The content rule for System 7 sound files that arrive without Finder information: a file
// with an empty data fork whose resource fork holds "snd " resources (a bare fork, for
// instance) is of type "sfil".
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "files/carriers/MacFile.h"

namespace vorlane::files {

// "sfil" when parts has an empty data fork and a resource fork with at least one "snd ";
// nothing otherwise. head (the data fork's first bytes) is not needed and not read.
std::optional<OSType> SoundResourceFileType(std::span<const uint8_t> head,
                                            const MacFileParts& parts);

}  // namespace vorlane::files
