/*
 * Turns WAV, AIFF, FLAC and MP3 headers into movies without opening a demuxer. Each opener reads
 * its header, fills a SoundStream saying where the sample bytes or packets lie, describes the
 * codec in an AVCodecParameters, and hands both to OneSoundMovie. PCM needs one extent; FLAC and
 * MP3 either set a scanner that finds frames later, with the length taken from the header, or
 * split the whole stream into packets at once. A null result declines the file.
 */
#include "movies/HeaderFileMovies.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <optional>

#include "diagnostics/Diagnostics.h"
#include "movies/FlacHeaders.h"
#include "movies/Gapless.h"
#include "movies/Mp3Headers.h"
#include "movies/PcmHeaders.h"
#include "movies/SoundStream.h"
#include "movies/SplitFrames.h"
#include "movies/ZeroTail.h"

namespace vorlane::movies {
namespace {

// The split frames as the stream's packets; false when there are none.
bool TakeFrames(const std::optional<std::vector<SplitFrame>>& frames, SoundStream& s) {
    if (!frames || frames->empty())
        return false;
    s.packets.reserve(frames->size());
    for (const SplitFrame& f : *frames) {
        PacketEntry e;
        e.where = f.where;
        e.size = f.size;
        e.duration = f.duration;
        s.packets.push_back(e);
        // packetPts runs parallel to packets, one entry each, even though these frames carry no
        // timestamps.
        s.packetPts.push_back(AV_NOPTS_VALUE);
    }
    return true;
}

// The parameters every header-read sound starts from: its codec, rate and channels, with the
// channel meaning when the header gives one.
AVCodecParameters SoundParameters(AVCodecID codec, uint32_t rate, int channels, uint64_t mask) {
    // Nothing is allocated here: par goes by value, and a caller that sets extradata keeps owning
    // those bytes.
    AVCodecParameters par{};
    par.codec_type = AVMEDIA_TYPE_AUDIO;
    par.codec_id = codec;
    par.sample_rate = int(rate);
    par.ch_layout.nb_channels = channels;
    // A zero mask must not be marked native, since FFmpeg's native order expects one mask bit per
    // channel.
    par.ch_layout.order = mask ? AV_CHANNEL_ORDER_NATIVE : AV_CHANNEL_ORDER_UNSPEC;
    par.ch_layout.u.mask = mask;
    return par;
}

}  // namespace

std::unique_ptr<MovieObject> OpenPcmFileMovie(const std::shared_ptr<ForkReader>& fork) {
    std::optional<PcmHeader> h = ReadPcmHeader(fork->size(), ReaderOf(fork));
    if (!h)
        return nullptr;
    AVCodecParameters par = SoundParameters(h->codec, h->rate, h->channels, h->channelMask);
    par.codec_tag = h->codecTag;
    par.bits_per_coded_sample = h->bitsPerCodedSample;
    par.block_align = h->blockAlign;
    par.bit_rate = h->bitRate;

    SoundStream s;
    s.layout = FixedLayoutFor(par);
    if (!s.layout || s.layout->unitBytes == 0)
        return nullptr;
    // As libavformat's header gives it: the header's frame count, within the fork.
    uint64_t bytes = h->frames * s.layout->unitBytes;
    // A header may promise more than the fork holds: 1000 units of 4 bytes from offset 44 would
    // end at 4044, but a fork of 3000 bytes stops the run there, leaving 2956.
    uint64_t end = std::min(fork->size(), h->dataStart + bytes);
    s.extents.push_back({0, h->dataStart, end - h->dataStart, false});
    s.logicalBytes = end - h->dataStart;
    return OneSoundMovie(fork, s, par, h->formatName);
}

std::unique_ptr<MovieObject> OpenFlacFileMovie(const std::shared_ptr<ForkReader>& fork) {
    std::optional<FlacHeader> h = ReadFlacHeader(fork->size(), ReaderOf(fork));
    if (!h)
        return nullptr;
    SoundStream s;
    const uint64_t end = EndBeforeZeroTail(*fork, h->firstFrame);
    if (FlacFramesByStreamInfo(ReaderOf(fork), h->firstFrame, end, h->streamInfo, h->totalFrames)) {
        // The stream ends where STREAMINFO says: its frames are found as playing reaches them.
        s.scanner = FlacFrameScanner(ReaderOf(fork), h->firstFrame, end, h->streamInfo, false);
        // s.packets stays empty on this path, so the length has to come from the header.
        s.scannedLength = int64_t(h->totalFrames);
        diag::Verbosef("movie", "FLAC frames found as they are reached (%llu frames of sound)",
                       static_cast<unsigned long long>(h->totalFrames));
    } else if (!TakeFrames(SplitFlacFrames(ReaderOf(fork), h->firstFrame, end, h->streamInfo), s)) {
        return nullptr;
    }

    AVCodecParameters par = SoundParameters(AV_CODEC_ID_FLAC, h->rate, h->channels, h->channelMask);
    par.bits_per_raw_sample = h->bits;
    // Points into h, so h must live until OneSoundMovie returns.
    par.extradata = h->streamInfo.data();
    par.extradata_size = int(h->streamInfo.size());
    return OneSoundMovie(fork, s, par, "flac");
}

std::unique_ptr<MovieObject> OpenMp3FileMovie(const std::shared_ptr<ForkReader>& fork) {
    std::optional<Mp3Header> h = ReadMp3Header(fork->size(), ReaderOf(fork));
    if (!h)
        return nullptr;
    SoundStream s;
    const uint64_t end = EndBeforeZeroTail(*fork, h->firstFrame);
    // With the tag frame at 1000 and a count of 500,000 bytes, the fork must be exactly 501,000
    // long; 128 more bytes at the end lead to the full split instead.
    if (h->packets && h->streamBytes && h->tagFrame + h->streamBytes == fork->size()) {
        // The Xing/Info tag counts the frames, and its count of bytes is the file's: its frames
        // are found as playing reaches them.
        s.scanner = Mp3FrameScanner(ReaderOf(fork), h->firstFrame, end);
        s.scannedLength = int64_t(h->packets * h->framesPerPacket);
        // Works from the counts because s.packets is empty here; ApplyLameDelays would find no
        // durations to add up.
        ApplyLameDelaysByCount(*h, s);
        diag::Verbosef("movie", "MP3 frames found as they are reached (%llu frames)",
                       static_cast<unsigned long long>(h->packets));
    } else {
        if (!TakeFrames(SplitMp3Frames(ReaderOf(fork), h->firstFrame, end), s))
            return nullptr;
        // Sums the durations in s.packets, so it has to run after TakeFrames has filled them.
        ApplyLameDelays(*h, s);
    }

    AVCodecParameters par =
        SoundParameters(AV_CODEC_ID_MP3, h->rate, h->channels,
                        h->channels == 1 ? AV_CH_LAYOUT_MONO : AV_CH_LAYOUT_STEREO);
    par.frame_size = int(h->framesPerPacket);
    par.bit_rate = h->bitRate;
    return OneSoundMovie(fork, s, par, "mp3");
}

}  // namespace vorlane::movies
