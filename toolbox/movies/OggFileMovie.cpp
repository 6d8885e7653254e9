/*
 * Turns an Ogg Vorbis or Ogg Opus file into an unregistered movie with one sound track.
 * ReadOggStream walks the pages and gives back a packet table. For Vorbis it calls back into the
 * libvorbis adapter here, first with each link's three headers and then with each audio packet,
 * whose block size yields its duration. The table becomes the media, and the trimming and decoder
 * headers travel in the sound description's "wave" extension. A null result leaves the file to
 * another reader.
 */
#include "movies/OggFileMovie.h"

#include <vorbis/codec.h>

#include "diagnostics/Diagnostics.h"
#include "formats/Codecs.h"
#include "libvorbis/Libvorbis.h"
#include "movies/FileSoundMedia.h"
#include "movies/OggHeaders.h"
#include "movies/SampleDescriptions.h"
#include "movies/SoundFormats.h"
#include "sound/DecompressionParams.h"

namespace vorlane::movies {
namespace {

// Vorbis block sizes as libvorbis reads them from the stream's setup header; libvorbis is
// loaded by the first Vorbis stream. Without it, Ogg Vorbis files are libavformat's.
class LibvorbisBlockSizes final : public VorbisBlockSizes {
  public:
    ~LibvorbisBlockSizes() override {
        // Set only after Load succeeded and both structures were initialised, so an Opus file
        // never calls into libvorbis here.
        if (!ready_)
            return;
        vorbis_comment_clear(&comment_);
        vorbis_info_clear(&info_);
    }
    bool TakeHeaders(std::span<const uint8_t> identification, std::span<const uint8_t> comment,
                     std::span<const uint8_t> setup) override {
        // A false return makes ReadOggStream give up on the whole file.
        if (!libvorbis::Load())
            return false;
        if (ready_) {
            // The next link of a chained stream: its own headers replace the ones before.
            vorbis_comment_clear(&comment_);
            vorbis_info_clear(&info_);
        }
        vorbis_info_init(&info_);
        vorbis_comment_init(&comment_);
        // Set before the headers are parsed, so that a header refused halfway still has its
        // allocations cleared by the destructor.
        ready_ = true;
        long number = 0;
        for (std::span<const uint8_t> header : {identification, comment, setup}) {
            ogg_packet op = PacketOf(header, number++);
            if (vorbis_synthesis_headerin(&info_, &comment_, &op) != 0)
                return false;
        }
        return true;
    }
    // Depends on the headers last taken, so each link's TakeHeaders must come before its packets.
    // Errors, which libvorbis reports as negative values, become 0, and the reader then refuses
    // the stream.
    int BlockSize(std::span<const uint8_t> packet) override {
        ogg_packet op = PacketOf(packet, 3);
        const long size = vorbis_packet_blocksize(&info_, &op);
        return size > 0 ? int(size) : 0;
    }

  private:
    static ogg_packet PacketOf(std::span<const uint8_t> bytes, long number) {
        ogg_packet op{};
        op.packet = const_cast<unsigned char*>(bytes.data());  // only read
        op.bytes = long(bytes.size());
        // Packet 0 alone is marked as the beginning of the stream: libvorbis accepts an
        // identification header only with this mark.
        op.b_o_s = number == 0;
        op.packetno = number;
        return op;
    }

    vorbis_info info_{};
    vorbis_comment comment_{};
    bool ready_ = false;
};

const formats::Codec& CodecOf(OggCodec codec) {
    return *formats::CodecById(codec == OggCodec::Vorbis ? AV_CODEC_ID_VORBIS : AV_CODEC_ID_OPUS);
}

// The top-level fields describe the first link; each later link is appended with its own first
// packet, trimming and decoder header.
std::vector<uint8_t> WaveFor(const OggStream& s, OSType format) {
    sound::DecompressionParams p;
    p.format = format;
    p.codecName = CodecOf(s.codec).name;
    p.sampleRate = s.rate;
    p.channels = s.channels;
    p.channelMask = 0;  // Ogg names no speakers; the decoder gives them
    p.bitRate = s.bitRate;
    p.skipFrames = s.skipFrames;
    p.keepFrames = s.keepFrames;
    p.extradata = s.extradata;
    for (const OggStream::Link& link : s.links) {
        sound::DecompressionParams::Link l;
        l.firstPacket = link.firstPacket;
        l.skipFrames = link.skipFrames;
        l.keepFrames = link.keepFrames;
        l.extradata = link.extradata;
        p.links.push_back(std::move(l));
    }
    return sound::EncodeDecompressionParams(p);
}

}  // namespace

std::unique_ptr<MovieObject> OpenOggFileMovie(const std::shared_ptr<ForkReader>& fork) {
    // The raw pointer suffices because the reader is used only within this call, while the caller
    // holds fork.
    auto read = [reader = fork.get()](uint64_t pos, void* dst, size_t n) {
        return reader->Read(pos, dst, n);
    };
    LibvorbisBlockSizes vorbis;
    std::optional<OggStream> s = ReadOggStream(fork->size(), read, &vorbis);
    // The list leaves out the first link, so a stream may have at most kMostLinks links in all.
    if (!s || s->links.size() >= sound::kMostLinks)
        return nullptr;
    if (!s->links.empty())
        diag::Verbosef("movie",
                       "a chained Ogg stream of %zu links, each played with its own header",
                       s->links.size() + 1);
    if (!s->cutShort.empty()) {
        const std::string file = diag::CurrentFile();
        if (file.empty())
            diag::Line(s->cutShort);
        else
            diag::FileNote(file, s->cutShort);
    }

    std::vector<PacketEntry> packets;
    packets.reserve(s->packets.size());
    for (const OggPacket& p : s->packets) {
        PacketEntry e;
        // A file position, or an offset into the arena when inArena is set: packets gathered from
        // several pieces are stored there.
        e.where = p.where;
        e.inArena = p.inArena;
        e.size = p.size;
        e.duration = p.duration;
        packets.push_back(e);
    }
    auto media = std::make_unique<PacketFileMedia>(SampleBytes(fork, std::move(s->arena)),
                                                   std::move(packets));
    // Movie times are signed 32-bit: at 48000 Hz the limit is about 12.4 hours.
    if (media->duration > INT32_MAX)
        return nullptr;
    media->mediaType = SoundMediaType;
    media->timeScale = TimeScale(s->rate);

    SoundDescription d{};
    d.dataFormat = CodecOf(s->codec).code;
    d.dataRefIndex = 1;
    d.numChannels = SInt16(s->channels);
    d.sampleSize = 16;
    d.compressionID = -2;  // packets of varying size
    // 16.16 fixed point: 48000 becomes 0xBB800000. The time scale above keeps the stream's own
    // rate.
    d.sampleRate = UnsignedFixed(DescribableRate(s->rate)) << 16;
    media->description = BuildSoundDescription(d, WaveFor(*s, d.dataFormat));

    auto movie = std::make_unique<MovieObject>();
    movie->source = fork;
    if (s->skipCoversAll) {
        // Left without a sound track: the file is said to hold no sound.
        diag::Verbosef("movie", "the Opus pre-skip covers all %lld frames of the stream",
                       static_cast<long long>(media->duration));
        // A movie without tracks, not null, since null would pass the file on to another reader.
        return movie;
    }
    // Register enters this track in the live tables later, along with the movie.
    AddTrack(movie.get(), std::move(media));
    return movie;
}

}  // namespace vorlane::movies
