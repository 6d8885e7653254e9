// MPEG audio (layers I, II and III of MPEG-1, 2 and 2.5) and the tags around it: the one
// reading of a frame header and of an ID3v2 tag's size, for the content rules, the MP3 header
// reader, the frame splitter and the libmpg123 decoder alike.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace vorlane::formats {

struct MpegAudioHeader {
    uint32_t version = 0;    // the header's two bits: 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    int layer = 0;           // 1, 2 or 3
    bool mpeg1 = false;      // version 3; the others run at half (2.5: a quarter) the rate
    uint32_t rateIndex = 0;  // the header's sample-rate code, 0 to 2
    uint32_t rate = 0;       // Hz
    uint16_t channels = 0;   // 1 for mono, else 2
    uint32_t bitRate = 0;    // bits per second
    uint32_t bytes = 0;      // the whole frame, header included
    uint32_t duration = 0;   // frames of sound in it: 384, 1152 or (layer III, MPEG-2/2.5) 576
};

// The header whose four bytes, most significant first, are word: nothing without the 11-bit
// sync, with a reserved version, layer, bit rate or sample rate, or in free format (whose
// frame length no header gives).
std::optional<MpegAudioHeader> ParseMpegAudioHeader(uint32_t word);

// The same, of the four bytes at at in head; nothing when they do not lie inside it.
std::optional<MpegAudioHeader> MpegAudioHeaderAt(std::span<const uint8_t> head, size_t at);

// The sample rate a header names from its version and rate code alone; 0 for a reserved one.
uint32_t MpegAudioRate(uint32_t word);

// The parts of a header that stay the same through one stream: the sync, version, layer and
// sample rate (what a frame must share with the one before it to be of the same stream).
inline constexpr uint32_t kMpegAudioStreamMask = 0xFFE00000u | (3u << 19) | (3u << 17) | (3u << 10);

// The bytes an ID3v2 tag at the start of head takes, its header and footer included: nothing
// without "ID3", with a version byte of 0xFF, or with a size that is not "syncsafe" (seven
// bits a byte).
inline constexpr size_t kId3v2HeaderBytes = 10;
std::optional<uint64_t> Id3v2TagBytes(std::span<const uint8_t> head);

// The length of the ADTS (AAC) frame at at, or 0 when there is none: sync 0xFFF, layer 0, a
// sampling-frequency index below 13, a length of at least its 7-byte header.
size_t AdtsFrameLength(std::span<const uint8_t> head, size_t at);

}  // namespace vorlane::formats
