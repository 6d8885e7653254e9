// The content rules for System 7 sounds that arrive without Finder information: a file with an
// empty data fork whose resource fork holds "snd " resources (a bare fork, for instance) is of
// type "sfil", and so is a file that is one "snd " resource (copied out of a fork on its own),
// which the System 7 sound importer plays as the fork's first sound.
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

// "sfil" when head (the data fork's first bytes) begins as a "snd " resource: a format 1
// preamble with no synthesizer or the sampled-sound one, or a format 2 one, then 1 to 16
// commands of which the first is a bufferCmd or soundCmd naming the sound header right after
// the list, whose encoding is standard, extended or compressed. Nothing otherwise.
std::optional<OSType> SoundResourceDataType(std::span<const uint8_t> head,
                                            const MacFileParts& parts);

}  // namespace vorlane::files
