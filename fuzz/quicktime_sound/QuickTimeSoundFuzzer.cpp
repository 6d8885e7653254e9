// QuickTime movie atoms: whatever the bytes, the reader either declines or describes a sound of
// a known codec whose chunks all lie inside the file, none empty.
#include "movies/QuickTimeSound.h"

#include "../common/ExactBytes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const vorlane::fuzz::ExactBytes bytes(data, size);
    auto s = vorlane::movies::ReadQuickTimeSound(bytes.size(), bytes.Reader());
    if (!s)
        return 0;
    if (s->codec == AV_CODEC_ID_NONE || s->channels == 0 || s->channels > 64 || s->rate == 0 ||
        s->chunks.empty() || s->bitRate < 0)
        __builtin_trap();
    for (const auto& c : s->chunks)
        if (c.bytes == 0 || c.where >= size || c.bytes > size - c.where)
            __builtin_trap();
    return 0;
}
