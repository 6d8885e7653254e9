// FLAC metadata: whatever the bytes, the reader either declines or gives a stream whose frames
// begin inside the file, with parameters a decoder can take.
#include "movies/FlacHeaders.h"

#include <cstring>

#include "../common/ExactBytes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const vorlane::fuzz::ExactBytes bytes(data, size);
    auto h = vorlane::movies::ReadFlacHeader(bytes.size(), bytes.Reader());
    if (!h)
        return 0;
    if (h->firstFrame >= size || h->rate == 0 || h->channels == 0 || h->channels > 8 ||
        h->bits < 4 || h->bits > 32 || h->channelMask == 0 ||
        std::memcmp(data + 8, h->streamInfo.data(), 34) != 0)
        __builtin_trap();
    return 0;
}
