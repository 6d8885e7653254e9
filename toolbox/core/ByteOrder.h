// Bounds-checked reads of big- and little-endian fields over outside bytes. Every reader of
// file structures goes through these, so an offset taken from the bytes themselves can never
// reach outside them: the caller checks the range with Fits (or a size it has checked) first,
// and the reads index the span, which the checked builds verify again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vorlane::bytes {

// True when [offset, offset + length) lies inside a buffer of size bytes (no overflow).
constexpr bool Fits(uint64_t size, uint64_t offset, uint64_t length) {
    return offset <= size && length <= size - offset;
}

// Big-endian (network and Macintosh byte order).
inline uint16_t U16(std::span<const uint8_t> b, size_t at) {
    return uint16_t(b[at] << 8 | b[at + 1]);
}
inline uint32_t U24(std::span<const uint8_t> b, size_t at) {
    return uint32_t(b[at]) << 16 | uint32_t(b[at + 1]) << 8 | b[at + 2];
}
inline uint32_t U32(std::span<const uint8_t> b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
inline uint64_t U64(std::span<const uint8_t> b, size_t at) {
    return uint64_t(U32(b, at)) << 32 | U32(b, at + 4);
}

// Little-endian (RIFF, Ogg and the Xiph codecs' headers).
inline uint16_t Le16(std::span<const uint8_t> b, size_t at) {
    return uint16_t(b[at] | b[at + 1] << 8);
}
inline uint32_t Le32(std::span<const uint8_t> b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}
inline uint64_t Le64(std::span<const uint8_t> b, size_t at) {
    return uint64_t(Le32(b, at)) | uint64_t(Le32(b, at + 4)) << 32;
}

// Big-endian writes: into a span at at (the caller checks the range), or appended.
inline void PutU32(std::span<uint8_t> b, size_t at, uint32_t v) {
    b[at] = uint8_t(v >> 24);
    b[at + 1] = uint8_t(v >> 16);
    b[at + 2] = uint8_t(v >> 8);
    b[at + 3] = uint8_t(v);
}
inline void AppendU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}
inline void AppendU32(std::vector<uint8_t>& out, uint32_t v) {
    AppendU16(out, uint16_t(v >> 16));
    AppendU16(out, uint16_t(v));
}
inline void AppendU64(std::vector<uint8_t>& out, uint64_t v) {
    AppendU32(out, uint32_t(v >> 32));
    AppendU32(out, uint32_t(v));
}

// The four bytes of v in the other order: a code libavformat keeps as it lies in memory (first
// character lowest) against the code as the toolbox writes it (first character highest).
constexpr uint32_t Swapped32(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

}  // namespace vorlane::bytes
