// The FLAC frame splitter, given a STREAMINFO block (the input's first 34 bytes) and the frames
// after it: whatever the bytes, it declines or gives frames back to back to the end, none empty,
// each of a block size a header can give.
#include <array>

#include "../common/ExactBytes.h"
#include "movies/SplitFrames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::array<uint8_t, 34> streamInfo{};
    if (size < streamInfo.size())
        return 0;
    std::copy(data, data + streamInfo.size(), streamInfo.begin());
    const vorlane::fuzz::ExactBytes bytes(data, size);
    auto frames = vorlane::movies::SplitFlacFrames(bytes.Reader(), streamInfo.size(),
                                                   bytes.size(), streamInfo);
    if (!frames)
        return 0;
    uint64_t next = streamInfo.size();
    for (const vorlane::movies::SplitFrame& f : *frames) {
        if (f.where != next || f.size == 0 || f.duration == 0 || f.duration > 65536)
            __builtin_trap();
        next = f.where + f.size;
    }
    if (frames->empty() || next != size)
        __builtin_trap();
    return 0;
}
