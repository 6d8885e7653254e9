// Sound Designer II files: big-endian PCM in the data fork, described by three "STR "
// resources of the resource fork, named "sample-size" (bytes per sample), "sample-rate" (hertz,
// in decimal, with or without a fraction) and "channels".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "files/carriers/MacFile.h"
#include "resources/ResourceFork.h"

namespace vorlane::movies::sys7 {

struct Sd2Format {
    uint32_t sampleRate = 0;  // whole hertz, the fraction dropped
    uint16_t sampleBits = 0;  // 8, 16, 24 or 32
    uint16_t channels = 0;
};

// The format the fork's "STR " resources give; nothing with a reason in *why (when not null)
// when one is missing or says something this reader does not take. A resource is found by its
// name, else by the ID its writers give it (1000, 1001, 1002): libsndfile's writer stores the
// names in a form that does not read back as them.
std::optional<Sd2Format> ReadSd2Format(const resources::ResourceFork& fork, std::string* why);

// Whether parts are to be read as Sound Designer II: Finder type "Sd2f", or a name ending in
// ".sd2" (any case).
bool IsSd2File(const files::MacFileParts& parts);

}  // namespace vorlane::movies::sys7
