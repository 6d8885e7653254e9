// "snd " resources: whatever the bytes, the reader either fails or names whole packets of
// sample data inside them.
#include "movies/sys7/SndResource.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly size bytes, so that any read past the end is caught.
    std::vector<uint8_t> bytes(data, data + size);
    vorlane::movies::sys7::SndSound sound;
    if (vorlane::movies::sys7::ParseSndResource(bytes, &sound, nullptr) != noErr)
        return 0;
    if (sound.dataLength == 0 || sound.bytesPerPacket == 0 || sound.framesPerPacket == 0 ||
        uint64_t(sound.dataOffset) + sound.dataLength > size ||
        sound.dataLength % sound.bytesPerPacket != 0 || sound.numChannels == 0 ||
        sound.sampleRate < 0x10000) {
        __builtin_trap();
    }
    return 0;
}
