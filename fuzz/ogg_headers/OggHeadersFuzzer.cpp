// Ogg pages: whatever the bytes, the reader either declines or gives a stream whose every packet
// lies inside the file or its gathered bytes and lasts a while, with the trimming inside it, and
// whose links (a chained file) follow one another inside it.
#include "movies/OggHeaders.h"

#include "../common/ExactBytes.h"

namespace {

// Block sizes from a packet's first bits, as a setup header could declare them.
class AnyBlockSizes final : public vorlane::movies::VorbisBlockSizes {
  public:
    bool TakeHeaders(std::span<const uint8_t>, std::span<const uint8_t>,
                     std::span<const uint8_t>) override {
        return true;
    }
    int BlockSize(std::span<const uint8_t> packet) override {
        if (packet.empty() || (packet[0] & 1))
            return 0;
        return packet[0] & 2 ? 2048 : 256;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const vorlane::fuzz::ExactBytes bytes(data, size);
    vorlane::movies::BeginsOggStream(bytes.size(), bytes.Reader());
    AnyBlockSizes vorbis;
    auto s = vorlane::movies::ReadOggStream(bytes.size(), bytes.Reader(), &vorbis);
    if (!s)
        return 0;
    uint64_t total = 0;
    for (const auto& p : s->packets) {
        const uint64_t room = p.inArena ? s->arena.size() : size;
        if (p.size == 0 || p.where > room || p.size > room - p.where || p.duration == 0)
            __builtin_trap();
        total += p.duration;
    }
    if (s->packets.empty() || s->extradata.empty() || s->rate == 0 || s->channels < 1 ||
        s->channels > 2 || s->keepFrames > total)
        __builtin_trap();
    // The links of a chained stream: each begins after the one before, inside the stream, with
    // a header of its own.
    size_t before = 0;
    for (const auto& link : s->links) {
        if (link.firstPacket <= before || link.firstPacket >= s->packets.size() ||
            link.extradata.empty() || link.keepFrames > total)
            __builtin_trap();
        before = link.firstPacket;
    }
    return 0;
}
