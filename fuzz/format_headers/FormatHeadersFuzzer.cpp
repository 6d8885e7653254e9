// The formats' header parsers over arbitrary bytes, each given exactly the input: none reads
// outside it, and what each gives back is a header the format allows.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/ContentRules.h"
#include "formats/Flac.h"
#include "formats/MpegAudio.h"
#include "formats/Opus.h"

namespace formats = vorlane::formats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the input's length, so that any read past it is caught.
    const std::vector<uint8_t> bytes(data, data + size);
    for (size_t at = 0; at < bytes.size() && at < 64; ++at) {
        if (auto h = formats::MpegAudioHeaderAt(bytes, at)) {
            if (h->layer < 1 || h->layer > 3 || h->rate < 8000 || h->rate > 48000 || h->bytes < 4 ||
                h->bytes > 8000 || h->channels < 1 || h->channels > 2 ||
                (h->duration != 384 && h->duration != 576 && h->duration != 1152))
                __builtin_trap();
        }
        if (formats::AdtsFrameLength(bytes, at) > 8191)
            __builtin_trap();
    }
    if (auto tag = formats::Id3v2TagBytes(bytes); tag && (*tag < 10 || *tag > 10 + 0x0FFFFFFF + 10))
        __builtin_trap();
    if (auto opus = formats::ParseOpusHead(bytes);
        opus && opus->preSkip != formats::OpusPreSkip(bytes))
        __builtin_trap();
    if (auto info = formats::ParseFlacStreamInfo(bytes)) {
        if (info->channels < 1 || info->channels > 8 || info->bits < 1 || info->bits > 32 ||
            info->rate >= (1u << 20) || info->totalFrames >= (uint64_t(1) << 36))
            __builtin_trap();
    }
    (void)formats::TypeByContentRules(bytes);
    return 0;
}
