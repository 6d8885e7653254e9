// Sound Designer II resource forks: whatever the bytes, the format either is not found or is
// one the movie can be made of (a supported sample size, a rate, a channel count in range).
#include <vector>

#include "movies/sys7/SoundDesigner.h"
#include "resources/ResourceFork.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    OSErr err = noErr;
    auto fork = vorlane::resources::ResourceFork::View(bytes, &err);
    if (!fork)
        return 0;
    std::string why;
    auto format = vorlane::movies::sys7::ReadSd2Format(*fork, &why);
    if (!format) {
        if (why.empty())
            __builtin_trap();
        return 0;
    }
    const uint16_t bits = format->sampleBits;
    if ((bits != 8 && bits != 16 && bits != 24 && bits != 32) || format->sampleRate == 0 ||
        format->sampleRate > 1000000 || format->channels == 0 || format->channels > 32) {
        __builtin_trap();
    }
    return 0;
}
