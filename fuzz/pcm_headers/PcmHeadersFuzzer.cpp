// WAV and AIFF headers: whatever the bytes, the reader either declines or describes sound that
// starts inside the file, in frames of a size it can play. (An AIFF-C of mu-law or floats keeps
// the sample size its COMM chunk gives, as libavformat does, even 0.)
#include "movies/PcmHeaders.h"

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
    auto h = vorlane::movies::ReadPcmHeader(bytes.size(), read);
    if (!h)
        return 0;
    if (h->dataStart >= size || h->frames == 0 || h->channels == 0 || h->channels > 64 ||
        h->rate == 0 || h->blockAlign <= 0 || h->codec == AV_CODEC_ID_NONE ||
        h->bitsPerCodedSample < 0)
        __builtin_trap();
    return 0;
}
