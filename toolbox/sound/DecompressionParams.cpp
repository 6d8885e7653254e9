/*
 * Turns DecompressionParams into the atom list of a "wave" extension and back. Encoding builds
 * each variable-length body first, so that its size is known when the atom's header is written.
 * Decoding walks the list with one Reader and gives each payload a Reader of its own, so a bad
 * length inside an atom cannot reach into the next one. The fields carry no tags: a change to
 * their order or width has to be made in the encoder and the decoder alike.
 */
#include "sound/DecompressionParams.h"

#include "core/ByteOrder.h"

namespace vorlane::sound {
namespace {

// A bounds-checked big-endian reader: every read past the end fails the whole parse.
class Reader {
  public:
    explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    bool ok() const { return ok_; }
    size_t left() const { return bytes_.size() - pos_; }
    // Once a read has failed, later ones give 0 or an empty span and move nothing, so a caller can
    // read a run of fields and test ok() once at the end.
    uint64_t Read(size_t n) {
        if (!ok_ || left() < n) {
            ok_ = false;
            return 0;
        }
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i)
            v = (v << 8) | bytes_[pos_++];
        return v;
    }
    // The span points into the reader's bytes, so callers copy what they keep. Comparing n with
    // left() avoids a sum that could overflow for a huge n.
    std::span<const uint8_t> Take(size_t n) {
        if (!ok_ || left() < n) {
            ok_ = false;
            return {};
        }
        auto s = bytes_.subspan(pos_, n);
        pos_ += n;
        return s;
    }

  private:
    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
    bool ok_ = true;
};

constexpr size_t kMaxCodecName = 64;

bool ReadCodecParams(std::span<const uint8_t> payload, DecompressionParams& p) {
    Reader r(payload);
    size_t nameLength = r.Read(1);
    if (nameLength > kMaxCodecName)
        return false;
    auto name = r.Take(nameLength);
    p.codecName.assign(name.begin(), name.end());
    p.sampleRate = uint32_t(r.Read(4));
    p.channels = uint16_t(r.Read(2));
    p.channelMask = r.Read(8);
    // The encoder writes signed fields as their unsigned bit pattern; narrowing restores the sign,
    // so FF FF FF FF comes back as -1.
    p.bitsPerCodedSample = int32_t(r.Read(4));
    p.bitsPerRawSample = int32_t(r.Read(4));
    p.blockAlign = int32_t(r.Read(4));
    p.frameSize = int32_t(r.Read(4));
    p.bitRate = int64_t(r.Read(8));
    p.skipFrames = uint32_t(r.Read(4));
    p.keepFrames = r.Read(8);
    size_t extraLength = r.Read(4);
    auto extra = r.Take(extraLength);
    p.extradata.assign(extra.begin(), extra.end());
    return r.ok();
}

// The later links: their count, then each link's first packet, trimming and extradata; each
// later than the one before.
bool ReadLinks(std::span<const uint8_t> payload, DecompressionParams& p) {
    Reader r(payload);
    const size_t count = size_t(r.Read(4));
    // A count within the limit can still exceed what the payload holds: each link takes at least
    // 24 bytes, and the loop fails at the first one that runs short.
    if (!r.ok() || count > kMostLinks)
        return false;
    p.links.clear();
    for (size_t i = 0; i < count; ++i) {
        DecompressionParams::Link link;
        link.firstPacket = r.Read(8);
        link.skipFrames = uint32_t(r.Read(4));
        link.keepFrames = r.Read(8);
        auto extra = r.Take(size_t(r.Read(4)));
        // Strictly rising: a link at packet 100 after another at 100 is refused. The first link
        // has nothing to be compared with.
        if (!r.ok() || (!p.links.empty() && link.firstPacket <= p.links.back().firstPacket))
            return false;
        link.extradata.assign(extra.begin(), extra.end());
        p.links.push_back(std::move(link));
    }
    return r.ok();
}

}  // namespace

std::vector<uint8_t> EncodeDecompressionParams(const DecompressionParams& p) {
    std::vector<uint8_t> out;
    bytes::AppendU32(out, 12);
    bytes::AppendU32(out, kFormatAtomType);
    bytes::AppendU32(out, p.format);

    std::vector<uint8_t> body;
    // Cut to the length ReadCodecParams accepts, which also fits the single length byte.
    std::string name = p.codecName.substr(0, kMaxCodecName);
    body.push_back(uint8_t(name.size()));
    body.insert(body.end(), name.begin(), name.end());
    bytes::AppendU32(body, p.sampleRate);
    bytes::AppendU16(body, p.channels);
    bytes::AppendU64(body, p.channelMask);
    bytes::AppendU32(body, uint32_t(p.bitsPerCodedSample));
    bytes::AppendU32(body, uint32_t(p.bitsPerRawSample));
    bytes::AppendU32(body, uint32_t(p.blockAlign));
    bytes::AppendU32(body, uint32_t(p.frameSize));
    bytes::AppendU64(body, uint64_t(p.bitRate));
    bytes::AppendU32(body, p.skipFrames);
    bytes::AppendU64(body, p.keepFrames);
    bytes::AppendU32(body, uint32_t(p.extradata.size()));
    body.insert(body.end(), p.extradata.begin(), p.extradata.end());

    // The size counts the atom's own 8-byte header. The fixed fields take 55 bytes, so the name
    // "aac" with 2 bytes of extradata gives a body of 60 and a size of 68.
    bytes::AppendU32(out, uint32_t(8 + body.size()));
    bytes::AppendU32(out, kCodecParamsAtomType);
    out.insert(out.end(), body.begin(), body.end());

    if (!p.links.empty()) {
        std::vector<uint8_t> links;
        bytes::AppendU32(links, uint32_t(p.links.size()));
        for (const DecompressionParams::Link& link : p.links) {
            bytes::AppendU64(links, link.firstPacket);
            bytes::AppendU32(links, link.skipFrames);
            bytes::AppendU64(links, link.keepFrames);
            bytes::AppendU32(links, uint32_t(link.extradata.size()));
            links.insert(links.end(), link.extradata.begin(), link.extradata.end());
        }
        bytes::AppendU32(out, uint32_t(8 + links.size()));
        bytes::AppendU32(out, kLinksAtomType);
        out.insert(out.end(), links.begin(), links.end());
    }

    bytes::AppendU32(out, 8);
    bytes::AppendU32(out, 0);
    return out;
}

std::optional<DecompressionParams> DecodeDecompressionParams(std::span<const uint8_t> bytes) {
    DecompressionParams p;
    bool haveFormat = false, haveParams = false;
    Reader r(bytes);
    while (r.ok() && r.left() >= 8) {
        uint32_t size = uint32_t(r.Read(4));
        uint32_t type = uint32_t(r.Read(4));
        // Testing for less than 8 first keeps size - 8 from wrapping round. left() no longer
        // includes the header here, so a size of 12 needs 4 more bytes.
        if (size < 8 || size - 8 > r.left())
            return std::nullopt;
        auto payload = r.Take(size - 8);
        if (type == 0)
            break;  // terminator
        // A format atom with a payload under 4 bytes is passed over like an unknown one, and
        // haveFormat stays as it was.
        if (type == kFormatAtomType && payload.size() >= 4) {
            p.format = bytes::U32(payload, 0);
            haveFormat = true;
        } else if (type == kCodecParamsAtomType) {
            if (!ReadCodecParams(payload, p))
                return std::nullopt;
            haveParams = true;
        } else if (type == kLinksAtomType) {
            if (!ReadLinks(payload, p))
                return std::nullopt;
        }
    }
    if (!r.ok() || !haveFormat || !haveParams)
        return std::nullopt;
    return p;
}

}  // namespace vorlane::sound
