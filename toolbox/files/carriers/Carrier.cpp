// Shared pieces of the carriers: reading the input file, Finder information, fork checks.
#include "files/carriers/Carrier.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <utility>

#include "core/ByteOrder.h"
#include "diagnostics/Diagnostics.h"
#include "resources/ResourceFork.h"

namespace vorlane::files::carriers {

std::optional<std::vector<uint8_t>> MemorySource::Read(uint64_t offset, uint64_t length) const {
    // The check must come before the narrowing casts and subspan, which does no bounds checking of
    // its own.
    if (!bytes::Fits(bytes_.size(), offset, length))
        return std::nullopt;
    auto part = bytes_.subspan(size_t(offset), size_t(length));
    // The result is a copy, so it stays valid after the viewed memory is gone.
    return std::vector<uint8_t>(part.begin(), part.end());
}

InputFile::InputFile(std::string path) : path_(std::move(path)) {
    // FromMemory passes an empty path to stop here, with nothing opened, and then fills the fields
    // itself.
    if (path_.empty())
        return;
    file_ = ReadOnlyFile::Open(path_);
    if (!file_.IsOpen())
        return;
    size_ = file_.Size();
    // size_ has to be set by now, because Read checks ranges against it. If this read fails, head_
    // stays empty while the file still counts as open.
    if (auto head = Read(0, std::min<uint64_t>(size_, kHeadBytes)))
        head_ = std::move(*head);
}

InputFile InputFile::FromMemory(std::vector<uint8_t> contents, std::string name) {
    InputFile file("");
    file.path_ = std::move(name);
    file.size_ = contents.size();
    file.memory_ = std::move(contents);
    // Read takes its bytes from memory_ once that is set, so the contents must be in place before
    // the head is taken.
    if (auto head = file.Read(0, std::min<uint64_t>(file.size_, kHeadBytes))) {
        file.head_ = std::move(*head);
    }
    return file;
}

uid_t InputFile::Owner() const {
    return file_.IsOpen() ? file_.Status().st_uid : geteuid();
}

std::optional<std::vector<uint8_t>> InputFile::Read(uint64_t offset, uint64_t length) const {
    if (memory_)
        return MemorySource(*memory_).Read(offset, length);
    // Checking against the size first also keeps a bogus length from a damaged header from causing
    // a huge allocation below.
    if (!file_.IsOpen() || !bytes::Fits(size_, offset, length))
        return std::nullopt;
    std::vector<uint8_t> out(static_cast<size_t>(length));
    if (!file_.ReadAt(offset, out.data(), out.size()))
        return std::nullopt;  // an error, or the file shrank under us
    return out;
}

bool InputFile::ReadInto(uint64_t offset, std::span<uint8_t> dst) const {
    if (!bytes::Fits(size_, offset, dst.size()))
        return false;
    if (memory_) {
        // copy_n checks nothing, so this relies on the range check above; size_ equals the size of
        // memory_ here.
        std::copy_n(memory_->begin() + ptrdiff_t(offset), dst.size(), dst.begin());
        return true;
    }
    return file_.ReadAt(offset, dst.data(), dst.size());
}

std::optional<FInfo> FinderInfoFromBytes(std::span<const uint8_t> b) {
    if (b.size() < 16)
        return std::nullopt;
    FInfo info{};
    info.fdType = bytes::U32(b, 0);
    info.fdCreator = bytes::U32(b, 4);
    info.fdFlags = bytes::U16(b, 8);
    // The vertical coordinate is stored before the horizontal one. Both are signed: 0xFFFF becomes
    // -1.
    info.fdLocation.v = SInt16(bytes::U16(b, 10));
    info.fdLocation.h = SInt16(bytes::U16(b, 12));
    info.fdFldr = SInt16(bytes::U16(b, 14));
    // One non-zero code is enough to keep the record; with both zero, the flags and location are
    // dropped too.
    if (info.fdType == 0 && info.fdCreator == 0)
        return std::nullopt;
    return info;
}

std::optional<std::vector<uint8_t>> CheckedFork(std::vector<uint8_t> bytes,
                                                const std::string& where) {
    if (bytes.empty())
        return std::nullopt;
    if (resources::ResourceFork::Check(bytes) != noErr) {
        ReportDamage(where, "its resource fork is damaged and is ignored");
        return std::nullopt;
    }
    return bytes;
}

ForkSource EmptyDataFork() {
    ForkSource fork;
    fork.bytes = std::make_shared<const std::vector<uint8_t>>();
    return fork;
}

void ReportDamage(const std::string& path, const std::string& what) {
    diag::FileNoteOnce(path, what);
}

namespace {

// Slicing by eight: kCrcTables[k][v] is the CRC of the byte v followed by k zero bytes, so
// that eight bytes cost eight independent look-ups instead of a chain of eight.
using CrcTables = std::array<std::array<uint16_t, 256>, 8>;

constexpr CrcTables MakeCrcTables() {
    CrcTables t{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        // The byte starts in the high half because bits leave from the top. For byte 1, seven
        // shifts turn 0x0100 into 0x8000, and the eighth drops that bit and leaves 0x1021.
        uint16_t crc = uint16_t(byte << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? uint16_t(crc << 1 ^ 0x1021) : uint16_t(crc << 1);
        t[0][byte] = crc;
    }
    for (size_t k = 1; k < t.size(); ++k) {
        for (unsigned byte = 0; byte < 256; ++byte) {
            const uint16_t before = t[k - 1][byte];
            // Appends one zero byte to the previous table's CRC. For byte 1, 0x1021 gives 0x2100 ^
            // t[0][0x10], that is 0x2100 ^ 0x1231 = 0x3331.
            t[k][byte] = uint16_t(before << 8 ^ t[0][before >> 8]);
        }
    }
    return t;
}
constexpr CrcTables kCrcTables = MakeCrcTables();

}  // namespace

uint16_t Crc16Xmodem(std::span<const uint8_t> bytes, uint16_t crc) {
    const auto& t = kCrcTables;
    const uint8_t* p = bytes.data();
    size_t n = bytes.size();
    // The register is folded into the first two bytes of each group of eight.
    for (; n >= 8; p += 8, n -= 8) {
        // The first byte has seven more after it in the group, hence t[7], and the last has none,
        // hence t[0].
        crc = uint16_t(t[7][p[0] ^ (crc >> 8)] ^ t[6][p[1] ^ (crc & 0xFF)] ^ t[5][p[2]] ^
                       t[4][p[3]] ^ t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]]);
    }
    // Handles the last one to seven bytes singly. Empty input returns crc unchanged, so a long
    // input can be summed in pieces by passing each result on.
    for (; n > 0; ++p, --n)
        crc = uint16_t(crc << 8 ^ t[0][(crc >> 8 ^ *p) & 0xFF]);
    return crc;
}

}  // namespace vorlane::files::carriers
