// The MPEG audio frame splitter: whatever the bytes, the frames lie back to back from the first
// byte on, each inside the input and not empty, with a duration some layer gives or none.
#include "../common/ExactBytes.h"
#include "movies/SplitFrames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const vorlane::fuzz::ExactBytes bytes(data, size);
    auto frames = vorlane::movies::SplitMp3Frames(bytes.Reader(), 0, bytes.size());
    if (!frames)
        __builtin_trap();  // every byte is readable
    uint64_t next = 0;
    for (const vorlane::movies::SplitFrame& f : *frames) {
        if (f.where < next || f.size == 0 || f.where + f.size > size ||
            (f.duration != 0 && f.duration != 384 && f.duration != 576 && f.duration != 1152))
            __builtin_trap();
        next = f.where + f.size;
    }
    return 0;
}
