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
#include <cstring>
#include <string_view>

#include "core/ByteOrder.h"
#include "files/carriers/Carriers.h"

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

// The 8-bit bytes the characters stand for, decoded from the file a piece of text at a time.
// The text ends at the closing colon, at a character outside the alphabet (which the CRCs
// then reject) or at the end of the file (cut short).
class Characters {
  public:
    Characters(const InputFile& file, uint64_t from) : file_(file), next_(from) {}

    bool Next(uint8_t& out) {
        if (at_ == bytes_.size() && !DecodePiece())
            return false;
        out = bytes_[at_++];
        return true;
    }
    // The bytes decoded and not yet taken (empty when the next piece must be decoded).
    std::span<const uint8_t> Available() const { return std::span(bytes_).subspan(at_); }
    void Skip(size_t n) { at_ += n; }

    // Decodes the next piece of text; false when the text has ended.
    bool DecodePiece() {
        bytes_.clear();
        at_ = 0;
        while (bytes_.empty()) {
            if (ended_ || next_ >= file_.Size())
                return false;
            const size_t length = size_t(std::min<uint64_t>(kPieceBytes, file_.Size() - next_));
            if (!file_.ReadInto(next_, std::span(piece_.data(), length)))
                return false;
            next_ += length;
            bytes_.resize(length / 4 * 3 + 3);
            uint8_t* out = bytes_.data();
            const uint8_t* c = piece_.data();
            const uint8_t* const end = c + length;
            while (c < end) {
                // Four characters at a group's start make three bytes at once (lines of 64
                // characters keep the groups aligned).
                if (count_ == 0 && end - c >= 4) {
                    const int8_t a = kDecode[c[0]], b = kDecode[c[1]], d = kDecode[c[2]],
                                 e = kDecode[c[3]];
                    if ((a | b | d | e) >= 0) {
                        const uint32_t group =
                            uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(d) << 6 | uint32_t(e);
                        out[0] = uint8_t(group >> 16);
                        out[1] = uint8_t(group >> 8);
                        out[2] = uint8_t(group);
                        out += 3;
                        c += 4;
                        continue;
                    }
                }
                const int8_t v = kDecode[*c++];
                if (v < 0) {
                    if (IsSpace(c[-1]))
                        continue;
                    ended_ = true;  // the closing colon, or a character outside the alphabet
                    break;
                }
                bits_ = (bits_ << 6 | uint32_t(v)) & 0xFFFFFF;
                count_ += 6;
                if (count_ >= 8) {
                    count_ -= 8;
                    *out++ = uint8_t(bits_ >> count_);
                }
            }
            bytes_.resize(size_t(out - bytes_.data()));
        }
        return true;
    }

    const InputFile& file_;
    uint64_t next_;
    std::vector<uint8_t> piece_ = std::vector<uint8_t>(kPieceBytes);
    std::vector<uint8_t> bytes_;
    size_t at_ = 0;
    uint32_t bits_ = 0;
    int count_ = 0;
    bool ended_ = false;
};

// Undoes the run-length encoding as the bytes are asked for.
class RunLength {
  public:
    explicit RunLength(Characters& in) : in_(in) {}

    // Appends decoded bytes to out until it holds size bytes; false when the input ends first.
    bool Take(std::vector<uint8_t>& out, uint64_t size) {
        while (out.size() < size) {
            if (pending_ > 0) {
                const uint64_t take = std::min<uint64_t>(pending_, size - out.size());
                out.insert(out.end(), size_t(take), last_);
                pending_ -= unsigned(take);
                continue;
            }
            const auto available = in_.Available();
            if (available.empty()) {
                if (!in_.DecodePiece())
                    return false;
                continue;
            }
            // Bytes up to the next run marker are themselves: copied at once.
            const size_t want = size_t(std::min<uint64_t>(available.size(), size - out.size()));
            const auto* marker =
                static_cast<const uint8_t*>(std::memchr(available.data(), 0x90, want));
            const size_t plain = marker ? size_t(marker - available.data()) : want;
            if (plain > 0) {
                out.insert(out.end(), available.begin(), available.begin() + ptrdiff_t(plain));
                last_ = available[plain - 1];
                haveLast_ = true;
                in_.Skip(plain);
                continue;
            }
            in_.Skip(1);  // the marker
            uint8_t n;
            if (!in_.Next(n))
                return false;
            if (n == 0) {
                out.push_back(last_ = 0x90);
                haveLast_ = true;
                continue;
            }
            if (!haveLast_)
                return false;   // a run with nothing before it
            pending_ = n - 1u;  // the byte itself was already given once
        }
        return true;
    }

    // n more bytes after part's, then their CRC over part and all: nothing when the input
    // ends first or the CRC differs.
    std::optional<std::vector<uint8_t>> Part(uint64_t n, std::vector<uint8_t> part = {}) {
        const uint64_t end = part.size() + n;
        part.reserve(size_t(end + 2));  // n is within the caps and the text's size
        if (!Take(part, end + 2))
            return std::nullopt;
        const uint16_t stored = bytes::U16(part, size_t(end));
        part.resize(size_t(end));
        if (Crc16Xmodem(part) != stored)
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
    std::vector<uint8_t> nameLength;
    // name, version, type, creator, flags, data fork length, resource fork length
    const auto header = stream.Take(nameLength, 1)
                            ? stream.Part(nameLength[0] + 1u + 4 + 4 + 2 + 4 + 4, nameLength)
                            : std::nullopt;
    if (!header) {
        // Without an announcement, a line that opens with a colon proves nothing.
        if (announced)
            ReportDamage(file.Path(),
                         "its BinHex text is malformed, cut short or fails its check; read as a "
                         "plain file");
        return std::nullopt;
    }
    const size_t at = 1u + (*header)[0] + 1;  // type, after the name and the version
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
