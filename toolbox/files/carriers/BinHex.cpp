// BinHex 4.0: a text file announcing itself with "(This file must be converted with BinHex
// 4.0)", then, between two colons, 6-bit characters from a 64-character alphabet (line
// breaks and spaces ignored). The decoded bytes are run-length encoded: 0x90 followed by a
// count n repeats the byte before it to n copies in all; 0x90 0x00 stands for 0x90 itself.
// The result is a header (name, version, type, creator, flags, data and resource fork
// lengths) and the two forks, each of the three parts followed by its CRC-16 (XMODEM).
// Any mismatch rejects the whole file: a partly decoded fork is worse than none.
#include <algorithm>
#include <array>
#include <string_view>

#include "files/carriers/Carriers.h"
#include "resources/BigEndian.h"

namespace vorlane::files::carriers {

namespace {

constexpr std::string_view kAnnouncement = "(This file must be converted with BinHex";
constexpr std::string_view kVersion = " 4.0)";
constexpr std::string_view kAlphabet =
    "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
// Larger text is not read into memory at all.
constexpr uint64_t kMaxBinHexFile = 256u << 20;
// One run marker and count (two bytes, 2.67 characters) stand for at most 255 bytes.
constexpr uint64_t kMaxExpansion = 128;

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

// The 6-bit characters from the first ':' after the announcement to the closing ':'.
std::optional<std::vector<uint8_t>> DecodeCharacters(std::span<const uint8_t> text, size_t from) {
    while (from < text.size() && text[from] != ':')
        ++from;
    if (from == text.size())
        return std::nullopt;
    std::vector<uint8_t> out;
    out.reserve((text.size() - from) / 4 * 3);
    uint32_t bits = 0;
    int count = 0;
    for (size_t i = from + 1; i < text.size(); ++i) {
        const uint8_t c = text[i];
        if (c == ':')
            return out;
        if (IsSpace(c))
            continue;
        const int8_t v = kDecode[c];
        if (v < 0)
            return std::nullopt;
        bits = (bits << 6 | uint32_t(v)) & 0xFFFFFF;
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(uint8_t(bits >> count));
        }
    }
    return std::nullopt;  // no closing colon: the text was cut short
}

// Undoes the run-length encoding on demand, so a hostile run cannot inflate memory.
class RunLength {
  public:
    explicit RunLength(std::span<const uint8_t> in) : in_(in) {}

    bool Next(uint8_t& out) {
        while (pending_ == 0) {
            if (at_ >= in_.size())
                return false;
            const uint8_t b = in_[at_++];
            if (b != 0x90) {
                last_ = out = b;
                haveLast_ = true;
                return true;
            }
            if (at_ >= in_.size())
                return false;
            const uint8_t n = in_[at_++];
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
        part.reserve(part.size() + size_t(std::min<uint64_t>(n, 1u << 20)));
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
    std::span<const uint8_t> in_;
    size_t at_ = 0;
    uint8_t last_ = 0;
    bool haveLast_ = false;
    unsigned pending_ = 0;
};

std::optional<size_t> FindAnnouncement(std::span<const uint8_t> head) {
    const std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
    const size_t at = text.find(kAnnouncement);
    if (at == std::string_view::npos)
        return std::nullopt;
    if (text.compare(at + kAnnouncement.size(), kVersion.size(), kVersion) != 0) {
        return std::nullopt;  // an older BinHex, not decoded here
    }
    return at + kAnnouncement.size() + kVersion.size();
}

}  // namespace

std::optional<Findings> FromBinHex(const InputFile& file) {
    const auto start = FindAnnouncement(file.Head());
    if (!start || file.Size() > kMaxBinHexFile)
        return std::nullopt;
    const auto text = file.Read(0, file.Size());
    if (!text)
        return std::nullopt;
    const auto decoded = DecodeCharacters(*text, *start);
    if (!decoded) {
        ReportDamage(file.Path(),
                     "its BinHex text is malformed or cut short; read as a plain file");
        return std::nullopt;
    }

    RunLength stream(*decoded);
    uint8_t nameLength;
    if (!stream.Next(nameLength))
        return std::nullopt;
    // name, version, type, creator, flags, data fork length, resource fork length
    const auto header = stream.Part(nameLength + 1u + 4 + 4 + 2 + 4 + 4, {nameLength});
    if (!header) {
        ReportDamage(file.Path(), "its BinHex header fails its check; read as a plain file");
        return std::nullopt;
    }
    const size_t at = 1u + nameLength + 1;  // type, after the name and the version
    const uint64_t dataLength = bytes::U32(*header, at + 10);
    const uint64_t rsrcLength = bytes::U32(*header, at + 14);
    if (dataLength + rsrcLength > decoded->size() * kMaxExpansion || rsrcLength > kMaxForkBytes) {
        ReportDamage(file.Path(), "its BinHex fork lengths cannot be right; read as a plain file");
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
