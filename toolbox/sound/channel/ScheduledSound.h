// What a scheduled-sound command asks to play, read from its header when it is queued.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sound/Sound.h"
#include "sound/outputs/Output.h"

namespace vorlane::sound {

struct ScheduledSound {
    AudioFormat format;
    const std::byte* samples = nullptr;
    uint64_t frames = 0;
    bool callBack = false;  // kScheduledSoundDoCallBack

    size_t Bytes() const { return static_cast<size_t>(frames) * format.FrameBytes(); }
};

// Reads a header of uncompressed sound (compressed-sound header with format "NONE", extended or
// standard header). paramErr for a missing header or sample pointer or a scheduled start time,
// badFormat for a format that is not uncompressed 8/16/24/32-bit sound.
OSErr ReadScheduledSound(const ScheduledSoundHeader* header, ScheduledSound& out);

}  // namespace vorlane::sound
