/*
 * Cuts a raw MP3 or FLAC stream into frames, each with its position, byte length and duration.
 * Both scanners read through BlockBytes, a window of one block over the caller's read function.
 * The MP3 scanner takes a frame's end from the length its header gives; the FLAC scanner has to
 * search for the next header and check the CRC-16 before it. Between frames a scan can be saved as
 * a ScanPoint and taken up again with Resume. The functions that split a whole range run a scanner
 * to its end, while FlacFramesByStreamInfo only counts frames, from the first header and the tail.
 */
#include "movies/SplitFrames.h"

#include <algorithm>
#include <cstring>

#include "core/ByteOrder.h"
#include "formats/Flac.h"
#include "formats/MpegAudio.h"

namespace vorlane::movies {

namespace {
constexpr size_t kBlock = 256 * 1024;
}  // namespace

// The block starts at pos itself, not at a multiple of kBlock, so after success pos is sure to be
// in it. A failed read empties the block, and an empty block holds no position, so the next access
// reads again.
bool BlockBytes::Fill(uint64_t pos) {
    if (pos >= end_)
        return false;
    const size_t n = size_t(std::min<uint64_t>(kBlock, end_ - pos));
    block_.resize(n);
    if (!read_(pos, block_.data(), n)) {
        block_.clear();
        return false;
    }
    blockStart_ = pos;
    return true;
}

bool BlockBytes::At(uint64_t pos, uint8_t* b) {
    if (pos < blockStart_ || pos - blockStart_ >= block_.size()) {
        if (!Fill(pos))
            return false;
    }
    *b = block_[size_t(pos - blockStart_)];
    return true;
}

bool BlockBytes::Copy(uint64_t pos, uint8_t* dst, size_t n) {
    // Compared by subtraction because pos + n could wrap. A range past the end is refused before
    // dst is touched, but a read that fails later leaves dst partly written.
    if (pos > end_ || n > end_ - pos)
        return false;
    while (n > 0) {
        if (pos < blockStart_ || pos - blockStart_ >= block_.size()) {
            if (!Fill(pos))
                return false;
        }
        const size_t at = size_t(pos - blockStart_);
        const size_t piece = std::min(n, block_.size() - at);
        std::memcpy(dst, block_.data() + at, piece);
        dst += piece;
        pos += piece;
        n -= piece;
    }
    return true;
}

namespace {

// A byte that cannot be read counts as not zero; an empty range counts as all zeros.
bool AllZero(BlockBytes& bytes, uint64_t from, uint64_t to) {
    for (uint64_t p = from; p < to; ++p) {
        uint8_t b = 0;
        if (!bytes.At(p, &b) || b != 0)
            return false;
    }
    return true;
}

// Whether the run after the last whole frame is a tag or zeros, no sound.
bool TagOrZeros(BlockBytes& bytes, uint64_t from, uint64_t to) {
    // Only the start of the run is looked at for a tag, and only if the run is long enough to hold
    // one: 128 bytes for ID3v1, 32 for an APE header. Zeros followed by a tag are therefore
    // neither, and the run is kept as a frame.
    const uint64_t n = to - from;
    uint8_t head[8] = {};
    if (!bytes.Copy(from, head, size_t(std::min<uint64_t>(n, sizeof head))))
        return false;
    if (n >= 128 && std::memcmp(head, "TAG", 3) == 0)
        return true;
    if (n >= 32 && std::memcmp(head, "APETAGEX", 8) == 0)
        return true;
    return AllZero(bytes, from, to);
}

}  // namespace

namespace {

class Mp3Scanner : public FrameScanner {
  public:
    Mp3Scanner(const ReadAt& read, uint64_t first, uint64_t end) : bytes_(read, end) {
        point_.pos = first;
    }
    Step Next(SplitFrame* frame) override;
    ScanPoint Point() const override { return point_; }
    // The point carries all that Next keeps from frame to frame, header count and last header
    // included, so a resumed scan gives the same durations as an unbroken one.
    void Resume(const ScanPoint& point) override {
        point_ = point;
        done_ = false;
    }

  private:
    BlockBytes bytes_;
    ScanPoint point_;
    bool done_ = false;
};

// A frame's duration is trusted once a header has been found right after the frame before it
// and shares its kind; after a run of other bytes, or a change of kind, only from the third
// header on (the third of a new layer).
FrameScanner::Step Mp3Scanner::Next(SplitFrame* frame) {
    const uint64_t end = bytes_.end();
    uint64_t pos = point_.pos;
    if (done_ || pos >= end)
        return Step::End;
    // The frame begins here, not at its header: stray bytes before the header become part of the
    // frame, so that frames follow each other without gaps.
    const uint64_t start = pos;
    uint32_t state = 0;
    uint64_t scanned = 0;
    uint64_t frameEnd = 0;
    while (pos < end && frameEnd == 0) {
        uint8_t b = 0;
        if (!bytes_.At(pos, &b))
            return Step::Failed;
        // Holds the latest four bytes, so a header is recognised at whatever byte it starts.
        state = state << 8 | b;
        ++pos;
        ++scanned;
        const std::optional<formats::MpegAudioHeader> f = formats::ParseMpegAudioHeader(state);
        if (!f) {
            // The first four bytes cannot show a miss, as a header needs them all. A miss after
            // that sets the count to -2, and the next three headers bring it to -1, 0 and 1, the
            // first value above the usual threshold of 0.
            if (scanned > 4)
                point_.headerCount = -2;
            continue;
        }
        const int threshold = point_.layer != 0 && point_.layer != f->layer ? 1 : 0;
        // Here the changed header itself raises the count from -3 to -2. Until the count passes
        // the threshold, frames go out with the duration trusted before, or the initial one if
        // there was none.
        if (point_.lastHeader && (state & formats::kMpegAudioStreamMask) !=
                                     (point_.lastHeader & formats::kMpegAudioStreamMask))
            point_.headerCount = -3;
        point_.lastHeader = state;
        ++point_.headerCount;
        if (point_.headerCount > threshold) {
            point_.duration = f->duration;
            point_.layer = f->layer;
        }
        // pos is already past the four header bytes: a header at 1000 with a length of 417 leaves
        // pos at 1004 and ends the frame at 1417. A header that gives no usable length ends
        // nothing, and the search goes on to the next one.
        if (f->bytes > 4)
            frameEnd = pos + (f->bytes - 4);
    }
    // A frame that stops exactly at the end is whole; the next call then returns End because pos
    // has reached it.
    const bool last = frameEnd == 0 || frameEnd > end;
    if ((last ? end : frameEnd) - start > UINT32_MAX)
        return Step::Failed;  // no frame is that long
    if (last) {
        // The bytes after the last whole frame.
        done_ = true;
        point_.pos = end;
        if (TagOrZeros(bytes_, start, end))
            return Step::End;
        *frame = {start, uint32_t(end - start), point_.duration};
        return Step::Frame;
    }
    *frame = {start, uint32_t(frameEnd - start), point_.duration};
    point_.pos = frameEnd;
    return Step::Frame;
}

// Every frame of a scan; nothing when it fails.
std::optional<std::vector<SplitFrame>> AllFrames(FrameScanner& scanner) {
    std::vector<SplitFrame> frames;
    for (;;) {
        SplitFrame f;
        switch (scanner.Next(&f)) {
            case FrameScanner::Step::Frame:
                frames.push_back(f);
                break;
            case FrameScanner::Step::End:
                return frames;
            case FrameScanner::Step::Failed:
                return std::nullopt;
        }
    }
}

}  // namespace

std::unique_ptr<FrameScanner> Mp3FrameScanner(const ReadAt& read, uint64_t first, uint64_t end) {
    return std::make_unique<Mp3Scanner>(read, first, end);
}

std::optional<std::vector<SplitFrame>> SplitMp3Frames(const ReadAt& read, uint64_t first,
                                                      uint64_t end) {
    Mp3Scanner scanner(read, first, end);
    return AllFrames(scanner);
}

namespace {

struct FlacFacts {
    uint32_t maxBlock = 0;
    uint32_t minFrame = 0;  // 0: not known
    uint32_t maxFrame = 0;  // 0: not known
    uint32_t rate = 0;
    uint32_t channels = 0;
    uint32_t bits = 0;
};

// streamInfo must be known to parse, since the result is used without a test.
FlacFacts FactsOf(const std::array<uint8_t, 34>& streamInfo) {
    const formats::FlacStreamInfo si = *formats::ParseFlacStreamInfo(streamInfo);
    return {si.maxBlock, si.minFrame, si.maxFrame, si.rate, si.channels, uint32_t(si.bits)};
}

// The check FLAC puts after each frame header: polynomial 0x07, high bit first, starting from 0.
uint8_t Crc8(const uint8_t* p, size_t n) {
    uint8_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b)
            crc = uint8_t(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

// Entry i is the remainder of byte i under polynomial 0x8005, high bit first, so that a CRC-16
// advances by a byte with one lookup. t[1], for instance, is 0x8005.
struct Crc16Table {
    uint16_t t[256];
    constexpr Crc16Table() : t() {
        for (int i = 0; i < 256; ++i) {
            uint16_t c = uint16_t(i << 8);
            for (int b = 0; b < 8; ++b)
                c = uint16_t(c & 0x8000 ? (c << 1) ^ 0x8005 : c << 1);
            t[i] = c;
        }
    }
};
constexpr Crc16Table kCrc16;

struct FlacFrameHeader {
    bool variable = false;  // numbered by sample, not by frame
    // The frame's index, or the index of its first sample when variable is set.
    uint64_t number = 0;
    uint32_t blockSize = 0;
};

// The frame header at h (n bytes readable there), valid in full and agreeing with STREAMINFO, or
// nothing.
std::optional<FlacFrameHeader> ParseFlacFrameHeader(const uint8_t* h, size_t n,
                                                    const FlacFacts& facts) {
    // Six bytes is the least a header takes: four of sync and codes, one of number and one of CRC.
    // The mask leaves out the low bit of the second byte, which tells how frames are numbered.
    if (n < 6 || h[0] != 0xFF || (h[1] & 0xFE) != 0xF8)
        return std::nullopt;
    const uint32_t sizeCode = h[2] >> 4, rateCode = h[2] & 15;
    const uint32_t channelCode = h[3] >> 4, bitsCode = (h[3] >> 1) & 7;
    if (sizeCode == 0 || rateCode == 15 || channelCode > 10 || bitsCode == 3 || bitsCode == 7 ||
        (h[3] & 1))
        return std::nullopt;
    static constexpr uint32_t kBits[8] = {0, 8, 12, 0, 16, 20, 24, 0};
    static constexpr uint32_t kRates[12] = {0,     88200, 176400, 192000, 8000,  16000,
                                            22050, 24000, 32000,  44100,  48000, 96000};
    // Channel codes 0 to 7 mean 1 to 8 separate channels; 8 to 10 are ways to code a stereo pair,
    // hence 2. A bits code of 0 refers to STREAMINFO, so there is nothing to compare.
    if ((channelCode < 8 ? channelCode + 1 : 2) != facts.channels ||
        (bitsCode && kBits[bitsCode] != facts.bits))
        return std::nullopt;
    FlacFrameHeader f;
    f.variable = h[1] & 1;
    // The number, UTF-8 coded: up to 6 bytes for a frame number, 7 for a sample number.
    size_t at = 4;
    const uint8_t lead = h[at++];
    if (lead < 0x80) {
        f.number = lead;
    } else {
        // The leading ones of the first byte give the length of the number. 0xC4 0x80 has two, so
        // one more byte follows: 4 from the lead, shifted by 6, makes 256. A single one marks a
        // continuation byte, which cannot lead.
        size_t ones = 0;
        while (ones < 8 && (lead & (0x80 >> ones)))
            ++ones;
        const size_t more = ones - 1;
        if (ones < 2 || ones == 8 || more > (f.variable ? 6u : 5u))
            return std::nullopt;
        f.number = lead & (0x7F >> ones);
        for (size_t i = 0; i < more; ++i) {
            if (at >= n || (h[at] & 0xC0) != 0x80)
                return std::nullopt;
            f.number = f.number << 6 | (h[at++] & 0x3F);
        }
    }
    if (sizeCode == 1)
        f.blockSize = 192;
    else if (sizeCode <= 5)
        f.blockSize = 576u << (sizeCode - 2);
    else if (sizeCode >= 8)
        f.blockSize = 256u << (sizeCode - 8);
    else {
        // Codes 6 and 7 put the block size, less one, after the number in one or two bytes: a byte
        // of 0xFF means 256. These bytes come before those of the rate, so the two steps cannot
        // change places.
        const size_t width = sizeCode == 6 ? 1 : 2;
        if (!bytes::Fits(n, at, width))
            return std::nullopt;
        f.blockSize = (width == 1 ? h[at] : bytes::U16({h, n}, at)) + 1u;
        at += width;
    }
    uint32_t rate = rateCode == 0 ? facts.rate : rateCode < 12 ? kRates[rateCode] : 0;
    if (rateCode >= 12) {
        const size_t width = rateCode == 12 ? 1 : 2;
        if (!bytes::Fits(n, at, width))
            return std::nullopt;
        const uint32_t v = width == 1 ? h[at] : bytes::U16({h, n}, at);
        // Code 12 counts in kHz, 13 in Hz and 14 in tens of Hz: 4410 under code 14 is 44,100.
        rate = rateCode == 12 ? v * 1000 : rateCode == 13 ? v : v * 10;
        at += width;
    }
    if (rate != facts.rate || (facts.maxBlock && f.blockSize > facts.maxBlock))
        return std::nullopt;
    // All optional fields are behind, so at stands on the CRC-8, which covers every header byte
    // before it.
    if (at >= n || Crc8(h, at) != h[at])
        return std::nullopt;
    return f;
}

// The longest frame header: sync and codes, a 7-byte number, a 2-byte block size and rate, CRC.
constexpr size_t kFlacHeaderMost = 16;

// pos must not lie past the end, or the subtraction would wrap. A failed read gives nothing, just
// as an invalid header does.
std::optional<FlacFrameHeader> FlacFrameHeaderAt(BlockBytes& bytes, uint64_t pos,
                                                 const FlacFacts& facts) {
    uint8_t h[kFlacHeaderMost];
    const size_t n = size_t(std::min<uint64_t>(kFlacHeaderMost, bytes.end() - pos));
    if (!bytes.Copy(pos, h, n))
        return std::nullopt;
    return ParseFlacFrameHeader(h, n, facts);
}

// Whether the header that follows `prev` continues its numbering.
bool FollowsOn(const FlacFrameHeader& prev, const FlacFrameHeader& next) {
    if (next.variable != prev.variable)
        return false;
    // In a variable stream, a frame numbered 8192 with 4096 samples must be followed by 12288; in
    // a fixed one, frame 2 by frame 3.
    return next.number == prev.number + (prev.variable ? prev.blockSize : 1);
}

class FlacScanner : public FrameScanner {
  public:
    FlacScanner(const ReadAt& read, uint64_t first, uint64_t end,
                const std::array<uint8_t, 34>& streamInfo, bool strict)
        : bytes_(read, end), facts_(FactsOf(streamInfo)), strict_(strict) {
        // A frame is at least its header and CRC-16; STREAMINFO may say more.
        shortest_ = std::max<uint64_t>(facts_.minFrame, 8);
        longest_ = facts_.maxFrame ? facts_.maxFrame : UINT32_MAX;
        // Past this a damaged frame is cut at the next header that follows on: more than any
        // frame holds, verbatim samples and headers included.
        damagedLongest_ = facts_.maxFrame ? facts_.maxFrame
                                          : uint64_t(facts_.maxBlock ? facts_.maxBlock : 65536) *
                                                    facts_.channels * ((facts_.bits + 7) / 8 + 1) +
                                                4096;
        Resume({first});
    }
    Step Next(SplitFrame* frame) override;
    ScanPoint Point() const override { return {start_}; }
    // The position is enough to go on from because the header there is parsed anew. Where none can
    // be read, header_ stays empty and Next fails.
    void Resume(const ScanPoint& point) override {
        start_ = point.pos;
        header_.reset();
        if (start_ < bytes_.end())
            header_ = FlacFrameHeaderAt(bytes_, start_, facts_);
        done_ = false;
    }

  private:
    BlockBytes bytes_;
    FlacFacts facts_;
    bool strict_;
    uint64_t shortest_ = 0, longest_ = 0, damagedLongest_ = 0;
    uint64_t start_ = 0;
    std::optional<FlacFrameHeader> header_;  // of the frame at start_
    bool done_ = false;
};

// Walks on byte by byte with a running CRC-16. A frame ends in its own CRC-16, so the running
// value is 0 right after it, and a header found there that follows on starts the next frame. When
// not strict, the first header that follows on despite a wrong CRC is kept as the place to cut a
// damaged frame.
FrameScanner::Step FlacScanner::Next(SplitFrame* frame) {
    // Must come before the test of header_, which is empty after the last frame too.
    if (done_)
        return Step::End;
    if (!header_)
        return Step::Failed;
    const uint64_t end = bytes_.end();
    const uint64_t start = start_;
    uint16_t crc = 0;  // of [start, q)
    std::optional<FlacFrameHeader> next;
    std::optional<FlacFrameHeader> candidate;  // the first that follows on, CRC aside
    uint64_t candidateAt = 0;
    uint64_t q = start;
    for (; q < end; ++q) {
        uint8_t b = 0;
        if (!bytes_.At(q, &b))
            return Step::Failed;
        const uint64_t length = q - start;
        // Without a candidate there is nowhere to cut, so the search goes on, if need be to the
        // end of the stream.
        if (!strict_ && candidate && length > damagedLongest_)
            break;
        // The next frame can begin only where this one's CRC-16 checks.
        if (b == 0xFF && length >= shortest_ && length <= longest_ &&
            (crc == 0 || (!strict_ && !candidate))) {
            // A CRC of 0 also turns up by chance, about once in 65,536 bytes, so the header must
            // be valid and continue the numbering as well.
            std::optional<FlacFrameHeader> h = FlacFrameHeaderAt(bytes_, q, facts_);
            if (h && FollowsOn(*header_, *h)) {
                if (crc == 0) {
                    next = h;
                    break;
                }
                candidate = h;
                candidateAt = q;
            }
        }
        // Updated after the tests above, which need the CRC of the bytes before q, without b.
        crc = uint16_t(crc << 8) ^ kCrc16.t[(crc >> 8) ^ b];
    }
    // No end with a matching CRC was found, so q goes back to the candidate, and later calls scan
    // the bytes after it again.
    if (!next && candidate) {
        next = candidate;
        q = candidateAt;
        crc = 0;
    }
    if (q - start > UINT32_MAX)
        return Step::Failed;
    if (!next) {
        // The last frame runs to the end, where its CRC-16 must check.
        if (crc != 0 && strict_)
            return Step::Failed;
        // When not strict, a cut-off or damaged last frame is still handed out, with whatever
        // bytes trail it.
        done_ = true;
    }
    *frame = {start, uint32_t(q - start), header_->blockSize};
    // header_ and start_ have to move together, as header_ supplies the next frame's block size
    // and numbering.
    header_ = next;
    start_ = q;
    return Step::Frame;
}

}  // namespace

std::unique_ptr<FrameScanner> FlacFrameScanner(const ReadAt& read, uint64_t first, uint64_t end,
                                               const std::array<uint8_t, 34>& streamInfo,
                                               bool strict) {
    return std::make_unique<FlacScanner>(read, first, end, streamInfo, strict);
}

std::optional<std::vector<SplitFrame>> SplitFlacFrames(const ReadAt& read, uint64_t first,
                                                       uint64_t end,
                                                       const std::array<uint8_t, 34>& streamInfo) {
    // An empty range gives nothing here, while SplitMp3Frames gives an empty list for one.
    if (first >= end)
        return std::nullopt;
    // Strict, so one damaged frame makes the whole result nothing.
    FlacScanner scanner(read, first, end, streamInfo, true);
    return AllFrames(scanner);
}

// Counts the frames of a fixed-block stream without reading its middle. Numbers start at 0, so the
// total and the block size foretell the last frame: 10,000 samples in blocks of 4096 end with
// frame 2 of 1808 samples, and the count is 3. Finding that very frame at the tail confirms it.
// Nothing means only that this short way does not apply.
std::optional<uint64_t> FlacFramesByStreamInfo(const ReadAt& read, uint64_t first, uint64_t end,
                                               const std::array<uint8_t, 34>& streamInfo,
                                               uint64_t totalFrames) {
    const FlacFacts facts = FactsOf(streamInfo);
    // A total of 0 means unknown in STREAMINFO, and would wrap in the subtraction below.
    if (totalFrames == 0 || first >= end)
        return std::nullopt;
    BlockBytes bytes(read, end);
    const std::optional<FlacFrameHeader> head = FlacFrameHeaderAt(bytes, first, facts);
    if (!head || head->variable || head->number != 0 || head->blockSize == 0)
        return std::nullopt;
    const uint64_t block = head->blockSize;
    // Taking one off first keeps an exact multiple right: 8192 samples in blocks of 4096 end with
    // frame 1, a full block, not with an empty frame 2.
    const uint64_t lastNumber = (totalFrames - 1) / block;
    const uint64_t lastBlock = totalFrames - lastNumber * block;
    // The last frame and the zeros kept after it: within STREAMINFO's largest frame when it
    // gives one, else within what the largest block could take.
    const uint64_t most = (facts.maxFrame ? facts.maxFrame
                                          : uint64_t(std::max<uint32_t>(facts.maxBlock, 4096)) *
                                                    facts.channels * ((facts.bits + 7) / 8 + 1) +
                                                4096) +
                          16 * 1024;
    const uint64_t from = end - std::min(end - first, most);
    std::vector<uint8_t> tail(size_t(end - from));
    if (!read(from, tail.data(), tail.size()))
        return std::nullopt;
    // The CRC-16 of [p, end) for every p, from the end backwards, is not a running sum; check
    // each header found from the last one back instead, the nearest first.
    for (size_t p = tail.size(); p-- > 0;) {
        if (tail[p] != 0xFF || p + 1 >= tail.size() || (tail[p + 1] & 0xFE) != 0xF8)
            continue;
        const std::optional<FlacFrameHeader> h = ParseFlacFrameHeader(
            tail.data() + p, std::min(kFlacHeaderMost, tail.size() - p), facts);
        if (!h || h->variable || h->number != lastNumber || h->blockSize != lastBlock)
            continue;
        // Runs to the end of the tail, zeros after the frame included: once the CRC is 0, further
        // zero bytes leave it at 0.
        uint16_t crc = 0;
        for (size_t i = p; i < tail.size(); ++i)
            crc = uint16_t(crc << 8) ^ kCrc16.t[(crc >> 8) ^ tail[i]];
        if (crc == 0)
            return lastNumber + 1;
    }
    return std::nullopt;
}

}  // namespace vorlane::movies
