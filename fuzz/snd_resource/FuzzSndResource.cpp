// "snd " resources: whatever the bytes, the sampled-sound reader either fails or names whole
// packets of sample data inside them, and the synthesizer either fails or renders at most the
// frames it was allowed, in whole 16-bit samples.
#include <vector>

#include "movies/sys7/SndResource.h"
#include "movies/sys7/SndSynth.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly size bytes, so that any read past the end is caught.
    std::vector<uint8_t> bytes(data, data + size);
    vorlane::movies::sys7::SndSound sound;
    if (vorlane::movies::sys7::ParseSndResource(bytes, &sound, nullptr) == noErr) {
        if (sound.dataLength == 0 || sound.bytesPerPacket == 0 || sound.framesPerPacket == 0 ||
            uint64_t(sound.dataOffset) + sound.dataLength > size ||
            sound.dataLength % sound.bytesPerPacket != 0 || sound.numChannels == 0 ||
            sound.sampleRate < 0x10000) {
            __builtin_trap();
        }
    }
    // Two seconds at most, so that each input renders quickly.
    constexpr uint32_t kMaxFrames = 2 * (vorlane::movies::sys7::kSynthRate >> 16);
    vorlane::movies::sys7::SynthesizedSound synth;
    if (vorlane::movies::sys7::RenderSynthesizedSnd(bytes, kMaxFrames, &synth, nullptr) == noErr) {
        if (synth.samples.empty() || synth.samples.size() % 2 != 0 ||
            synth.samples.size() / 2 > kMaxFrames || synth.notes == 0) {
            __builtin_trap();
        }
    }
    return 0;
}
