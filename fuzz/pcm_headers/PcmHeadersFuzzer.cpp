// WAV and AIFF headers: whatever the bytes, the reader either declines or describes sound that
// starts inside the file, in frames of a size it can play. (An AIFF-C of mu-law or floats keeps
// the sample size its COMM chunk gives, as libavformat does, even 0.)
#include "movies/PcmHeaders.h"

#include "../common/ExactBytes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const vorlane::fuzz::ExactBytes bytes(data, size);
    auto h = vorlane::movies::ReadPcmHeader(bytes.size(), bytes.Reader());
    if (!h)
        return 0;
    if (h->dataStart >= size || h->frames == 0 || h->channels == 0 || h->channels > 64 ||
        h->rate == 0 || h->blockAlign <= 0 || h->codec == AV_CODEC_ID_NONE ||
        h->bitsPerCodedSample < 0)
        __builtin_trap();
    return 0;
}
