// What the file openers share: the packets of one sound stream as they are gathered, the check
// that a packet is the fork's own bytes, and the sound media and one-track movie made of them.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "movies/FileSoundMedia.h"
#include "movies/ForkReader.h"
#include "movies/MovieObjects.h"
#include "movies/PcmHeaders.h"
#include "movies/SoundFormats.h"
#include "movies/SplitFrames.h"

namespace vorlane::movies {

// Whether bytes equal the fork's bytes at pos, read through a window so that a scan of
// consecutive packets reads the file once, in large pieces.
class PositionCheck {
  public:
    explicit PositionCheck(const ForkReader& fork) : fork_(fork), window_(256 * 1024) {}
    bool Matches(int64_t pos, const uint8_t* data, size_t n);

  private:
    const ForkReader& fork_;
    std::vector<uint8_t> window_;
    uint64_t start_ = 0;
    uint64_t length_ = 0;
};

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
    // Instead of packets: the frames found as playing reaches them, the stream's length (in
    // frames) as its header gives it.
    std::unique_ptr<FrameScanner> scanner;
    int64_t scannedLength = 0;
    std::vector<uint8_t> arena;
    // Packets not at their position are read again when played rather than kept in arena: the
    // name and reading that open the file again, and the bytes of those packets.
    bool onDemand = false;
    std::string demuxName;
    bool findInfo = false;
    uint64_t arenaBytes = 0;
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

// Packets whose duration the demuxer left open take it from the next packet's time stamp,
// else from the codec's frame size; every packet lasts at least one frame so that reading
// always moves on.
void SettleDurations(SoundStream& s);

// The sound media of the stream, its description and decompression parameters included.
std::unique_ptr<MediaObject> SoundMediaFor(SoundStream& s, const std::shared_ptr<ForkReader>& fork,
                                           const char* formatName);

// The fork as the header readers take a file.
ReadAt ReaderOf(const std::shared_ptr<ForkReader>& fork);

// A movie of one sound track: the stream s of the fork, with the parameters par (which must
// outlive the call), as libavformat's reading gives it. Nothing when the sound is too long for a
// media's durations, which libavformat's reading reports.
std::unique_ptr<MovieObject> OneSoundMovie(const std::shared_ptr<ForkReader>& fork, SoundStream& s,
                                           const AVCodecParameters& par, const char* formatName);

}  // namespace vorlane::movies
