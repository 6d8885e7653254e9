#include "movies/OggHeaders.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/ByteOrder.h"
#include "formats/Opus.h"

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
constexpr size_t kVorbisIdBytes = 30;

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
    page->granule = int64_t(bytes::Le64(std::span<const uint8_t>(h, kPageHeaderBytes), 6));
    const std::span<const uint8_t> fields(h, kPageHeaderBytes);
    page->serial = bytes::Le32(fields, 14);
    page->sequence = bytes::Le32(fields, 18);
    const uint32_t crc = bytes::Le32(fields, 22);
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
        *value = bytes::Le32(header, at);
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
    if (const std::optional<formats::OpusHead> opus = formats::ParseOpusHead(header)) {
        id->codec = OggCodec::Opus;
        id->channels = opus->channels;
        id->preSkip = opus->preSkip;
        id->rate = formats::kOpusRate;
        // Version 0.x, and channel mapping family 0 (mono or stereo) only.
        return (opus->version & 0xF0) == 0 && opus->mappingFamily == 0 &&
               header.size() == formats::kOpusHeadBytes && id->channels >= 1 && id->channels <= 2;
    }
    if (vorbis && header.size() >= kVorbisIdBytes &&
        std::memcmp(header.data(), "\x01vorbis", 7) == 0) {
        id->codec = OggCodec::Vorbis;
        id->channels = header[11];
        id->rate = bytes::Le32(header, 12);
        const int32_t nominal = int32_t(bytes::Le32(header, 20));
        id->bitRate = nominal > 0 ? nominal : 0;
        const int small = header[28] & 15, large = header[28] >> 4;
        id->smallBlock = 1 << small;
        return bytes::Le32(header, 7) == 0 && id->channels >= 1 && id->channels <= 2 &&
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
    // What a finished link leaves for the stream.
    struct LinkFacts {
        size_t firstPacket = 0;
        std::vector<uint8_t> extradata;
        uint64_t frames = 0;  // the sum of its packets' durations
        uint64_t lead = 0;    // what its decoder yields nothing for, or drops (pre-skip)
        uint64_t endTrim = 0;
        int64_t lastGranule = 0;  // of its last page
    };

    void BeginLink();
    bool FinishLink();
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
    std::vector<LinkFacts> links_;
    size_t linkFirstPacket_ = 0;
    std::vector<uint8_t> extradata_;  // the link's
    bool stop_ = false;               // a link that cannot follow the ones before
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
        if (!links_.empty() &&
            (id.codec != s_.codec || id.channels != s_.channels || id.rate != s_.rate)) {
            // The output goes on in the first link's format: the stream ends before this one.
            s_.cutShort = "the chained stream's link " + std::to_string(links_.size() + 1) +
                          " is " + (id.codec == OggCodec::Opus ? "Opus" : "Vorbis") + " at " +
                          std::to_string(id.rate) + " Hz with " + std::to_string(id.channels) +
                          (id.channels == 1 ? " channel" : " channels") +
                          ", unlike the links before; it and the rest are not played";
            stop_ = true;
            return false;
        }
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
        extradata_ = headers_[0];
        return true;
    }
    std::optional<std::vector<uint8_t>> comment = VendorOnlyComment(headers_[1], !commentCut_);
    if (!comment)
        return false;
    headers_[1] = std::move(*comment);
    if (!vorbis_->TakeHeaders(headers_[0], headers_[1], headers_[2]))
        return false;
    // Xiph lacing: the count less one, the first two sizes in runs of 255, the packets.
    std::vector<uint8_t>& x = extradata_;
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
        // A page of headers. A header packet may span pages (a long comment, a picture): the
        // pages on which none ends carry no granule position. A page inside a long audio packet
        // leaves the counting of durations to libavformat, which counts them from the pages
        // before.
        if (audioPageSeen_ || (page.flags & kLastPage))
            return false;
        if (page.granule == kNoGranule)
            return pendingPieces_ > 0 && headers_.size() < headerCount_;
        previousGranule_ = page.granule;
        return true;
    }
    if (page.granule < 0)
        return false;
    if (page.flags & kLastPage) {
        // All the sound of a file on one page: libavformat counts it its own way. A link of a
        // chained file (others before or after it) plays to its final granule position.
        if (!audioPageSeen_ && links_.empty() && page.pos + page.Size() == size_)
            return false;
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

void OggReader::BeginLink() {
    linkFirstPacket_ = s_.packets.size();
    headers_.clear();
    headerCount_ = 0;
    extradata_.clear();
    pending_.clear();
    pendingPieces_ = 0;
    pageFirstPacket_ = s_.packets.size();
    audioPageSeen_ = false;
    previousGranule_ = 0;
    preSkip_ = 0;
    previousBlock_ = 0;
    endTrim_ = 0;
}

bool OggReader::FinishLink() {
    LinkFacts link;
    link.firstPacket = linkFirstPacket_;
    if (link.firstPacket >= s_.packets.size())
        return false;  // a link of headers alone
    for (size_t i = link.firstPacket; i < s_.packets.size(); ++i)
        link.frames += s_.packets[i].duration;
    // Opus's pre-skip is the decoder's own; a Vorbis stream's first packet only primes its
    // decoder.
    link.lead = s_.codec == OggCodec::Opus ? preSkip_ : s_.packets[link.firstPacket].duration;
    link.endTrim = endTrim_;
    link.lastGranule = previousGranule_;
    link.extradata = std::move(extradata_);
    links_.push_back(std::move(link));
    return true;
}

bool OggReader::Finish() {
    if (links_.empty())
        return false;
    s_.extradata = std::move(links_[0].extradata);
    if (links_.size() == 1) {
        // The trimming as the converter applies it after libavformat's reading.
        const LinkFacts& only = links_[0];
        s_.skipFrames = 0;
        s_.keepFrames = only.endTrim > 0 && only.frames > only.lead ? only.frames - only.lead : 0;
        s_.skipCoversAll = s_.codec == OggCodec::Opus && only.frames <= only.lead;
        return true;
    }
    std::vector<uint64_t> keep;
    for (const LinkFacts& link : links_) {
        if (s_.codec == OggCodec::Opus) {
            // Each link to its final granule position, less the pre-skip that its own decoder
            // drops. A link whose positions start late (cut from a longer stream) has fewer
            // frames than its last position says: it plays what it has.
            const int64_t length = std::min(link.lastGranule, int64_t(link.frames));
            if (length <= int64_t(link.lead))
                return false;
            keep.push_back(uint64_t(length) - link.lead);
        } else {
            // As libavcodec decodes a chained Vorbis stream: each link trimmed as a file of its
            // own would be, and what one decoder makes of each later link's first packet (the
            // packet's duration) before it.
            if (link.frames <= link.lead)
                return false;
            const bool first = &link == &links_[0];
            keep.push_back(link.endTrim == 0 ? 0 : link.frames - (first ? link.lead : 0));
        }
    }
    s_.skipFrames = 0;
    s_.keepFrames = keep[0];
    for (size_t i = 1; i < links_.size(); ++i) {
        OggStream::Link link;
        link.firstPacket = links_[i].firstPacket;
        link.extradata = std::move(links_[i].extradata);
        link.keepFrames = keep[i];
        s_.links.push_back(std::move(link));
    }
    return true;
}

std::optional<OggStream> OggReader::Read() {
    Page page;
    uint64_t pos = 0;
    // One link after another: each from its first page (a new stream) to its last.
    while (links_.empty() || pos < size_) {
        BeginLink();
        uint32_t serial = 0;
        for (uint32_t sequence = 0;; ++sequence) {
            if (!ReadPage(size_, read_, pos, &page) || page.sequence != sequence)
                return std::nullopt;
            // One stream at a time, begun on its first page only.
            if (sequence == 0)
                serial = page.serial;
            if (page.serial != serial || bool(page.flags & kFirstPage) != (sequence == 0))
                return std::nullopt;
            if (!TakePage(page)) {
                if (stop_)
                    break;
                return std::nullopt;
            }
            pos += page.Size();
            if (page.flags & kLastPage)
                break;
        }
        if (stop_)
            break;
        // No packet left open.
        if (pendingPieces_ > 0 || !FinishLink())
            return std::nullopt;
    }
    if (!Finish())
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
