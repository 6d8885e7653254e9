#include "movies/HeaderFileMovies.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <optional>

#include "libav/Libav.h"
#include "movies/FlacHeaders.h"
#include "movies/Gapless.h"
#include "movies/Mp3Headers.h"
#include "movies/PcmHeaders.h"
#include "movies/SoundStream.h"
#include "movies/SplitFrames.h"
#include "movies/ZeroTail.h"

namespace vorlane::movies {
namespace {

struct ParserClose {
    void operator()(AVCodecParserContext* p) const { av_parser_close(p); }
};
struct ContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};

// The frames of a raw stream from first on, split by libavcodec's parser for codec (the one
// libavformat's reading uses); false unless they lie back to back to the end as the parser finds
// them. Each packet's duration is the parser's.
bool SplitFrames(const std::shared_ptr<ForkReader>& fork, AVCodecID codec, uint64_t first,
                 SoundStream& s) {
    std::unique_ptr<AVCodecParserContext, ParserClose> parser(av_parser_init(codec));
    std::unique_ptr<AVCodecContext, ContextFree> context(avcodec_alloc_context3(nullptr));
    if (!parser || !context)
        return false;
    uint64_t next = first;  // where the next frame must begin
    bool ok = true;
    PositionCheck check(*fork);
    bool zeros = false;  // the parser gave the zeros after the last frame as a frame
    auto take = [&](const uint8_t* frame, int bytes) {
        if (bytes <= 0 || !ok)
            return;
        if (std::all_of(frame, frame + bytes, [](uint8_t b) { return b == 0; })) {
            zeros = true;
            return;
        }
        ok = !zeros && check.Matches(int64_t(next), frame, size_t(bytes));
        PacketEntry e;
        e.where = next;
        e.size = uint32_t(bytes);
        e.duration = parser->duration > 0 ? uint32_t(parser->duration) : 0;
        s.packets.push_back(e);
        s.packetPts.push_back(AV_NOPTS_VALUE);
        next += uint64_t(bytes);
    };
    constexpr size_t kChunk = 256 * 1024;
    std::vector<uint8_t> chunk(kChunk + AV_INPUT_BUFFER_PADDING_SIZE);
    const uint64_t end = EndBeforeZeroTail(*fork, first);
    for (uint64_t pos = first; ok && pos < end;) {
        const size_t n = size_t(std::min<uint64_t>(kChunk, end - pos));
        if (!fork->Read(pos, chunk.data(), n))
            return false;
        for (size_t at = 0; ok && at < n;) {
            uint8_t* out = nullptr;
            int outBytes = 0;
            const int used =
                av_parser_parse2(parser.get(), context.get(), &out, &outBytes, chunk.data() + at,
                                 int(n - at), AV_NOPTS_VALUE, AV_NOPTS_VALUE, int64_t(pos + at));
            if (used < 0 || (used == 0 && outBytes == 0))
                ok = false;
            at += size_t(std::max(used, 0));
            take(out, outBytes);
        }
        pos += n;
    }
    // The parser holds frames back while it checks the headers that follow; at the end it
    // gives them one a call. Every frame has a header of several bytes, which bounds them.
    const uint64_t mostFrames = (end - first) / 8 + 16;
    for (uint64_t flushes = 0; ok && flushes < mostFrames; ++flushes) {
        uint8_t* out = nullptr;
        int outBytes = 0;
        av_parser_parse2(parser.get(), context.get(), &out, &outBytes, nullptr, 0, AV_NOPTS_VALUE,
                         AV_NOPTS_VALUE, -1);
        if (outBytes <= 0)
            break;
        take(out, outBytes);
    }
    return ok && !s.packets.empty();
}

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
        s.packetPts.push_back(AV_NOPTS_VALUE);
    }
    return true;
}

}  // namespace

std::unique_ptr<MovieObject> OpenPcmFileMovie(const std::shared_ptr<ForkReader>& fork) {
    std::optional<PcmHeader> h = ReadPcmHeader(fork->size(), ReaderOf(fork));
    if (!h)
        return nullptr;
    AVCodecParameters par{};
    par.codec_type = AVMEDIA_TYPE_AUDIO;
    par.codec_id = h->codec;
    par.codec_tag = h->codecTag;
    par.sample_rate = int(h->rate);
    par.ch_layout.nb_channels = h->channels;
    par.ch_layout.order = h->channelMask ? AV_CHANNEL_ORDER_NATIVE : AV_CHANNEL_ORDER_UNSPEC;
    par.ch_layout.u.mask = h->channelMask;
    par.bits_per_coded_sample = h->bitsPerCodedSample;
    par.block_align = h->blockAlign;
    par.bit_rate = h->bitRate;

    SoundStream s;
    s.layout = FixedLayoutFor(par);
    if (!s.layout || s.layout->unitBytes == 0)
        return nullptr;
    // As libavformat's header gives it: the header's frame count, within the fork.
    uint64_t bytes = h->frames * s.layout->unitBytes;
    uint64_t end = std::min(fork->size(), h->dataStart + bytes);
    s.extents.push_back({0, h->dataStart, end - h->dataStart, false});
    s.logicalBytes = end - h->dataStart;
    return OneSoundMovie(fork, s, par, h->formatName);
}

std::unique_ptr<MovieObject> OpenFlacFileMovie(const std::shared_ptr<ForkReader>& fork) {
    std::optional<FlacHeader> h = ReadFlacHeader(fork->size(), ReaderOf(fork));
    if (!h || !libav::Load(libav::Library::Avcodec))
        return nullptr;
    SoundStream s;
    if (!SplitFrames(fork, AV_CODEC_ID_FLAC, h->firstFrame, s))
        return nullptr;

    AVCodecParameters par{};
    par.codec_type = AVMEDIA_TYPE_AUDIO;
    par.codec_id = AV_CODEC_ID_FLAC;
    par.sample_rate = int(h->rate);
    par.ch_layout.order = AV_CHANNEL_ORDER_NATIVE;
    par.ch_layout.nb_channels = h->channels;
    par.ch_layout.u.mask = h->channelMask;
    par.bits_per_raw_sample = h->bits;
    par.extradata = h->streamInfo.data();
    par.extradata_size = int(h->streamInfo.size());
    return OneSoundMovie(fork, s, par, "flac");
}

std::unique_ptr<MovieObject> OpenMp3FileMovie(const std::shared_ptr<ForkReader>& fork) {
    std::optional<Mp3Header> h = ReadMp3Header(fork->size(), ReaderOf(fork));
    if (!h)
        return nullptr;
    SoundStream s;
    if (!TakeFrames(
            SplitMp3Frames(ReaderOf(fork), h->firstFrame, EndBeforeZeroTail(*fork, h->firstFrame)),
            s))
        return nullptr;
    ApplyLameDelays(*h, s);

    AVCodecParameters par{};
    par.codec_type = AVMEDIA_TYPE_AUDIO;
    par.codec_id = AV_CODEC_ID_MP3;
    par.sample_rate = int(h->rate);
    par.ch_layout.order = AV_CHANNEL_ORDER_NATIVE;
    par.ch_layout.nb_channels = h->channels;
    par.ch_layout.u.mask = h->channels == 1 ? AV_CH_LAYOUT_MONO : AV_CH_LAYOUT_STEREO;
    par.frame_size = int(h->framesPerPacket);
    par.bit_rate = h->bitRate;
    return OneSoundMovie(fork, s, par, "mp3");
}

}  // namespace vorlane::movies
