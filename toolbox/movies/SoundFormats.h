// What a sound stream's sample description says about it: the four-character data format,
// the decoded sample size, the packet layout of fixed-size formats and the 16.16 rate.
#pragma once

#include <cstdint>
#include <optional>

#include "core/MacTypes.h"

struct AVCodecParameters;

namespace vorlane::movies {

// Formats whose bytes fall into units of one size and one duration: PCM (a unit is one frame)
// and fixed-size compressed packets (IMA 4:1, MACE, WAV ADPCM blocks, mu-law, A-law).
struct UnitLayout {
    uint32_t unitBytes = 0;
    uint32_t unitFrames = 0;
    bool uncompressed = false;  // linear PCM: compression ID 0
};
std::optional<UnitLayout> FixedLayoutFor(const AVCodecParameters& par);

// The container's own code where it has one (QuickTime and AIFF-C sample entries), else the
// code conventionally used for the codec.
OSType DataFormatFor(const char* formatName, const AVCodecParameters& par);

// Bits of one decoded sample.
int16_t SampleSizeFor(const AVCodecParameters& par);

// The rate a 16.16 field can carry: the rate itself below 65,536 Hz, otherwise an exact
// fraction of it (halved until it fits, e.g. 96,000 and 192,000 become 48,000).
uint32_t DescribableRate(uint32_t rate);

// Frames that libavcodec's decoder of this stream drops at the start by itself, from its own
// parameters (Opus's pre-skip).
uint32_t DecoderOwnSkip(const AVCodecParameters& par);

}  // namespace vorlane::movies
