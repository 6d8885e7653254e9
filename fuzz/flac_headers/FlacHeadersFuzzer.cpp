// FLAC metadata: whatever the bytes, the reader either declines or gives a stream whose frames
// begin inside the file, with parameters a decoder can take.
#include "movies/FlacHeaders.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly size bytes, so that any read past the end is caught.
    std::vector<uint8_t> bytes(data, data + size);
    auto read = [&bytes](uint64_t pos, void* dst, size_t n) {
        if (pos > bytes.size() || n > bytes.size() - pos)
            return false;
        std::memcpy(dst, bytes.data() + pos, n);
        return true;
    };
    auto h = vorlane::movies::ReadFlacHeader(bytes.size(), read);
    if (!h)
        return 0;
    if (h->firstFrame >= size || h->rate == 0 || h->channels == 0 || h->channels > 8 ||
        h->bits < 4 || h->bits > 32 || h->channelMask == 0 ||
        std::memcmp(data + 8, h->streamInfo.data(), 34) != 0)
        __builtin_trap();
    return 0;
}
