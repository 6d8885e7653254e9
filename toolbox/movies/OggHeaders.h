// An Ogg file of one Vorbis or Opus stream, read without libavformat: its pages checked and
// split into packets, each packet's duration and the stream's gapless trimming worked out from
// the granule positions as libavformat's Ogg reading works them out. A chained file (logical
// streams one after another, as concatenated files and dumps of internet radio are) is one
// stream of links, each with its own headers and trimming, while they keep the first link's
// codec, rate and channels; a link that changes them ends the stream there. Files outside
// these cases (streams multiplexed together, damaged or out-of-order pages, more than two
// channels, lengths that end inside a packet) are left to libavformat.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "movies/PcmHeaders.h"

namespace vorlane::movies {

// Vorbis packets' durations depend on the block sizes their stream's setup header declares:
// whoever reads Vorbis files supplies a reader of them (libvorbis's).
class VorbisBlockSizes {
  public:
    virtual ~VorbisBlockSizes() = default;
    // The three header packets; false when they are not a Vorbis stream's.
    virtual bool TakeHeaders(std::span<const uint8_t> identification,
                             std::span<const uint8_t> comment, std::span<const uint8_t> setup) = 0;
    // The block size of an audio packet, in frames; 0 when it is not an audio packet.
    virtual int BlockSize(std::span<const uint8_t> packet) = 0;
};

enum class OggCodec { Vorbis, Opus };

struct OggPacket {
    uint64_t where = 0;  // in the file, or (inArena) in OggStream::arena
    uint32_t size = 0;
    uint32_t duration = 0;  // frames
    bool inArena = false;   // it spans pages, so its bytes are gathered
};

struct OggStream {
    OggCodec codec = OggCodec::Opus;
    uint32_t rate = 0;
    uint16_t channels = 0;
    int64_t bitRate = 0;             // Vorbis's nominal bit rate; 0 when none is given
    std::vector<uint8_t> extradata;  // Vorbis: the three headers Xiph laced; Opus: OpusHead
    std::vector<OggPacket> packets;
    std::vector<uint8_t> arena;
    // As the converter takes them: frames to drop beyond what the decoder drops by itself
    // (Opus's pre-skip), and frames to keep after them (0: all).
    uint32_t skipFrames = 0;
    uint64_t keepFrames = 0;
    // An Opus stream whose pre-skip is as long as all its packets: its decoder drops every
    // frame, and nothing plays.
    bool skipCoversAll = false;
    // The links after the first of a chained file: where each begins in packets, with its
    // own extradata and trimming (as skipFrames and keepFrames above are the first link's).
    struct Link {
        size_t firstPacket = 0;
        std::vector<uint8_t> extradata;
        uint32_t skipFrames = 0;
        uint64_t keepFrames = 0;
    };
    std::vector<Link> links;
    // When a link could not follow the ones before (another codec, rate or channel count), why;
    // the stream ends before it. Empty otherwise.
    std::string cutShort;
};

// The stream of a file of size bytes, or nothing. vorbis may be null: Vorbis files are then
// declined.
std::optional<OggStream> ReadOggStream(uint64_t size, const ReadAt& read, VorbisBlockSizes* vorbis);

// Whether the file's first page begins a stream of a kind ReadOggStream takes: one page read,
// to judge what a file will need before it is opened.
bool BeginsOggStream(uint64_t size, const ReadAt& read);

}  // namespace vorlane::movies
