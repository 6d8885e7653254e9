#include "movies/Gapless.h"

#include <algorithm>
#include <cstring>

#include "movies/SoundFormats.h"

namespace vorlane::movies {

bool GaplessFrames(const SoundStream& s, const char* formatName, uint32_t* skip, uint64_t* keep) {
    const AVCodecParameters& par = *s.par;
    int64_t skipped = std::max<int64_t>(s.sideSkip, s.leadDiscard);
    *skip = uint32_t(std::max<int64_t>(0, skipped - int64_t(DecoderOwnSkip(par))));
    int64_t trimmed = int64_t(s.endDiscard) + s.tailDiscard;
    *keep = 0;
    if (trimmed <= 0)
        return true;
    int64_t kept;
    bool vorbis = par.codec_id == AV_CODEC_ID_VORBIS;
    if (std::strcmp(formatName, "ogg") == 0 && vorbis && s.lastLengthNegative) {
        // The final granule position lies before the last Vorbis packet's start: the demuxer
        // gives that packet a negative length and end padding longer than what the decoder
        // makes of the packet, and libavcodec drops no padding longer than its frame. So
        // everything decoded plays.
        return true;
    }
    if (std::strcmp(formatName, "ogg") == 0) {
        // Ogg durations come from granule positions and already end where the sound ends;
        // a Vorbis stream's first packet only primes the decoder and yields nothing.
        kept = s.rawFrames - skipped - (vorbis ? s.firstFrames : 0);
    } else {
        kept = s.rawFrames - skipped - trimmed;
    }
    if (kept <= 0)
        return false;  // priming and padding take every frame: libavcodec gives none
    *keep = uint64_t(kept);
    return true;
}

void ApplyLameDelays(const Mp3Header& h, SoundStream& s) {
    s.sideSkip = h.gapless ? h.startSkip : 0;
    const int64_t firstDiscard =
        int64_t(h.packets * h.framesPerPacket) - h.endPad + kMp3DecoderDelay;
    const int64_t lastDiscard = int64_t(h.packets * h.framesPerPacket);
    int64_t sample = 0;
    for (size_t i = 0; i < s.packets.size(); ++i) {
        const int64_t duration = s.packets[i].duration;
        const int64_t end = sample + duration;
        if (h.gapless && h.packets && duration > 0 && end >= firstDiscard && sample < lastDiscard)
            s.endDiscard += uint64_t(std::min(end - firstDiscard, duration));
        s.rawFrames += duration;
        if (i == 0)
            s.firstFrames = duration;
        sample = end;
    }
    s.sawKeptPacket = true;
}

void ApplyLameDelaysByCount(const Mp3Header& h, SoundStream& s) {
    s.sideSkip = h.gapless ? h.startSkip : 0;
    const int64_t d = h.framesPerPacket;
    const int64_t n = int64_t(h.packets);
    const int64_t firstDiscard = n * d - h.endPad + kMp3DecoderDelay;
    if (h.gapless && n > 0 && d > 0) {
        // Only the frames that end at or after firstDiscard count.
        int64_t i = std::max<int64_t>(0, (firstDiscard - d) / d - 1);
        for (; i < n; ++i) {
            const int64_t sample = i * d, end = sample + d;
            if (end >= firstDiscard)
                s.endDiscard += uint64_t(std::min(end - firstDiscard, d));
        }
    }
    s.rawFrames = n * d;
    s.firstFrames = n > 0 ? d : -1;
    s.sawKeptPacket = true;
}

}  // namespace vorlane::movies
