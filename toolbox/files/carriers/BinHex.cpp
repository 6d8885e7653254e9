// BinHex 4.0: text in which, between two colons, 6-bit characters from a 64-character
// alphabet (line breaks and spaces ignored) encode the file. Whatever stands before the line
// that opens with the first colon is not part of it: the announcement "(This file must be
// converted with BinHex 4.0)" or another tool's wording of it, mail headers, line ends of any
// kind. The decoded bytes are run-length encoded: 0x90 followed by a count n repeats the byte
// before it to n copies in all; 0x90 0x00 stands for 0x90 itself. The result is a header
// (name, version, type, creator, flags, data and resource fork lengths) and the two forks,
// each of the three parts followed by its CRC-16 (XMODEM). Any mismatch rejects the whole
// file: a partly decoded fork is worse than none.
//
// The text is read in pieces and decoded once, straight into the forks, so memory follows
// what the forks really hold, and that is capped: a resource fork by its format's 16 MiB, a
// data fork (held in memory, unlike the other carriers' data forks) by kMaxDataFork.
#include <algorithm>
#include <array>
#include <string_view>

#include "files/carriers/Carriers.h"
#include "resources/BigEndian.h"

namespace vorlane::files::carriers {

namespace {

// Every tool's announcement starts so; the macutils one goes on "; you knew that already.)".
constexpr std::string_view kAnnouncement = "(This file must be converted";
constexpr std::string_view kAlphabet =
    "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
// Larger text is not decoded at all.
constexpr uint64_t kMaxBinHexFile = 256u << 20;
// A resource fork's offsets are 24-bit; a data fork decoded from mail text is held in memory,
// and 32 MiB (three minutes of CD-quality stereo) is more than any sound sent so ever held.
constexpr uint64_t kMaxResourceFork = 16u << 20;
constexpr uint64_t kMaxDataFork = 32u << 20;
// One run marker and count (two bytes, 2.67 characters) stand for at most 255 bytes, so one
// byte of text stands for at most 3/4 * 255 / 2 < 96 decoded bytes.
constexpr uint64_t kMaxExpansion = 96;
constexpr size_t kPieceBytes = 64 * 1024;

constexpr std::array<int8_t, 256> DecodeTable() {
    std::array<int8_t, 256> t{};
    t.fill(-1);
    for (size_t i = 0; i < kAlphabet.size(); ++i)
        t[uint8_t(kAlphabet[i])] = int8_t(i);
    return t;
}
constexpr auto kDecode = DecodeTable();

bool IsSpace(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsLineStart(std::span<const uint8_t> text, size_t at) {
    return at == 0 || text[at - 1] == '\n' || text[at - 1] == '\r';
}

// The encoded part's first character: just after the colon that opens a line and is followed
// by BinHex characters to the end of that line. With an announcement, the first colon after
// it (older tools did not always start a line with it).
std::optional<size_t> FindStart(std::span<const uint8_t> head, bool* announced) {
    const std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
    const size_t said = text.find(kAnnouncement);
    *announced = said != std::string_view::npos && IsLineStart(head, said);
    if (*announced) {
        const size_t colon = text.find(':', said);
        return colon == std::string_view::npos ? std::nullopt : std::optional(colon + 1);
    }
    for (size_t at = text.find(':'); at != std::string_view::npos; at = text.find(':', at + 1)) {
        if (!IsLineStart(head, at))
            continue;
        size_t end = at + 1;
        while (end < head.size() && kDecode[head[end]] >= 0)
            ++end;
        const bool lineEnds =
            end == head.size() || head[end] == '\r' || head[end] == '\n' || head[end] == ':';
        if (lineEnds && end > at + 1)
            return at + 1;
    }
    return std::nullopt;
}

// The 8-bit bytes the characters stand for, read from the file a piece at a time.
class Characters {
  public:
    Characters(const InputFile& file, uint64_t from) : file_(file), next_(from) {}

    bool Next(uint8_t& out) {
        while (count_ < 8) {
            if (pos_ == piece_.size() && !Refill())
                return false;
            const uint8_t c = piece_[pos_++];
            if (c == ':')
                return false;  // the closing colon
            if (IsSpace(c))
                continue;
            const int8_t v = kDecode[c];
            if (v < 0)
                return false;
            bits_ = (bits_ << 6 | uint32_t(v)) & 0xFFFFFF;
            count_ += 6;
        }
        count_ -= 8;
        out = uint8_t(bits_ >> count_);
        return true;
    }

  private:
    bool Refill() {
        if (next_ >= file_.Size())
            return false;  // no closing colon: the text was cut short
        auto piece = file_.Read(next_, std::min<uint64_t>(kPieceBytes, file_.Size() - next_));
        if (!piece || piece->empty())
            return false;
        next_ += piece->size();
        piece_ = std::move(*piece);
        pos_ = 0;
        return true;
    }

    const InputFile& file_;
    uint64_t next_;
    std::vector<uint8_t> piece_;
    size_t pos_ = 0;
    uint32_t bits_ = 0;
    int count_ = 0;
};

// Undoes the run-length encoding as the bytes are asked for.
class RunLength {
  public:
    explicit RunLength(Characters& in) : in_(in) {}

    bool Next(uint8_t& out) {
        while (pending_ == 0) {
            uint8_t b;
            if (!in_.Next(b))
                return false;
            if (b != 0x90) {
                last_ = out = b;
                haveLast_ = true;
                return true;
            }
            uint8_t n;
            if (!in_.Next(n))
                return false;
            if (n == 0) {
                last_ = out = 0x90;
                haveLast_ = true;
                return true;
            }
            if (!haveLast_)
                return false;   // a run with nothing before it
            pending_ = n - 1u;  // the byte itself was already given once
        }
        --pending_;
        out = last_;
        return true;
    }

    // n more bytes after prefix, then their CRC over prefix and all: nothing when the input
    // ends first or the CRC differs.
    std::optional<std::vector<uint8_t>> Part(uint64_t n, std::vector<uint8_t> prefix = {}) {
        std::vector<uint8_t> part = std::move(prefix);
        part.reserve(part.size() + size_t(n));  // n is within the caps and the text's size
        uint8_t b;
        for (uint64_t i = 0; i < n; ++i) {
            if (!Next(b))
                return std::nullopt;
            part.push_back(b);
        }
        uint8_t hi, lo;
        if (!Next(hi) || !Next(lo))
            return std::nullopt;
        if (Crc16Xmodem(part) != uint16_t(hi << 8 | lo))
            return std::nullopt;
        return part;
    }

  private:
    Characters& in_;
    uint8_t last_ = 0;
    bool haveLast_ = false;
    unsigned pending_ = 0;
};

std::string Mebibytes(uint64_t n) {
    return std::to_string((n + (1u << 20) - 1) >> 20) + " MiB";
}

}  // namespace

std::optional<Findings> FromBinHex(const InputFile& file) {
    bool announced = false;
    const auto start = FindStart(file.Head(), &announced);
    if (!start || file.Size() > kMaxBinHexFile)
        return std::nullopt;

    Characters text(file, *start);
    RunLength stream(text);
    uint8_t nameLength;
    // name, version, type, creator, flags, data fork length, resource fork length
    const auto header = stream.Next(nameLength)
                            ? stream.Part(nameLength + 1u + 4 + 4 + 2 + 4 + 4, {nameLength})
                            : std::nullopt;
    if (!header) {
        // Without an announcement, a line that opens with a colon proves nothing.
        if (announced)
            ReportDamage(file.Path(),
                         "its BinHex text is malformed, cut short or fails its check; read as a "
                         "plain file");
        return std::nullopt;
    }
    const size_t at = 1u + nameLength + 1;  // type, after the name and the version
    const uint64_t dataLength = bytes::U32(*header, at + 10);
    const uint64_t rsrcLength = bytes::U32(*header, at + 14);
    if (dataLength + rsrcLength > file.Size() * kMaxExpansion) {
        ReportDamage(file.Path(), "its BinHex fork lengths cannot be right; read as a plain file");
        return std::nullopt;
    }
    if (dataLength > kMaxDataFork || rsrcLength > kMaxResourceFork) {
        const bool data = dataLength > kMaxDataFork;
        ReportDamage(file.Path(), std::string("its BinHex ") + (data ? "data" : "resource") +
                                      " fork (" + Mebibytes(data ? dataLength : rsrcLength) +
                                      ") is larger than the " +
                                      Mebibytes(data ? kMaxDataFork : kMaxResourceFork) +
                                      " a BinHex fork may hold; read as a plain file");
        return std::nullopt;
    }
    auto data = stream.Part(dataLength);
    auto rsrc = data ? stream.Part(rsrcLength) : std::nullopt;
    if (!rsrc) {
        ReportDamage(file.Path(), "a BinHex fork fails its check; read as a plain file");
        return std::nullopt;
    }

    Findings found;
    uint8_t info[16] = {};
    std::copy(header->begin() + ptrdiff_t(at), header->begin() + ptrdiff_t(at + 10), info);
    found.finderInfo = FinderInfoFromBytes(info);
    found.resourceFork = CheckedFork(std::move(*rsrc), file.Path());
    ForkSource fork;
    fork.bytes = std::make_shared<const std::vector<uint8_t>>(std::move(*data));
    found.dataFork = std::move(fork);
    return found;
}

}  // namespace vorlane::files::carriers
