// Movies read by libavformat: one track per audio or video stream, in file order.
#include "movies/FileMovie.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstring>

#include "core/ByteOrder.h"
#include "diagnostics/Diagnostics.h"
#include "movies/DemuxedBytes.h"
#include "movies/Demuxer.h"
#include "movies/Gapless.h"
#include "movies/SoundStream.h"
#include "sound/DecompressionParams.h"

namespace vorlane::movies {
namespace {

// No codec's packet lasts longer than this (a TTA frame at 192 kHz is 200,000 frames): a
// longer one comes of a damaged time scale or length.
constexpr uint32_t kMostFramesPerPacket = 1u << 20;

// The time scale of a track that is not sound, when its time base is no whole rate: the movie
// toolbox's usual one, a multiple of the common video frame rates.
constexpr TimeScale kOpaqueTimeScale = 600;

// Containers whose sound is one run of bytes in the file: the sample bytes are found from the
// first packet's position and the last packet's end, without reading what lies between.
bool KeepsSoundInOneRun(const char* formatName) {
    for (const char* name : {"wav", "w64", "aiff", "au"})
        if (std::strcmp(formatName, name) == 0)
            return true;
    return false;
}

// Containers whose packets are not the file's bytes at the packet position (pages, laced
// blocks, interleaved headers): their packet bytes are kept from the scan.
bool PacketsNotAtPosition(const char* formatName) {
    for (const char* name : {"ogg", "matroska,webm", "asf"})
        if (std::strcmp(formatName, name) == 0)
            return true;
    return false;
}

struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

void AddBytes(SoundStream& s, const AVPacket& pkt, bool atPosition) {
    uint64_t where = atPosition ? uint64_t(pkt.pos) : s.onDemand ? s.arenaBytes : s.arena.size();
    if (!atPosition && s.onDemand)
        s.arenaBytes += uint64_t(pkt.size);
    else if (!atPosition)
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
        const std::span<const uint8_t> skip(side, sideSize);
        s.sideSkip += bytes::Le32(skip, 0);
        s.endDiscard += bytes::Le32(skip, 4);
    }
    if (pkt.flags & AV_PKT_FLAG_DISCARD) {
        (s.sawKeptPacket ? s.tailDiscard : s.leadDiscard) += n;
    } else {
        s.sawKeptPacket = true;
        s.tailDiscard = 0;
    }
}

std::unique_ptr<MediaObject> OpaqueMediaFor(const AVStream* st, OSType type) {
    auto media = std::make_unique<OpaqueMedia>();
    media->mediaType = type;
    AVRational tb = st->time_base;
    media->timeScale = tb.num == 1 && tb.den > 0 ? TimeScale(tb.den) : kOpaqueTimeScale;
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
// opening the file.) Not AIFF: its header's frame count is COMM's, which may reach past the sound
// data into the chunks that follow, where only the packets stop.
bool FindPcmRunFromHeader(AVFormatContext* fmt, SoundStream& s, uint64_t forkSize) {
    const AVStream* st = fmt->streams[s.index];
    if (std::strcmp(fmt->iformat->name, "aiff") == 0 || !s.layout || !s.layout->uncompressed ||
        st->duration == AV_NOPTS_VALUE || st->duration <= 0 || st->time_base.num != 1 ||
        st->time_base.den != int(s.rate))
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

// Why an audio stream cannot be played, or nothing when it can.
const char* UnusableSound(const AVCodecParameters& par) {
    if (par.codec_id == AV_CODEC_ID_NONE)
        return "an unknown encoding";
    if (par.ch_layout.nb_channels <= 0)
        return "no channels";
    if (par.sample_rate <= 0 || uint32_t(par.sample_rate) > sound::kMostSampleRate)
        return "no usable sample rate";
    return nullptr;
}

// The stream's sample rate. FLAC's STREAMINFO holds its own, which a container's field may not
// (an MP4 sample entry's 16.16 rate stops at 65535 Hz, and writers put half of 96 kHz there).
uint32_t StreamRate(const AVCodecParameters& par) {
    constexpr int kStreamInfoBytes = 34;
    if (par.codec_id == AV_CODEC_ID_FLAC && par.extradata &&
        par.extradata_size >= kStreamInfoBytes) {
        const uint8_t* info = par.extradata;
        const uint32_t rate = uint32_t(info[10]) << 12 | uint32_t(info[11]) << 4 | info[12] >> 4;
        if (rate != 0 && rate <= sound::kMostSampleRate) {
            if (rate != uint32_t(par.sample_rate))
                diag::Verbosef("movie",
                               "FLAC at %u Hz, as its STREAMINFO says; the container says %d Hz",
                               rate, par.sample_rate);
            return rate;
        }
    }
    return uint32_t(par.sample_rate);
}

bool UsableSound(const AVCodecParameters& par) {
    return !UnusableSound(par);
}

}  // namespace

OSErr OpenLibavFileMovie(const std::shared_ptr<ForkReader>& fork, const std::string& name,
                         std::unique_ptr<MovieObject>* out, std::string* why) {
    OSErr err = noMovieFound;
    auto demuxer = Demuxer::Open(fork, name, why, &err);
    if (!demuxer)
        return err;
    AVFormatContext* fmt = demuxer->context();
    const char* formatName = fmt->iformat->name;

    // Stream information costs reading and decoding; ask for it only when the header left
    // a sound stream's parameters open (MP3, FLAC, ADTS), and then within small limits.
    bool needInfo = fmt->nb_streams == 0;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVCodecParameters& par = *fmt->streams[i]->codecpar;
        if (par.codec_type == AVMEDIA_TYPE_AUDIO && !UsableSound(par))
            needInfo = true;
    }
    if (needInfo)
        FindStreamInfo(fmt);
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
            s.rate = StreamRate(par);
            if (s.layout && s.layout->unitBytes == 0)
                s.layout.reset();
            s.onDemand = PacketsNotAtPosition(formatName);
            s.demuxName = name;
            s.findInfo = needInfo;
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
            demuxer = Demuxer::Open(fork, name, why, &err);
            if (!demuxer)
                return err;
            fmt = demuxer->context();
            sounds[0].par = fmt->streams[order[0].first]->codecpar;
            sounds[0].extents.clear();
            sounds[0].logicalBytes = 0;
        }
        ScanPackets(fmt, sounds, *fork, !PacketsNotAtPosition(formatName));
    }

    if (sounds.empty()) {
        // A movie all the same (a video alone is one), but nothing of it plays.
        const char* unusable = nullptr;
        for (unsigned i = 0; i < fmt->nb_streams && !unusable; ++i)
            if (fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
                unusable = UnusableSound(*fmt->streams[i]->codecpar);
        if (unusable) {
            diag::Verbosef("movie", "its sound stream has %s", unusable);
            diag::FileFailed(name, diag::Reason::kCannotDecode);
        } else
            diag::FileFailed(name, diag::Reason::kHoldsNoSound);
    }
    // Lengths and edits that leave nothing to hear: said as such, rather than played as
    // silence that ends at once.
    const char* nothingLeft = nullptr;
    for (const SoundStream& s : sounds) {
        if (s.layout)
            continue;
        bool damagedLength = false;
        for (const PacketEntry& p : s.packets)
            damagedLength = damagedLength || p.duration > kMostFramesPerPacket;
        uint32_t skip = 0;
        uint64_t keep = 0;
        GaplessFrames(s, formatName, &skip, &keep);
        // What the header says the stream lasts: a file cut short holds fewer packets than that,
        // which is no edit's doing (its own reasons are given elsewhere).
        const AVStream* st = fmt->streams[s.index];
        const int64_t headerFrames =
            st->duration > 0 && s.rate > 0
                ? av_rescale_q(st->duration, st->time_base, AVRational{1, int(s.rate)})
                : 0;
        const bool allDiscarded = !s.packets.empty() && !s.sawKeptPacket;
        const bool allSkipped = s.rawFrames > 0 && int64_t(skip) >= s.rawFrames;
        if (damagedLength)
            nothingLeft = "its time scale or packet lengths are damaged";
        else if ((allDiscarded || allSkipped) && headerFrames <= s.rawFrames)
            nothingLeft = "its edits leave nothing to play";
        else
            nothingLeft = nullptr;
        if (!nothingLeft)
            break;
    }
    if (nothingLeft) {
        diag::FileFailed(name, diag::Reason::kHoldsNoSound, nothingLeft);
        return noMovieFound;
    }
    size_t nextSound = 0;
    bool anySound = false;
    for (auto [index, type] : order) {
        std::unique_ptr<MediaObject> media;
        if (type == SoundMediaType) {
            media = SoundMediaFor(sounds[nextSound++], fork, formatName);
            anySound = anySound || media->duration > 0;
            if (media->duration > INT32_MAX)
                vorlane::diag::Linef("%s: sound too long for 32-bit media times (%lld frames)",
                                     vorlane::diag::Printable(name).c_str(),
                                     static_cast<long long>(media->duration));
        } else {
            media = OpaqueMediaFor(fmt->streams[index], type);
        }
        AddTrack(movie.get(), std::move(media));
    }
    if (!sounds.empty() && !anySound) {
        diag::Verbose("movie", "its sound streams have no frames");
        diag::FileFailed(name, diag::Reason::kHoldsNoSound);
    }
    *out = std::move(movie);
    return noErr;
}

}  // namespace vorlane::movies
