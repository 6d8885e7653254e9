// MP3 tags and frame headers: whatever the bytes, the reader either declines or gives a stream
// whose sound starts inside the file, at a rate and in packets a decoder can take.
#include "movies/Mp3Headers.h"

#include "../common/ExactBytes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const vorlane::fuzz::ExactBytes bytes(data, size);
    auto h = vorlane::movies::ReadMp3Header(bytes.size(), bytes.Reader());
    if (!h)
        return 0;
    if (h->firstFrame + 4 > size || h->rate < 8000 || h->rate > 48000 || h->channels < 1 ||
        h->channels > 2 || (h->framesPerPacket != 1152 && h->framesPerPacket != 576) ||
        h->bitRate <= 0 || h->endPad > 4095)
        __builtin_trap();
    return 0;
}
