// "snd " resources as Inside Macintosh: Sound documents them: a format 1 or 2 preamble, a list
// of 8-byte sound commands, and the sound header that a data-offset bufferCmd or soundCmd names,
// followed by its sample data.
#include "movies/sys7/SndResource.h"

#include <optional>

#include "core/ByteOrder.h"
#include "sound/Sound.h"

namespace vorlane::movies::sys7 {
namespace {

constexpr uint16_t kDataOffsetFlag = 0x8000;  // set on a command whose param2 is an offset
constexpr size_t kCommandSize = 8;
constexpr size_t kSynthEntrySize = 6;
// What a resource stored compressed (resource attribute bit 0) begins with, before its
// compressed-resource header; its first two bytes would otherwise read as format 43167.
constexpr uint32_t kCompressedResourceSignature =
    0xA89F6572;  // format 1: data type (u16) and init option (u32)
constexpr size_t kStandardHeaderSize = 22;
constexpr size_t kExtendedHeaderSize = 64;
constexpr size_t kCompressedHeaderSize = 64;
constexpr uint32_t kMaxChannels = 32;

// Big-endian reads that fail instead of reading past the end.
class Bytes {
  public:
    explicit Bytes(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    size_t size() const { return bytes_.size(); }
    bool Has(size_t offset, size_t count) const {
        return bytes::Fits(bytes_.size(), offset, count);
    }
    std::optional<uint16_t> U16(size_t offset) const {
        if (!Has(offset, 2))
            return std::nullopt;
        return bytes::U16(bytes_, offset);
    }
    std::optional<uint32_t> U32(size_t offset) const {
        if (!Has(offset, 4))
            return std::nullopt;
        return bytes::U32(bytes_, offset);
    }
    std::optional<uint8_t> U8(size_t offset) const {
        if (!Has(offset, 1))
            return std::nullopt;
        return bytes_[offset];
    }

  private:
    std::span<const uint8_t> bytes_;
};

OSErr Fail(std::string* why, OSErr err, const std::string& reason) {
    if (why)
        *why = reason;
    return err;
}

// The offset of the sound header: the param2 of the first sampled-sound command.
std::optional<size_t> FindHeader(const Bytes& in, std::string* reason) {
    if (in.U32(0) == kCompressedResourceSignature) {
        *reason = "compressed resource, not supported";
        return std::nullopt;
    }
    auto format = in.U16(0);
    if (!format) {
        *reason = "too short for a \"snd \" resource";
        return std::nullopt;
    }
    size_t commandCountAt = 0;
    if (*format == 1) {
        auto synthCount = in.U16(2);
        if (!synthCount) {
            *reason = "format 1 preamble is truncated";
            return std::nullopt;
        }
        commandCountAt = 4 + size_t(*synthCount) * kSynthEntrySize;
    } else if (*format == 2) {
        commandCountAt = 4;  // after the reference count
    } else {
        *reason = "unknown resource format " + std::to_string(*format);
        return std::nullopt;
    }
    auto commandCount = in.U16(commandCountAt);
    if (!commandCount) {
        *reason = "preamble runs past the resource's end";
        return std::nullopt;
    }
    size_t first = commandCountAt + 2;
    if (!in.Has(first, size_t(*commandCount) * kCommandSize)) {
        *reason = "command list runs past the resource's end";
        return std::nullopt;
    }
    for (size_t i = 0; i < *commandCount; ++i) {
        size_t at = first + i * kCommandSize;
        uint16_t cmd = *in.U16(at);
        uint16_t plain = cmd & ~kDataOffsetFlag;
        if (plain != bufferCmd && plain != soundCmd)
            continue;
        if (!(cmd & kDataOffsetFlag)) {
            *reason = "sound command names a sound header outside the resource";
            return std::nullopt;
        }
        return size_t(*in.U32(at + 4));
    }
    *reason = "no bufferCmd or soundCmd: not a sampled sound";
    return std::nullopt;
}

struct Geometry {
    OSType format;
    uint16_t sampleSize;
    int16_t compressionID;
    uint32_t bytesPerPacket;
    uint32_t framesPerPacket;
};

bool IsPcmSize(uint16_t bits) {
    return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// What a compressed header's compression ID, format and sample size amount to.
std::optional<Geometry> CompressedGeometry(int16_t compressionID, OSType format,
                                           uint16_t sampleSize, uint32_t channels,
                                           std::string* reason) {
    // MACE packs 6 frames into 2 bytes (3:1) or 1 byte (6:1) per channel; it decodes to 8 bits
    // unless the header asks for 16.
    uint16_t maceSize = sampleSize == 16 ? 16 : 8;
    if (compressionID == threeToOne)
        format = kMACE3Compression;
    if (compressionID == sixToOne)
        format = kMACE6Compression;
    if (compressionID != threeToOne && compressionID != sixToOne &&
        compressionID != fixedCompression && compressionID != notCompressed) {
        *reason = "unsupported compression ID " + std::to_string(compressionID);
        return std::nullopt;
    }
    switch (format) {
        case kMACE3Compression:
            return Geometry{format, maceSize, fixedCompression, 2 * channels, 6};
        case kMACE6Compression:
            return Geometry{format, maceSize, fixedCompression, 1 * channels, 6};
        case kIMACompression:
            // 34-byte blocks of 64 frames per channel; always 16 bits decoded, whatever the
            // header's sample size says (some writers put 2 there).
            return Geometry{format, 16, fixedCompression, 34 * channels, 64};
        case kULawCompression:
        case kALawCompression:
            return Geometry{format, 16, fixedCompression, channels, 1};
        case k16BitBigEndianFormat:
        case k16BitLittleEndianFormat:
            if (!IsPcmSize(sampleSize))
                break;
            return Geometry{format, sampleSize, notCompressed, channels * (sampleSize / 8u), 1};
        case k8BitOffsetBinaryFormat:
            if (sampleSize != 8)
                break;
            return Geometry{format, 8, notCompressed, channels, 1};
        default: {
            std::string code;
            for (int shift = 24; shift >= 0; shift -= 8) {
                char c = char(format >> shift);
                code += (c >= 0x20 && c < 0x7F) ? c : '?';
            }
            *reason = "unsupported compression format \"" + code + "\"";
            return std::nullopt;
        }
    }
    *reason = "unsupported sample size " + std::to_string(sampleSize);
    return std::nullopt;
}

}  // namespace

OSErr ParseSndResource(std::span<const uint8_t> bytes, SndSound* out, std::string* why) {
    Bytes in(bytes);
    std::string reason;
    auto header = FindHeader(in, &reason);
    if (!header)
        return Fail(why, badFormat, reason);
    size_t h = *header;
    if (!in.Has(h, kStandardHeaderSize)) {
        return Fail(why, badFormat, "sound header lies past the resource's end");
    }
    if (*in.U32(h) != 0) {
        return Fail(why, badFormat, "sample data is not inside the resource");
    }
    SndSound sound;
    sound.sampleRate = *in.U32(h + 8);
    sound.encode = *in.U8(h + 20);

    // claimed: what the header says it holds, in frames (PCM) or packets (compressed).
    uint64_t claimed = 0;
    size_t dataAt = 0;
    if (sound.encode == stdSH) {
        // Mono 8-bit offset binary; the length field counts bytes, which are frames.
        sound.dataFormat = k8BitOffsetBinaryFormat;
        sound.numChannels = 1;
        sound.sampleSize = 8;
        sound.compressionID = notCompressed;
        sound.bytesPerPacket = 1;
        sound.framesPerPacket = 1;
        claimed = *in.U32(h + 4);
        dataAt = h + kStandardHeaderSize;
    } else if (sound.encode == extSH || sound.encode == cmpSH) {
        size_t headerSize = sound.encode == extSH ? kExtendedHeaderSize : kCompressedHeaderSize;
        if (!in.Has(h, headerSize)) {
            return Fail(why, badFormat, "sound header is truncated");
        }
        uint32_t channels = *in.U32(h + 4);
        if (channels == 0 || channels > kMaxChannels) {
            return Fail(why, badFormat, "unsupported channel count " + std::to_string(channels));
        }
        sound.numChannels = uint16_t(channels);
        claimed = *in.U32(h + 22);
        dataAt = h + headerSize;
        if (sound.encode == extSH) {
            uint16_t bits = *in.U16(h + 48);
            if (bits != 8 && bits != 16) {
                return Fail(why, badFormat, "unsupported sample size " + std::to_string(bits));
            }
            sound.dataFormat = bits == 8 ? k8BitOffsetBinaryFormat : k16BitBigEndianFormat;
            sound.sampleSize = bits;
            sound.compressionID = notCompressed;
            sound.bytesPerPacket = channels * (bits / 8u);
            sound.framesPerPacket = 1;
        } else {
            auto geometry = CompressedGeometry(int16_t(*in.U16(h + 56)), *in.U32(h + 40),
                                               *in.U16(h + 62), channels, &reason);
            if (!geometry)
                return Fail(why, siInvalidCompression, reason);
            sound.dataFormat = geometry->format;
            sound.sampleSize = geometry->sampleSize;
            sound.compressionID = geometry->compressionID;
            sound.bytesPerPacket = geometry->bytesPerPacket;
            sound.framesPerPacket = geometry->framesPerPacket;
        }
    } else {
        return Fail(why, badFormat,
                    "unknown sound header encoding " + std::to_string(sound.encode));
    }
    if (sound.sampleRate < 0x10000) {
        return Fail(why, badFormat, "sample rate below 1 Hz");
    }

    uint64_t present = in.size() - dataAt;  // dataAt <= size: the header was checked to fit
    uint64_t presentPackets = present / sound.bytesPerPacket;
    // A compressed header's frame count is, in the files met so far, a count of packets; read
    // as frames it would claim fewer bytes. Take it as packets when the data holds them all,
    // else as frames, and never more than the whole packets present.
    uint64_t packets = claimed;
    if (sound.framesPerPacket > 1 && packets > presentPackets) {
        packets = (claimed + sound.framesPerPacket - 1) / sound.framesPerPacket;
    }
    if (packets > presentPackets)
        packets = presentPackets;
    if (packets == 0) {
        return Fail(why, badFormat, "sound header holds no sample data");
    }
    // present < 2^32 since spans of resources come from 32-bit resource lengths; checked anyway.
    uint64_t length = packets * sound.bytesPerPacket;
    if (length > UINT32_MAX || dataAt > UINT32_MAX) {
        return Fail(why, badFormat, "sample data too large");
    }
    sound.dataOffset = uint32_t(dataAt);
    sound.dataLength = uint32_t(length);
    *out = sound;
    return noErr;
}

}  // namespace vorlane::movies::sys7
