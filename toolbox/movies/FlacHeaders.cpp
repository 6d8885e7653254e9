/*
 * Walks the chain of metadata blocks at the head of a FLAC file to collect the stream's parameters
 * and find the first audio frame. Each block's four-byte head gives its type and length, which
 * lead to the next head until one is flagged last. Only STREAMINFO and comment bodies are read;
 * other blocks are stepped over by length. Whatever breaks the expected layout gives nullopt,
 * which leaves the file to another reader.
 */
#include "movies/FlacHeaders.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/ByteOrder.h"
#include "formats/Flac.h"

namespace vorlane::movies {
namespace {

constexpr int kMaxBlocks = 1024;  // bounds the walk over damaged metadata
constexpr int kStreamInfo = 0;
constexpr int kVorbisComment = 4;
// In bytes, not entries: a comment block over 1,048,576 bytes makes the reader decline the file.
constexpr uint32_t kMaxComments = 1 << 20;

// The speaker positions FLAC gives each channel count (as WAVE channel masks).
constexpr uint64_t kChannelMasks[9] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};

// A comment that sets the channel mask is libavformat's to read.
bool NamesAChannelMask(const std::vector<uint8_t>& comments) {
    static constexpr std::string_view kTag = "WAVEFORMATEXTENSIBLE_CHANNEL_MASK";
    // Only the file's byte is uppercased, so kTag must stay in capitals.
    auto same = [](uint8_t a, char b) { return std::toupper(a) == b; };
    return std::search(comments.begin(), comments.end(), kTag.begin(), kTag.end(), same) !=
           comments.end();
}

}  // namespace

std::optional<FlacHeader> ReadFlacHeader(uint64_t size, const ReadAt& read) {
    uint8_t magic[4];
    if (size < 4 + 4 + formats::kFlacStreamInfoBytes || !read(0, magic, 4) ||
        std::memcmp(magic, "fLaC", 4) != 0)
        return std::nullopt;
    FlacHeader h;
    uint64_t pos = 4;
    bool last = false;
    for (int n = 0; n < kMaxBlocks && !last; ++n) {
        uint8_t head[4];
        if (pos + 4 > size || !read(pos, head, 4))
            return std::nullopt;
        // A first byte of 0x84 means the last block, of type 4.
        last = (head[0] & 0x80) != 0;
        const int type = head[0] & 0x7F;
        const uint32_t length = bytes::U24(head, 1);
        const uint64_t body = pos + 4;
        if (body + length > size)
            return std::nullopt;
        if (n == 0) {
            // STREAMINFO comes first, always, and has one size.
            if (type != kStreamInfo || length != formats::kFlacStreamInfoBytes ||
                !read(body, h.streamInfo.data(), 34))
                return std::nullopt;
            const formats::FlacStreamInfo info = *formats::ParseFlacStreamInfo(h.streamInfo);
            h.rate = info.rate;
            h.channels = info.channels;
            h.bits = info.bits;
            h.totalFrames = info.totalFrames;
        } else if (type == kStreamInfo) {
            return std::nullopt;  // a second one: not a stream this reader vouches for
        } else if (type == kVorbisComment) {
            if (length > kMaxComments)
                return std::nullopt;
            std::vector<uint8_t> comments(length);
            if (length > 0 && (!read(body, comments.data(), length) || NamesAChannelMask(comments)))
                return std::nullopt;
        }
        // With the 34-byte STREAMINFO block at 4, body is 8 and pos becomes 42.
        pos = body + length;
    }
    // Reaching kMaxBlocks without a last block ends here, as does metadata that fills the file and
    // leaves no frame.
    if (!last || pos >= size || h.rate == 0 || h.bits < 4)
        return std::nullopt;
    h.firstFrame = pos;
    h.channelMask = kChannelMasks[h.channels];
    return h;
}

}  // namespace vorlane::movies
