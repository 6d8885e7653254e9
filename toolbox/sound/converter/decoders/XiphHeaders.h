// The three header packets of a Vorbis stream as the codec parameters carry them: Xiph laced
// (a count byte of 2, the first two sizes in 255-runs, then the packets back to back), as the
// Ogg and Matroska readers give them, or each after a 16-bit big-endian size.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace vorlane::sound::converter {

using XiphHeaders = std::array<std::span<const uint8_t>, 3>;

// The packets, views into bytes; nothing when the bytes are neither layout or the sizes run
// past their end.
std::optional<XiphHeaders> SplitXiphHeaders(std::span<const uint8_t> bytes);

}  // namespace vorlane::sound::converter
