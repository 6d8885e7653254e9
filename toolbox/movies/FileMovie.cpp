#include "movies/FileMovie.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "diagnostics/Diagnostics.h"
#include "libav/CodecFacts.h"
#include "libav/Libav.h"
#include "movies/Demuxer.h"
#include "movies/FileSoundMedia.h"
#include "movies/FlacHeaders.h"
#include "movies/Mp3Headers.h"
#include "movies/OggFileMovie.h"
#include "movies/PcmHeaders.h"
#include "movies/SampleDescriptions.h"
#include "sound/DecompressionParams.h"

namespace vorlane::movies {
namespace {

// Containers whose sound is one run of bytes in the file: the sample bytes are found from the
// first packet's position and the last packet's end, without reading what lies between.
bool KeepsSoundInOneRun(const char* formatName) {
    for (const char* name : {"wav", "w64", "aiff", "au"})
        if (std::strcmp(formatName, name) == 0)
            return true;
    return false;
}

// Demuxers of text art, which take any bytes with the right file name extension.
bool IsTextArt(const char* formatName) {
    for (const char* name : {"tty", "bin", "xbin", "adf", "idf"})
        if (std::strcmp(formatName, name) == 0)
            return true;
    return false;
}

// Containers whose packets are not the file's bytes at the packet position (pages, laced
// blocks, interleaved headers): their packet bytes are kept from the scan.
bool PacketsNotAtPosition(const char* formatName) {
    for (const char* name : {"ogg", "matroska,webm", "avi", "asf", "flv", "nut", "mpeg", "mpegts"})
        if (std::strcmp(formatName, name) == 0)
            return true;
    return false;
}

// Whether bytes equal the fork's bytes at pos, read through a window so that a scan of
// consecutive packets reads the file once, in large pieces.
class PositionCheck {
  public:
    explicit PositionCheck(const ForkReader& fork) : fork_(fork), window_(256 * 1024) {}
    bool Matches(int64_t pos, const uint8_t* data, size_t n) {
        if (pos < 0)
            return false;
        uint64_t at = uint64_t(pos);
        while (n > 0) {
            if (at < start_ || at >= start_ + length_) {
                start_ = at;
                length_ =
                    std::min<uint64_t>(window_.size(), fork_.size() > at ? fork_.size() - at : 0);
                if (length_ == 0 || !fork_.Read(start_, window_.data(), size_t(length_))) {
                    length_ = 0;
                    return false;
                }
            }
            size_t piece = size_t(std::min<uint64_t>(n, start_ + length_ - at));
            if (std::memcmp(window_.data() + (at - start_), data, piece) != 0)
                return false;
            data += piece;
            at += piece;
            n -= piece;
        }
        return true;
    }

  private:
    const ForkReader& fork_;
    std::vector<uint8_t> window_;
    uint64_t start_ = 0;
    uint64_t length_ = 0;
};

struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

// What one audio stream gathers while the packets go by.
struct SoundStream {
    const AVCodecParameters* par = nullptr;
    AVRational timeBase{1, 1};
    int index = -1;
    std::optional<UnitLayout> layout;
    uint32_t rate = 0;
    std::vector<Extent> extents;
    std::vector<PacketEntry> packets;
    std::vector<int64_t> packetPts;  // for packets whose duration is not known
    std::vector<uint8_t> arena;
    uint64_t logicalBytes = 0;
    int64_t elapsed = 0;    // sum of packet durations in the stream's time base
    int64_t rawFrames = 0;  // sum of durations in frames, zero durations included
    int64_t firstFrames = -1;
    uint32_t sideSkip = 0;    // priming from the demuxer's skip-samples side data
    int64_t leadDiscard = 0;  // frames of packets flagged discard at the start
    int64_t tailDiscard = 0;  // and at the end
    uint64_t endDiscard = 0;  // end padding from skip-samples side data
    bool sawKeptPacket = false;
    bool lastLengthNegative = false;  // the latest packet's length was a wrapped negative one
};

void AddBytes(SoundStream& s, const AVPacket& pkt, bool atPosition) {
    uint64_t where = atPosition ? uint64_t(pkt.pos) : s.arena.size();
    if (!atPosition)
        s.arena.insert(s.arena.end(), pkt.data, pkt.data + pkt.size);
    if (s.layout) {
        Extent* last = s.extents.empty() ? nullptr : &s.extents.back();
        if (last && last->inArena == !atPosition && last->where + last->bytes == where) {
            last->bytes += uint64_t(pkt.size);
        } else {
            s.extents.push_back({s.logicalBytes, where, uint64_t(pkt.size), !atPosition});
        }
        s.logicalBytes += uint64_t(pkt.size);
        return;
    }
    PacketEntry e;
    e.where = where;
    e.size = uint32_t(pkt.size);
    e.inArena = !atPosition;
    // Durations in frames from the running sum, so that rounding never accumulates.
    AVRational frames{1, int(s.rate)};
    int64_t begin = av_rescale_q(s.elapsed, s.timeBase, frames);
    // libavformat's Ogg demuxer gives the last packet of a stream that ends inside it its
    // negative length wrapped to 32 bits (just under 2^32): such a length counts as unknown.
    int64_t d = pkt.duration > 0 && pkt.duration < INT32_MAX ? pkt.duration : 0;
    s.lastLengthNegative = pkt.duration >= INT32_MAX && pkt.duration <= UINT32_MAX;
    s.elapsed += d;
    int64_t n = av_rescale_q(s.elapsed, s.timeBase, frames) - begin;
    e.duration = uint32_t(std::clamp<int64_t>(n, 0, UINT32_MAX));
    s.packets.push_back(e);
    s.packetPts.push_back(pkt.pts);

    s.rawFrames += n;
    if (s.firstFrames < 0)
        s.firstFrames = n;
    size_t sideSize = 0;
    const uint8_t* side = av_packet_get_side_data(&pkt, AV_PKT_DATA_SKIP_SAMPLES, &sideSize);
    if (side && sideSize >= 8) {
        s.sideSkip += uint32_t(side[0] | side[1] << 8 | side[2] << 16 | uint32_t(side[3]) << 24);
        s.endDiscard += uint32_t(side[4] | side[5] << 8 | side[6] << 16 | uint32_t(side[7]) << 24);
    }
    if (pkt.flags & AV_PKT_FLAG_DISCARD) {
        (s.sawKeptPacket ? s.tailDiscard : s.leadDiscard) += n;
    } else {
        s.sawKeptPacket = true;
        s.tailDiscard = 0;
    }
}

// Packets whose duration the demuxer left open take it from the next packet's time stamp,
// else from the codec's frame size; every packet lasts at least one frame so that reading
// always moves on.
void SettleDurations(SoundStream& s) {
    AVRational frames{1, int(s.rate)};
    for (size_t i = 0; i < s.packets.size(); ++i) {
        PacketEntry& e = s.packets[i];
        if (e.duration > 0)
            continue;
        int64_t d = 0;
        if (i + 1 < s.packets.size() && s.packetPts[i] != AV_NOPTS_VALUE &&
            s.packetPts[i + 1] != AV_NOPTS_VALUE && s.packetPts[i + 1] > s.packetPts[i])
            d = av_rescale_q(s.packetPts[i + 1] - s.packetPts[i], s.timeBase, frames);
        if (d <= 0)
            d = s.par->frame_size;
        e.duration = uint32_t(std::clamp<int64_t>(d, 1, UINT32_MAX));
    }
    s.packetPts.clear();
    s.packetPts.shrink_to_fit();
}

// Priming and end trimming as libavcodec's own decode applies them, expressed for a decoder
// that is given the packets alone: frames to drop first, then frames to keep (0: all).
void GaplessFrames(const SoundStream& s, const char* formatName, uint32_t* skip, uint64_t* keep) {
    const AVCodecParameters& par = *s.par;
    int64_t skipped = std::max<int64_t>(s.sideSkip, s.leadDiscard);
    *skip = uint32_t(std::max<int64_t>(0, skipped - int64_t(DecoderOwnSkip(par))));
    int64_t trimmed = int64_t(s.endDiscard) + s.tailDiscard;
    *keep = 0;
    if (trimmed <= 0)
        return;
    int64_t kept;
    bool vorbis = par.codec_id == AV_CODEC_ID_VORBIS;
    if (std::strcmp(formatName, "ogg") == 0 && vorbis && s.lastLengthNegative) {
        // The final granule position lies before the last Vorbis packet's start: the demuxer
        // gives that packet a negative length and end padding longer than what the decoder
        // makes of the packet, and libavcodec drops no padding longer than its frame. So
        // everything decoded plays.
        return;
    }
    if (std::strcmp(formatName, "ogg") == 0) {
        // Ogg durations come from granule positions and already end where the sound ends;
        // a Vorbis stream's first packet only primes the decoder and yields nothing.
        kept = s.rawFrames - skipped - (vorbis ? s.firstFrames : 0);
    } else {
        kept = s.rawFrames - skipped - trimmed;
    }
    if (kept > 0)
        *keep = uint64_t(kept);
}

std::vector<uint8_t> WaveFor(const SoundStream& s, OSType format, const char* formatName) {
    const AVCodecParameters& par = *s.par;
    sound::DecompressionParams p;
    p.format = format;
    auto pcm = libav::PcmCodecById(par.codec_id);
    p.codecName = pcm ? pcm->name : avcodec_get_name(par.codec_id);
    p.sampleRate = s.rate;
    p.channels = uint16_t(par.ch_layout.nb_channels);
    if (par.ch_layout.order == AV_CHANNEL_ORDER_NATIVE)
        p.channelMask = par.ch_layout.u.mask;
    p.bitsPerCodedSample = par.bits_per_coded_sample;
    p.bitsPerRawSample = par.bits_per_raw_sample;
    p.blockAlign = s.layout ? int32_t(s.layout->unitBytes) : par.block_align;
    p.frameSize = s.layout ? int32_t(s.layout->unitFrames) : par.frame_size;
    p.bitRate = par.bit_rate;
    if (!s.layout)
        GaplessFrames(s, formatName, &p.skipFrames, &p.keepFrames);
    if (par.extradata && par.extradata_size > 0)
        p.extradata.assign(par.extradata, par.extradata + par.extradata_size);
    return sound::EncodeDecompressionParams(p);
}

std::unique_ptr<MediaObject> SoundMediaFor(SoundStream& s, const std::shared_ptr<ForkReader>& fork,
                                           const char* formatName) {
    const AVCodecParameters& par = *s.par;
    std::unique_ptr<MediaObject> media;
    if (s.layout) {
        media = std::make_unique<FixedFileMedia>(SampleBytes(fork, std::move(s.arena)),
                                                 std::move(s.extents), *s.layout);
    } else {
        SettleDurations(s);
        media = std::make_unique<PacketFileMedia>(SampleBytes(fork, std::move(s.arena)),
                                                  std::move(s.packets));
    }
    media->mediaType = SoundMediaType;
    media->timeScale = TimeScale(s.rate);

    SoundDescription d{};
    d.dataFormat = DataFormatFor(formatName, par);
    d.dataRefIndex = 1;
    d.numChannels = SInt16(par.ch_layout.nb_channels);
    d.sampleSize = SampleSizeFor(par);
    d.compressionID = s.layout ? (s.layout->uncompressed ? 0 : -1) : -2;
    d.sampleRate = UnsignedFixed(DescribableRate(s.rate)) << 16;
    auto wave = WaveFor(s, d.dataFormat, formatName);
    media->description = BuildSoundDescription(d, wave);
    return media;
}

std::unique_ptr<MediaObject> OpaqueMediaFor(const AVStream* st, OSType type) {
    auto media = std::make_unique<OpaqueMedia>();
    media->mediaType = type;
    AVRational tb = st->time_base;
    media->timeScale = tb.num == 1 && tb.den > 0 ? TimeScale(tb.den) : 600;
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
        media->duration = av_rescale_q(st->duration, tb, AVRational{1, int(media->timeScale)});
    return media;
}

bool ReadPacket(AVFormatContext* fmt, AVPacket* pkt) {
    av_packet_unref(pkt);
    return av_read_frame(fmt, pkt) >= 0;
}

// The one-run containers: the first packet gives the start of the sound bytes; the end is the
// end of the last packet, found by reading only the stream's tail.
bool FindOneRun(AVFormatContext* fmt, SoundStream& s, uint64_t forkSize) {
    PacketPtr pkt(av_packet_alloc());
    if (!pkt)
        return false;
    int index = s.index;
    do {
        if (!ReadPacket(fmt, pkt.get()))
            return false;
    } while (pkt->stream_index != index);
    if (pkt->pos < 0)
        return false;
    uint64_t start = uint64_t(pkt->pos);
    uint64_t end = start + uint64_t(pkt->size);
    // Read from near the end of the fork; should trailing chunks hide the tail, from the
    // first packet's end on.
    constexpr uint64_t kTail = 1 << 20;
    uint64_t near = forkSize > end + kTail ? forkSize - kTail : end;
    for (uint64_t target : {near, end}) {
        if (av_seek_frame(fmt, -1, int64_t(target), AVSEEK_FLAG_BYTE) < 0)
            return false;
        bool any = false;
        while (ReadPacket(fmt, pkt.get())) {
            if (pkt->stream_index != index || pkt->pos < 0)
                continue;
            any = true;
            end = std::max(end, uint64_t(pkt->pos) + uint64_t(pkt->size));
        }
        if (any || target == end)
            break;
    }
    if (end > forkSize)
        end = forkSize;
    s.extents.push_back({0, start, end - start, false});
    s.logicalBytes = end - start;
    return true;
}

// Linear PCM in those containers: the header leaves the reader at the first sample byte and
// gives the frame count, so nothing has to be read at all. (Reading a 16-bit WAV's first
// packet would make libavformat scan 64 KiB for S/PDIF data, which costs more than the rest of
// opening the file.)
bool FindPcmRunFromHeader(AVFormatContext* fmt, SoundStream& s, uint64_t forkSize) {
    const AVStream* st = fmt->streams[s.index];
    if (!s.layout || !s.layout->uncompressed || st->duration == AV_NOPTS_VALUE ||
        st->duration <= 0 || st->time_base.num != 1 || st->time_base.den != int(s.rate))
        return false;
    int64_t start = avio_tell(fmt->pb);
    if (start <= 0 || uint64_t(start) >= forkSize)
        return false;
    uint64_t bytes = uint64_t(st->duration) * s.layout->unitBytes;
    uint64_t end = std::min(forkSize, uint64_t(start) + bytes);
    s.extents.push_back({0, uint64_t(start), end - uint64_t(start), false});
    s.logicalBytes = end - uint64_t(start);
    return true;
}

void ScanPackets(AVFormatContext* fmt, std::vector<SoundStream>& streams, const ForkReader& fork,
                 bool checkPositions) {
    PacketPtr pkt(av_packet_alloc());
    if (!pkt)
        return;
    PositionCheck check(fork);
    std::vector<int> slot(fmt->nb_streams, -1);
    for (size_t i = 0; i < streams.size(); ++i)
        slot[size_t(streams[i].index)] = int(i);
    while (ReadPacket(fmt, pkt.get())) {
        if (pkt->stream_index < 0 || unsigned(pkt->stream_index) >= fmt->nb_streams)
            continue;
        int k = slot[size_t(pkt->stream_index)];
        if (k < 0 || pkt->size <= 0)
            continue;
        bool atPosition = checkPositions && check.Matches(pkt->pos, pkt->data, size_t(pkt->size));
        AddBytes(streams[size_t(k)], *pkt, atPosition);
    }
}

bool UsableSound(const AVCodecParameters& par) {
    return par.codec_id != AV_CODEC_ID_NONE && par.sample_rate > 0 && par.ch_layout.nb_channels > 0;
}

// The fork as the header readers take a file.
ReadAt ReaderOf(const std::shared_ptr<ForkReader>& fork) {
    return [reader = fork.get()](uint64_t pos, void* dst, size_t n) {
        return reader->Read(pos, dst, n);
    };
}

// A movie of one sound track: the stream s of the fork, with the parameters par (which must
// outlive the call), as libavformat's reading gives it. Nothing when the sound is too long for a
// media's durations, which libavformat's reading reports.
std::unique_ptr<MovieObject> OneSoundMovie(const std::shared_ptr<ForkReader>& fork, SoundStream& s,
                                           const AVCodecParameters& par, const char* formatName) {
    s.par = &par;
    s.timeBase = AVRational{1, par.sample_rate};
    s.index = 0;
    s.rate = uint32_t(par.sample_rate);
    auto movie = std::make_unique<MovieObject>();
    movie->source = fork;
    auto media = SoundMediaFor(s, fork, formatName);
    if (media->duration > INT32_MAX)
        return nullptr;
    AddTrack(movie.get(), std::move(media));
    return movie;
}

// A WAV or AIFF file of plain uncompressed sound, read from its header alone; nothing when the
// header is not one of those, or says more than this reader knows.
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
    auto take = [&](const uint8_t* frame, int bytes) {
        if (bytes <= 0 || !ok)
            return;
        ok = check.Matches(int64_t(next), frame, size_t(bytes));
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
    for (uint64_t pos = first; ok && pos < fork->size();) {
        const size_t n = size_t(std::min<uint64_t>(kChunk, fork->size() - pos));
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
    const uint64_t mostFrames = fork->size() / 8 + 16;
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

// A native FLAC file: the metadata read here, the frames split by libavcodec's FLAC parser as
// libavformat's own reading splits them. Nothing when the file is not one, or its frames do not
// lie back to back after the metadata as the parser finds them.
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

// An MP3 file: the tags read here, the frames split by libavcodec's MPEG audio parser, and the
// gapless padding of a LAME tag applied as libavformat's reading applies it.
std::unique_ptr<MovieObject> OpenMp3FileMovie(const std::shared_ptr<ForkReader>& fork) {
    std::optional<Mp3Header> h = ReadMp3Header(fork->size(), ReaderOf(fork));
    if (!h || !libav::Load(libav::Library::Avcodec))
        return nullptr;
    SoundStream s;
    if (!SplitFrames(fork, AV_CODEC_ID_MP3, h->firstFrame, s))
        return nullptr;
    // The priming is dropped from the first packet; the padding from the packets that reach
    // past the last sound frame, by as much as each reaches past it.
    s.sideSkip = h->gapless ? h->startSkip : 0;
    const int64_t firstDiscard = int64_t(h->packets * h->framesPerPacket) - h->endPad + 528 + 1;
    const int64_t lastDiscard = int64_t(h->packets * h->framesPerPacket);
    int64_t sample = 0;
    for (size_t i = 0; i < s.packets.size(); ++i) {
        const int64_t duration = s.packets[i].duration;
        const int64_t end = sample + duration;
        if (h->gapless && h->packets && duration > 0 && end >= firstDiscard && sample < lastDiscard)
            s.endDiscard += uint64_t(std::min(end - firstDiscard, duration));
        s.rawFrames += duration;
        if (i == 0)
            s.firstFrames = duration;
        sample = end;
    }
    s.sawKeptPacket = true;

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

}  // namespace

OSErr OpenFileMovie(const files::ForkSource& source, const std::string& name,
                    std::unique_ptr<MovieObject>* out, std::string* why) {
    OSErr err = noErr;
    auto fork = ForkReader::Open(source, &err);
    if (!fork) {
        *why = "cannot read the file";
        return err;
    }
    if (fork->size() == 0) {
        *why = "empty data fork";
        return noMovieFound;
    }
    // The formats read here first; libavformat for the rest, and for what these decline.
    for (auto open : {OpenPcmFileMovie, OpenFlacFileMovie, OpenMp3FileMovie, OpenOggFileMovie}) {
        if (auto movie = open(fork)) {
            *out = std::move(movie);
            return noErr;
        }
    }
    return OpenLibavFileMovie(fork, name, out, why);
}

OSErr OpenLibavFileMovie(const std::shared_ptr<ForkReader>& fork, const std::string& name,
                         std::unique_ptr<MovieObject>* out, std::string* why) {
    auto demuxer = Demuxer::Open(fork, name, why);
    if (!demuxer)
        return noMovieFound;
    AVFormatContext* fmt = demuxer->context();
    const char* formatName = fmt->iformat->name;
    if (IsTextArt(formatName)) {
        *why = "text, not sound";
        return noMovieFound;
    }

    // Stream information costs reading and decoding; ask for it only when the header left
    // a sound stream's parameters open (MP3, FLAC, ADTS), and then within small limits.
    bool needInfo = fmt->nb_streams == 0;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVCodecParameters& par = *fmt->streams[i]->codecpar;
        if (par.codec_type == AVMEDIA_TYPE_AUDIO && !UsableSound(par))
            needInfo = true;
    }
    if (needInfo) {
        fmt->probesize = 1 << 20;
        fmt->max_analyze_duration = AV_TIME_BASE;
        avformat_find_stream_info(fmt, nullptr);
    }
    if (fmt->nb_streams == 0) {
        *why = "no streams";
        return noMovieFound;
    }

    auto movie = std::make_unique<MovieObject>();
    movie->source = fork;
    std::vector<SoundStream> sounds;
    std::vector<std::pair<unsigned, OSType>> order;  // stream index and track type, file order
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        AVStream* st = fmt->streams[i];
        const AVCodecParameters& par = *st->codecpar;
        if (par.codec_type == AVMEDIA_TYPE_AUDIO && UsableSound(par)) {
            SoundStream s;
            s.par = st->codecpar;
            s.timeBase = st->time_base;
            s.index = int(i);
            s.layout = FixedLayoutFor(par);
            s.rate = uint32_t(par.sample_rate);
            if (s.layout && s.layout->unitBytes == 0)
                s.layout.reset();
            sounds.push_back(std::move(s));
            order.emplace_back(i, SoundMediaType);
        } else if (par.codec_type == AVMEDIA_TYPE_VIDEO &&
                   !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            order.emplace_back(i, VideoMediaType);
        }
    }

    bool oneRun = sounds.size() == 1 && sounds[0].layout && KeepsSoundInOneRun(formatName) &&
                  order.size() == 1 &&
                  (FindPcmRunFromHeader(fmt, sounds[0], fork->size()) ||
                   FindOneRun(fmt, sounds[0], fork->size()));
    if (!oneRun && !sounds.empty()) {
        if (sounds.size() == 1 && sounds[0].layout && KeepsSoundInOneRun(formatName)) {
            // The quick way failed part-way: start over and read every packet.
            demuxer = Demuxer::Open(fork, name, why);
            if (!demuxer)
                return noMovieFound;
            fmt = demuxer->context();
            sounds[0].par = fmt->streams[order[0].first]->codecpar;
            sounds[0].extents.clear();
            sounds[0].logicalBytes = 0;
        }
        ScanPackets(fmt, sounds, *fork, !PacketsNotAtPosition(formatName));
    }

    size_t nextSound = 0;
    for (auto [index, type] : order) {
        std::unique_ptr<MediaObject> media;
        if (type == SoundMediaType) {
            media = SoundMediaFor(sounds[nextSound++], fork, formatName);
            if (media->duration > INT32_MAX)
                vorlane::diag::Linef("%s: sound too long for 32-bit media times (%lld frames)",
                                     vorlane::diag::Printable(name).c_str(),
                                     static_cast<long long>(media->duration));
        } else {
            media = OpaqueMediaFor(fmt->streams[index], type);
        }
        AddTrack(movie.get(), std::move(media));
    }
    *out = std::move(movie);
    return noErr;
}

}  // namespace vorlane::movies
