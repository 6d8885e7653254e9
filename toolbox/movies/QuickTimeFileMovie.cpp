/*
 * Turns a fork's QuickTime sound into a movie object: the parsed header fills codec parameters,
 * which choose a fixed layout, and the chunk list becomes extents placing logical stream bytes in
 * the file. Null comes back when the header or layout is declined.
 */
#include "movies/QuickTimeFileMovie.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <optional>

#include "movies/QuickTimeSound.h"
#include "movies/SoundStream.h"

namespace vorlane::movies {

std::unique_ptr<MovieObject> OpenQuickTimeFileMovie(const std::shared_ptr<ForkReader>& fork) {
    std::optional<QuickTimeSound> q = ReadQuickTimeSound(fork->size(), ReaderOf(fork));
    if (!q)
        return nullptr;
    AVCodecParameters par{};
    par.codec_type = AVMEDIA_TYPE_AUDIO;
    par.codec_id = q->codec;
    par.codec_tag = q->codecTag;
    par.sample_rate = int(q->rate);
    par.ch_layout.nb_channels = q->channels;
    // Native order needs a speaker mask; without one only the channel count is declared.
    par.ch_layout.order = q->channelMask ? AV_CHANNEL_ORDER_NATIVE : AV_CHANNEL_ORDER_UNSPEC;
    par.ch_layout.u.mask = q->channelMask;
    par.bits_per_coded_sample = q->bitsPerCodedSample;
    par.bit_rate = q->bitRate;

    SoundStream s;
    s.layout = FixedLayoutFor(par);
    if (!s.layout || s.layout->unitBytes == 0)
        return nullptr;
    // The chunks as libavformat's packets give them: one extent for chunks back to back.
    for (const QuickTimeChunk& c : q->chunks) {
        Extent* last = s.extents.empty() ? nullptr : &s.extents.back();
        // Chunks of 50 bytes at 100 and 30 at 150 merge into 80 at 100; one at 200 then starts a
        // new extent at logical offset 80.
        if (last && last->where + last->bytes == c.where)
            last->bytes += c.bytes;
        else
            s.extents.push_back({s.logicalBytes, c.where, c.bytes, false});
        s.logicalBytes += c.bytes;
    }
    // libavformat's name of the demuxer, which the sample description's format follows.
    return OneSoundMovie(fork, s, par, "mov,mp4,m4a,3gp,3g2,mj2");
}

}  // namespace vorlane::movies
