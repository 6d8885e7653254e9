// Synthesized "snd " resources: format 1 resources that name the square-wave synthesizer (1)
// or the wave-table synthesizer (3) and play notes with sound commands, with no sampled data.
// They are rendered here into sampled sound at the synthesizers' rate of 22,254.545 Hz.
//
// The renderer is a pure function of the resource's bytes; every count and offset in them is
// checked against the resource's size, and the sound it makes is at most maxFrames long.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/MacTypes.h"

namespace vorlane::movies::sys7 {

inline constexpr UnsignedFixed kSynthRate = 0x56EE8BA3;  // 22,254.545 Hz, 16.16
inline constexpr uint16_t kSquareWaveSynth = 1;
inline constexpr uint16_t kWaveTableSynth = 3;

struct SynthesizedSound {
    uint16_t synth = 0;            // kSquareWaveSynth or kWaveTableSynth
    uint32_t notes = 0;            // notes begun (freqCmd, freqDurationCmd)
    std::vector<uint8_t> samples;  // 16-bit big-endian mono at kSynthRate
};

// Whether bytes are a format 1 resource whose first synthesizer is one rendered here.
bool NamesSynthesizer(std::span<const uint8_t> bytes);

// Renders the resource. noErr and *out filled; or badFormat with a short reason in *why (when
// not null): not a synthesized sound, a command list past the end, a wave table outside the
// resource, no note, or a sound longer than maxFrames.
OSErr RenderSynthesizedSnd(std::span<const uint8_t> bytes, uint32_t maxFrames,
                           SynthesizedSound* out, std::string* why);

}  // namespace vorlane::movies::sys7
