// A reader of "snd " resources: the sampled sound that a format 1 or format 2 resource plays
// with its first bufferCmd or soundCmd, described well enough to be read as sound media.
//
// The reader is a pure function of the resource's bytes. Every count, offset and length in
// them is checked against the resource's size; sample data that runs past the end is cut to
// the whole frames (or packets) present, and a resource with none at all is rejected.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/MacTypes.h"

namespace vorlane::movies::sys7 {

struct SndSound {
    OSType dataFormat = 0;  // "raw ", "twos", "sowt", "MAC3", "MAC6", "ima4", "ulaw", "alaw"
    uint16_t numChannels = 0;
    uint16_t sampleSize = 0;       // bits per sample once decoded
    UnsignedFixed sampleRate = 0;  // 16.16, as the header stores it
    int16_t compressionID = 0;     // 0 for PCM, -1 (fixed-rate compression) otherwise
    uint32_t bytesPerPacket = 0;   // one frame for PCM; one packet (all channels) otherwise
    uint32_t framesPerPacket = 0;  // 1 for PCM, 6 for MACE, 64 for IMA 4:1
    uint32_t dataOffset = 0;       // where the sample data begins, from the resource's start
    uint32_t dataLength = 0;       // bytes of sample data: whole packets, all inside the resource
    uint8_t encode = 0;            // the header kind: 0x00 standard, 0xFF extended, 0xFE compressed
};

// Parses a "snd " resource's bytes. noErr and *out filled; or badFormat (damaged, or not a
// sampled sound) or siInvalidCompression (a compression this reader does not know), with a
// short reason in *why when why is not null. *out is written only on success.
OSErr ParseSndResource(std::span<const uint8_t> bytes, SndSound* out, std::string* why);

}  // namespace vorlane::movies::sys7
