// The FLAC frame splitter, given a STREAMINFO block (the input's first 34 bytes) and the frames
// after it: whatever the bytes, it declines or gives frames back to back to the end, none empty,
// each of a block size a header can give. The scan that finds frames as they are reached, and the
// check of the last frame against STREAMINFO's length, give frames back to back in the same way.
#include <array>

#include "../common/ExactBytes.h"
#include "movies/SplitFrames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::array<uint8_t, 34> streamInfo{};
    if (size < streamInfo.size())
        return 0;
    std::copy(data, data + streamInfo.size(), streamInfo.begin());
    const vorlane::fuzz::ExactBytes bytes(data, size);
    // The length STREAMINFO gives, checked from the end alone.
    const uint64_t total = uint64_t(streamInfo[13] & 15) << 32 | uint64_t(streamInfo[14]) << 24 |
                           uint64_t(streamInfo[15]) << 16 | uint64_t(streamInfo[16]) << 8 |
                           streamInfo[17];
    vorlane::movies::FlacFramesByStreamInfo(bytes.Reader(), streamInfo.size(), bytes.size(),
                                            streamInfo, total);
    {
        auto scanner = vorlane::movies::FlacFrameScanner(bytes.Reader(), streamInfo.size(),
                                                         bytes.size(), streamInfo, false);
        uint64_t at = streamInfo.size();
        vorlane::movies::SplitFrame f;
        for (int i = 0; scanner->Next(&f) == vorlane::movies::FrameScanner::Step::Frame; ++i) {
            if (f.where != at || f.size == 0 || f.duration == 0 || f.duration > 65536 ||
                f.where + f.size > size)
                __builtin_trap();
            at = f.where + f.size;
            if (i == 3) {
                // Resumed from where it stands, the scan goes on alike.
                scanner->Resume(scanner->Point());
            }
        }
    }
    auto frames = vorlane::movies::SplitFlacFrames(bytes.Reader(), streamInfo.size(), bytes.size(),
                                                   streamInfo);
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
