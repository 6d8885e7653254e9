/*
 * Checks a scheduled-sound header and turns its three possible layouts into one plain description
 * of format, samples and frame count, which points at the caller's samples instead of copying
 * them.
 */
#include "sound/channel/ScheduledSound.h"

#include "sound/ChannelLimit.h"

namespace vorlane::sound {

namespace {

bool ValidSampleSize(uint32_t bits) {
    return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

}  // namespace

OSErr ReadScheduledSound(const ScheduledSoundHeader* header, ScheduledSound& out) {
    if (!header)
        return paramErr;
    // A start time on the channel's clock is not offered: such a sound would play at once.
    if (header->flags & kScheduledSoundDoScheduled)
        return paramErr;

    const SoundHeaderUnion& u = header->u;
    ScheduledSound sound;
    Ptr samples = nullptr;
    uint32_t bits = 0;
    UnsignedFixed rate = 0;
    // The encode field is read through the standard header whichever kind was passed, so it has to
    // lie at the same offset in all three layouts.
    switch (u.stdHeader.encode) {
        case cmpSH:
            if (u.cmpHeader.format != kSoundNotCompressed)
                return badFormat;
            samples = u.cmpHeader.samplePtr;
            sound.format.channels = u.cmpHeader.numChannels;
            rate = u.cmpHeader.sampleRate;
            bits = u.cmpHeader.sampleSize;
            sound.frames = u.cmpHeader.numFrames;
            break;
        case extSH:
            samples = u.extHeader.samplePtr;
            sound.format.channels = u.extHeader.numChannels;
            rate = u.extHeader.sampleRate;
            bits = u.extHeader.sampleSize;
            sound.frames = u.extHeader.numFrames;
            break;
        case stdSH:
            samples = u.stdHeader.samplePtr;
            sound.format.channels = 1;
            rate = u.stdHeader.sampleRate;
            bits = 8;
            sound.frames = u.stdHeader.length;
            break;
        default:
            return badFormat;
    }
    sound.format.rate = rate >> 16;  // outputs take whole frames per second
    sound.format.bytesPerSample = bits / 8;
    // The shift above drops the fraction: 0x56EE8BA3 becomes 22254, and a rate below 1 Hz becomes
    // 0 and is refused here.
    if (!ValidSampleSize(bits) || sound.format.channels == 0 ||
        sound.format.channels > uint32_t(kMaxPlayableChannels) || sound.format.rate == 0)
        return badFormat;
    // A sound of no frames may come without a sample pointer.
    if (sound.frames != 0 && !samples)
        return paramErr;
    sound.samples = reinterpret_cast<const std::byte*>(samples);
    sound.callBack = (header->flags & kScheduledSoundDoCallBack) != 0;
    // Written once everything has passed, so a refused header leaves out as it was.
    out = sound;
    return noErr;
}

}  // namespace vorlane::sound
