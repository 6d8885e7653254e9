#include "movies/OggHeaders.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace vorlane::movies {
namespace {

constexpr size_t kPageHeaderBytes = 27;
constexpr uint8_t kContinued = 0x01;
constexpr uint8_t kFirstPage = 0x02;
constexpr uint8_t kLastPage = 0x04;
constexpr size_t kMostPacketBytes = 1 << 24;  // bounds a packet gathered over pages
// Of the comment header only the start is kept (its vendor string): the tags, and a cover
// picture among them, are passed over without being read into memory, however large.
constexpr size_t kMostCommentBytesKept = 64 * 1024;
constexpr int64_t kNoGranule = -1;  // a page on which no packet ends
constexpr uint32_t kOpusRate = 48000;
constexpr size_t kOpusHeadBytes = 19;
constexpr size_t kVorbisIdBytes = 30;

uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Ogg's CRC: polynomial 0x04C11DB7, most significant bit first, no inversion.
uint32_t PageCrc(const uint8_t* p, size_t n) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t r = i << 24;
            for (int k = 0; k < 8; ++k)
                r = r & 0x80000000u ? (r << 1) ^ 0x04C11DB7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    uint32_t crc = 0;
    for (size_t i = 0; i < n; ++i)
        crc = (crc << 8) ^ table[(crc >> 24) ^ p[i]];
    return crc;
}

struct Page {
    uint64_t pos = 0;
    uint8_t flags = 0;
    int64_t granule = 0;
    uint32_t serial = 0;
    uint32_t sequence = 0;
    size_t segments = 0;
    std::vector<uint8_t> bytes;  // the whole page
    size_t Size() const { return bytes.size(); }
    const uint8_t* Lacing() const { return bytes.data() + kPageHeaderBytes; }
    size_t DataStart() const { return kPageHeaderBytes + segments; }
};

// The page at pos, its checksum checked; false when there is none whole there.
bool ReadPage(uint64_t size, const ReadAt& read, uint64_t pos, Page* page) {
    if (pos > size || size - pos < kPageHeaderBytes)
        return false;
    page->pos = pos;
    page->bytes.resize(kPageHeaderBytes);
    uint8_t* h = page->bytes.data();
    if (!read(pos, h, kPageHeaderBytes) || std::memcmp(h, "OggS", 4) != 0 || h[4] != 0)
        return false;
    page->flags = h[5];
    uint64_t granule = 0;
    for (int i = 7; i >= 0; --i)
        granule = granule << 8 | h[6 + i];
    page->granule = int64_t(granule);
    page->serial = Le32(h + 14);
    page->sequence = Le32(h + 18);
    const uint32_t crc = Le32(h + 22);
    page->segments = h[26];
    uint64_t left = size - pos - kPageHeaderBytes;
    if (left < page->segments)
        return false;
    page->bytes.resize(kPageHeaderBytes + page->segments);
    if (!read(pos + kPageHeaderBytes, page->bytes.data() + kPageHeaderBytes, page->segments))
        return false;
    size_t data = 0;
    for (size_t i = 0; i < page->segments; ++i)
        data += page->Lacing()[i];
    left -= page->segments;
    if (left < data)
        return false;
    const size_t start = page->DataStart();
    page->bytes.resize(start + data);
    if (data > 0 && !read(pos + start, page->bytes.data() + start, data))
        return false;
    std::memset(page->bytes.data() + 22, 0, 4);
    return PageCrc(page->bytes.data(), page->bytes.size()) == crc;
}

// Frames of an Opus packet, from its table-of-contents byte (and the frame count byte of a
// packet of several frames); 0 when the packet is not one.
uint32_t OpusPacketFrames(std::span<const uint8_t> packet) {
    if (packet.empty())
        return 0;
    const unsigned config = packet[0] >> 3;
    uint32_t frameSize = 0;  // at 48 kHz
    if (config < 12) {
        static constexpr uint32_t kSilk[4] = {480, 960, 1920, 2880};  // 10, 20, 40, 60 ms
        frameSize = kSilk[config & 3];
    } else if (config < 16) {
        frameSize = config & 1 ? 960 : 480;  // hybrid: 10 or 20 ms
    } else {
        frameSize = 120u << (config & 3);  // CELT: 2.5 to 20 ms
    }
    uint32_t frames = 1;
    switch (packet[0] & 3) {
        case 0:
            break;
        case 3:
            if (packet.size() < 2)
                return 0;
            frames = packet[1] & 0x3F;
            break;
        default:
            frames = 2;
            break;
    }
    return frameSize * frames;
}

// A Vorbis comment header cut down to its vendor string, with no comments, as libavformat hands
// it to the decoder; nothing when its comments do not lie within it.
std::optional<std::vector<uint8_t>> VendorOnlyComment(const std::vector<uint8_t>& header,
                                                      bool whole) {
    constexpr size_t kMagic = 7;
    size_t at = kMagic;
    auto field = [&](size_t* value) {
        if (header.size() - at < 4)
            return false;
        *value = Le32(header.data() + at);
        at += 4;
        return true;
    };
    size_t vendor = 0, count = 0;
    if (!field(&vendor) || header.size() - at < vendor)
        return std::nullopt;
    at += vendor;
    const size_t cut = at + 4 + 1;  // no comments, then the framing bit
    if (!whole) {
        // Only the start was kept: the comments are not checked, and go.
        std::vector<uint8_t> cutDown(header.begin(), header.begin() + long(at));
        cutDown.insert(cutDown.end(), {0, 0, 0, 0, 1});
        return cutDown;
    }
    if (!field(&count))
        return std::nullopt;
    for (size_t i = 0; i < count; ++i) {
        size_t n = 0;
        if (!field(&n) || header.size() - at < n)
            return std::nullopt;
        at += n;
    }
    if (cut < 16 || cut >= header.size())
        return header;
    std::vector<uint8_t> cutDown(header.begin(), header.begin() + long(cut));
    std::memset(cutDown.data() + cut - 5, 0, 4);
    cutDown[cut - 1] = 1;
    return cutDown;
}

struct Identification {
    OggCodec codec = OggCodec::Opus;
    uint16_t channels = 0;
    uint32_t rate = 0;
    int64_t bitRate = 0;
    uint32_t preSkip = 0;  // Opus
    int smallBlock = 0;    // Vorbis: the short block's size
};

// A stream's first packet, of a kind this reader takes.
bool Identify(std::span<const uint8_t> header, bool vorbis, Identification* id) {
    if (header.size() >= kOpusHeadBytes && std::memcmp(header.data(), "OpusHead", 8) == 0) {
        id->codec = OggCodec::Opus;
        id->channels = header[9];
        id->preSkip = uint32_t(header[10] | header[11] << 8);
        id->rate = kOpusRate;
        // Version 0.x, and channel mapping family 0 (mono or stereo) only.
        return (header[8] & 0xF0) == 0 && header[18] == 0 && header.size() == kOpusHeadBytes &&
               id->channels >= 1 && id->channels <= 2;
    }
    if (vorbis && header.size() >= kVorbisIdBytes &&
        std::memcmp(header.data(), "\x01vorbis", 7) == 0) {
        id->codec = OggCodec::Vorbis;
        id->channels = header[11];
        id->rate = Le32(header.data() + 12);
        const int32_t nominal = int32_t(Le32(header.data() + 20));
        id->bitRate = nominal > 0 ? nominal : 0;
        const int small = header[28] & 15, large = header[28] >> 4;
        id->smallBlock = 1 << small;
        return Le32(header.data() + 7) == 0 && id->channels >= 1 && id->channels <= 2 &&
               id->rate > 0 && id->rate <= 0x7FFFFFFF && small >= 6 && large <= 13 &&
               large >= small && (header[29] & 1);
    }
    return false;
}

class OggReader {
  public:
    OggReader(uint64_t size, const ReadAt& read, VorbisBlockSizes* vorbis)
        : size_(size), read_(read), vorbis_(vorbis) {}
    std::optional<OggStream> Read();

  private:
    bool TakePage(const Page& page);
    bool TakePacket(bool lastOnPage);
    bool TakeHeader(std::vector<uint8_t> header, bool lastOnPage);
    bool TakeAudio(std::span<const uint8_t> packet);
    bool EndPage(const Page& page);
    bool Finish();

    const uint64_t size_;
    const ReadAt& read_;
    VorbisBlockSizes* vorbis_;
    OggStream s_;
    std::vector<std::vector<uint8_t>> headers_;
    size_t headerCount_ = 0;        // 3 for Vorbis, 2 for Opus; 0 before the first packet
    std::vector<uint8_t> pending_;  // a packet begun and not yet ended
    uint64_t pendingWhere_ = 0;
    int pendingPieces_ = 0;
    size_t pageFirstPacket_ = 0;  // the first audio packet that ends on the current page
    bool audioPageSeen_ = false;
    int64_t previousGranule_ = 0;
    uint32_t preSkip_ = 0;
    int previousBlock_ = 0;  // Vorbis: the block size of the packet before
    uint64_t endTrim_ = 0;
    bool commentCut_ = false;  // only the start of the comment header was kept
};

bool OggReader::TakeHeader(std::vector<uint8_t> header, bool lastOnPage) {
    const size_t index = headers_.size();
    if (index == 0) {
        Identification id;
        if (!Identify(header, vorbis_ != nullptr, &id))
            return false;
        s_.codec = id.codec;
        s_.channels = id.channels;
        s_.rate = id.rate;
        s_.bitRate = id.bitRate;
        headerCount_ = id.codec == OggCodec::Opus ? 2 : 3;
        preSkip_ = id.preSkip;
        previousBlock_ = id.smallBlock;
        // The identification header stands alone on the first page.
        if (!lastOnPage)
            return false;
    } else if (s_.codec == OggCodec::Opus) {
        if (header.size() < 8 || std::memcmp(header.data(), "OpusTags", 8) != 0)
            return false;
    } else {
        const char* magic = index == 1 ? "\x03vorbis" : "\x05vorbis";
        if (header.size() < 7 || std::memcmp(header.data(), magic, 7) != 0)
            return false;
    }
    headers_.push_back(std::move(header));
    if (headers_.size() < headerCount_)
        return true;
    // The sound begins on a page of its own.
    if (!lastOnPage)
        return false;
    if (s_.codec == OggCodec::Opus) {
        s_.extradata = headers_[0];
        return true;
    }
    std::optional<std::vector<uint8_t>> comment = VendorOnlyComment(headers_[1], !commentCut_);
    if (!comment)
        return false;
    headers_[1] = std::move(*comment);
    if (!vorbis_->TakeHeaders(headers_[0], headers_[1], headers_[2]))
        return false;
    // Xiph lacing: the count less one, the first two sizes in runs of 255, the packets.
    std::vector<uint8_t>& x = s_.extradata;
    x.push_back(2);
    for (size_t i = 0; i < 2; ++i) {
        size_t n = headers_[i].size();
        for (; n >= 255; n -= 255)
            x.push_back(255);
        x.push_back(uint8_t(n));
    }
    for (const auto& h : headers_)
        x.insert(x.end(), h.begin(), h.end());
    return true;
}

bool OggReader::TakeAudio(std::span<const uint8_t> packet) {
    uint32_t frames = 0;
    if (s_.codec == OggCodec::Opus) {
        frames = OpusPacketFrames(packet);
    } else {
        const int block = vorbis_->BlockSize(packet);
        if (block <= 0)
            return false;
        // A packet completes the overlap of its block with the one before.
        frames = uint32_t(previousBlock_ + block) / 4;
        previousBlock_ = block;
    }
    if (frames == 0)
        return false;
    OggPacket p;
    p.size = uint32_t(packet.size());
    p.duration = frames;
    if (pendingPieces_ == 1) {
        p.where = pendingWhere_;
    } else {
        p.where = s_.arena.size();
        p.inArena = true;
        s_.arena.insert(s_.arena.end(), packet.begin(), packet.end());
    }
    s_.packets.push_back(p);
    return true;
}

bool OggReader::TakePacket(bool lastOnPage) {
    std::vector<uint8_t> packet;
    packet.swap(pending_);
    bool ok;
    if (headerCount_ == 0 || headers_.size() < headerCount_) {
        ok = TakeHeader(std::move(packet), lastOnPage);
    } else {
        ok = !packet.empty() && TakeAudio(packet);
        packet.clear();
        pending_.swap(packet);  // keeps the storage for the next packet
    }
    pendingPieces_ = 0;
    return ok;
}

bool OggReader::EndPage(const Page& page) {
    const bool ends = pageFirstPacket_ < s_.packets.size();
    if (!ends) {
        // A page of headers. One inside a long packet leaves the counting of durations to
        // libavformat, which counts them from the pages before.
        // A page inside a long header (the comment header with a cover picture) ends no packet
        // and carries no position: the headers go on.
        if (!audioPageSeen_ && page.granule == kNoGranule && pendingPieces_ > 0 &&
            headers_.size() < headerCount_ && !(page.flags & kLastPage))
            return true;
        if (audioPageSeen_ || page.granule == kNoGranule || (page.flags & kLastPage))
            return false;
        previousGranule_ = page.granule;
        return true;
    }
    if (page.granule < 0)
        return false;
    if (page.flags & kLastPage) {
        if (!audioPageSeen_)
            return false;  // all the sound on one page: libavformat counts it its own way
        OggPacket& last = s_.packets.back();
        if (s_.codec == OggCodec::Vorbis) {
            // The last packet lasts to the final granule position.
            int64_t before = 0;
            for (size_t i = pageFirstPacket_; i + 1 < s_.packets.size(); ++i)
                before += s_.packets[i].duration;
            // Granule positions are any 64-bit values a file holds: the differences are checked.
            int64_t lasts = 0;
            if (__builtin_sub_overflow(page.granule, previousGranule_, &lasts) ||
                __builtin_sub_overflow(lasts, before, &lasts) || lasts <= 0 || lasts > INT32_MAX)
                return false;
            if (int64_t(last.duration) > lasts)
                endTrim_ = uint64_t(last.duration - lasts);
            last.duration = uint32_t(lasts);
        } else {
            // What reaches past the final granule position is padding.
            int64_t end = previousGranule_;
            for (size_t i = pageFirstPacket_; i < s_.packets.size(); ++i) {
                OggPacket& p = s_.packets[i];
                int64_t over = 0;
                if (__builtin_add_overflow(end, int64_t(p.duration), &end) ||
                    __builtin_sub_overflow(end, page.granule, &over))
                    return false;
                if (over > 0 && &p != &last)
                    return false;
                if (over > 0) {
                    const uint32_t trim = uint32_t(std::min<int64_t>(over, p.duration));
                    p.duration = trim < p.duration ? p.duration - trim : 1;
                    endTrim_ = trim;
                }
            }
        }
    }
    audioPageSeen_ = true;
    previousGranule_ = page.granule;
    pageFirstPacket_ = s_.packets.size();
    return true;
}

bool OggReader::TakePage(const Page& page) {
    if (bool(page.flags & kContinued) != (pendingPieces_ > 0))
        return false;
    const uint8_t* lacing = page.Lacing();
    size_t at = page.DataStart();
    for (size_t i = 0; i < page.segments; ++i) {
        const size_t n = lacing[i];
        if (pendingPieces_ == 0 || (n > 0 && pendingWhere_ + pending_.size() != page.pos + at)) {
            if (pendingPieces_ == 0)
                pendingWhere_ = page.pos + at;
            ++pendingPieces_;
        }
        const bool comment = headerCount_ > 0 && headers_.size() == 1;
        const size_t keep = comment
                                ? std::min(n, kMostCommentBytesKept -
                                                  std::min(kMostCommentBytesKept, pending_.size()))
                                : n;
        if (keep < n)
            commentCut_ = true;
        if (pending_.size() + keep > kMostPacketBytes)
            return false;
        pending_.insert(pending_.end(), page.bytes.begin() + long(at),
                        page.bytes.begin() + long(at + keep));
        at += n;
        if (n < 255 && !TakePacket(i + 1 == page.segments))
            return false;
    }
    return EndPage(page);
}

bool OggReader::Finish() {
    if (s_.packets.empty())
        return false;
    uint64_t total = 0;
    for (const OggPacket& p : s_.packets)
        total += p.duration;
    // The trimming as the converter applies it after libavformat's reading: Opus's pre-skip
    // is the decoder's own; a Vorbis stream's first packet only primes its decoder.
    const uint64_t lead = s_.codec == OggCodec::Opus ? preSkip_ : s_.packets[0].duration;
    s_.skipFrames = 0;
    s_.keepFrames = endTrim_ > 0 && total > lead ? total - lead : 0;
    return true;
}

std::optional<OggStream> OggReader::Read() {
    Page page;
    uint64_t pos = 0;
    uint32_t serial = 0;
    for (uint32_t sequence = 0;; ++sequence) {
        if (!ReadPage(size_, read_, pos, &page) || page.sequence != sequence)
            return std::nullopt;
        // One stream, begun on the first page only.
        if (sequence == 0)
            serial = page.serial;
        if (page.serial != serial || bool(page.flags & kFirstPage) != (sequence == 0) ||
            !TakePage(page))
            return std::nullopt;
        pos += page.Size();
        if (page.flags & kLastPage)
            break;
    }
    // Nothing after the stream's last page, and no packet left open.
    if (pos != size_ || pendingPieces_ > 0 || !Finish())
        return std::nullopt;
    return std::move(s_);
}

}  // namespace

std::optional<OggStream> ReadOggStream(uint64_t size, const ReadAt& read,
                                       VorbisBlockSizes* vorbis) {
    return OggReader(size, read, vorbis).Read();
}

bool BeginsOggStream(uint64_t size, const ReadAt& read) {
    Page page;
    Identification id;
    return ReadPage(size, read, 0, &page) && (page.flags & kFirstPage) && page.segments == 1 &&
           page.Lacing()[0] < 255 &&
           Identify({page.bytes.data() + page.DataStart(), page.Lacing()[0]}, true, &id);
}

}  // namespace vorlane::movies
