// Sound sample descriptions as the program reads them: a SoundDescription record in native
// byte order, followed by extension atoms laid out as QuickTime lays them out,
// [size:u32 big-endian][type:u32 big-endian][payload]; descSize covers the whole.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "movies/Movies.h"

namespace vorlane::movies {

inline constexpr OSType kWaveExtensionType = VL_FOURCC('w', 'a', 'v', 'e');

// fields with descSize set to the whole, then a "wave" atom holding wave (when not empty).
std::vector<uint8_t> BuildSoundDescription(SoundDescription fields, std::span<const uint8_t> wave);

}  // namespace vorlane::movies
