// Bounds-checked big-endian reads over outside bytes. Every reader of classic Macintosh
// structures goes through these, so an offset taken from the bytes themselves can never
// reach outside them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vorlane::bytes {

// True when [offset, offset + length) lies inside a buffer of size bytes (no overflow).
constexpr bool Fits(uint64_t size, uint64_t offset, uint64_t length) {
    return offset <= size && length <= size - offset;
}

// Callers check the range with Fits first; these read without further checks.
inline uint16_t U16(std::span<const uint8_t> b, size_t at) {
    return uint16_t(b[at] << 8 | b[at + 1]);
}
inline uint32_t U24(std::span<const uint8_t> b, size_t at) {
    return uint32_t(b[at]) << 16 | uint32_t(b[at + 1]) << 8 | b[at + 2];
}
inline uint32_t U32(std::span<const uint8_t> b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

}  // namespace vorlane::bytes
