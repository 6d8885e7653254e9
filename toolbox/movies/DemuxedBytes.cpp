/*
 * Serves byte ranges of one stream's joined packet payloads by demuxing the fork again with a
 * cursor that moves forward only. Copy takes the lock, and CopyFromPackets checks the range,
 * restarts the demuxer if needed and steps through packets until the range is filled. The open
 * demuxer, the packet held and its offset together form the cursor that calls share, so they
 * change only under the lock.
 */
#include "movies/DemuxedBytes.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstring>

namespace vorlane::movies {
namespace {
constexpr int64_t kInfoProbeBytes = 1 << 20;
}  // namespace

// Both limits must be on the context before the call, which reads them from there.
void FindStreamInfo(AVFormatContext* fmt) {
    fmt->probesize = kInfoProbeBytes;
    fmt->max_analyze_duration = AV_TIME_BASE;
    avformat_find_stream_info(fmt, nullptr);
}

DemuxedBytes::DemuxedBytes(std::shared_ptr<ForkReader> fork, std::string name, int stream,
                           bool findInfo, uint64_t total)
    : fork_(std::move(fork)),
      name_(std::move(name)),
      stream_(stream),
      findInfo_(findInfo),
      total_(total) {}

DemuxedBytes::~DemuxedBytes() = default;

bool DemuxedBytes::Restart() {
    std::string why;
    demuxer_ = Demuxer::Open(fork_, name_, &why);
    packet_.clear();
    packetStart_ = 0;
    if (!demuxer_)
        return false;
    AVFormatContext* fmt = demuxer_->context();
    // Comes before the index check because libavformat may add streams while it reads ahead.
    if (findInfo_)
        FindStreamInfo(fmt);
    if (stream_ < 0 || unsigned(stream_) >= fmt->nb_streams) {
        // Without a demuxer the next read starts over and cannot go on with a missing stream.
        demuxer_.reset();
        return false;
    }
    return true;
}

// The stream's next packet with bytes, as the movie's scan counted them.
bool DemuxedBytes::NextPacket() {
    struct PacketFree {
        void operator()(AVPacket* p) const { av_packet_free(&p); }
    };
    std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
    if (!pkt)
        return false;
    // Moves past the packet held before dropping it: after packets of 100 and 50 bytes, the third
    // starts at 150. At the end of the stream this leaves an empty packet at the end offset, so a
    // later read behind it restarts.
    packetStart_ += packet_.size();
    packet_.clear();
    while (av_read_frame(demuxer_->context(), pkt.get()) >= 0) {
        if (pkt->stream_index == stream_ && pkt->size > 0) {
            packet_.assign(pkt->data, pkt->data + pkt->size);
            av_packet_unref(pkt.get());
            return true;
        }
        av_packet_unref(pkt.get());
    }
    return false;
}

bool DemuxedBytes::Copy(uint64_t where, uint64_t n, uint8_t* dst) {
    std::lock_guard guard(lock_);
    try {
        return CopyFromPackets(where, n, dst);
    } catch (...) {
        // A packet may have been passed over: the next read starts over.
        demuxer_.reset();
        throw;
    }
}

bool DemuxedBytes::CopyFromPackets(uint64_t where, uint64_t n, uint8_t* dst) {
    // Subtracting keeps the test right where where + n would overflow.
    if (where > total_ || n > total_ - where)
        return false;
    // Reading goes forward; a read behind the packet held starts over from the file's start.
    if (!demuxer_ || where < packetStart_) {
        if (!Restart())
            return false;
    }
    while (n > 0) {
        // Loops because the next packet may still end before where. With packets of 100 and 50
        // bytes, 40 bytes at 90 are 10 from the first and 30 from the second.
        if (where >= packetStart_ + packet_.size()) {
            if (!NextPacket())
                return false;
            continue;
        }
        const uint64_t skip = where - packetStart_;
        const uint64_t piece = std::min<uint64_t>(n, packet_.size() - skip);
        std::memcpy(dst, packet_.data() + skip, size_t(piece));
        dst += piece;
        where += piece;
        n -= piece;
    }
    return true;
}

}  // namespace vorlane::movies
