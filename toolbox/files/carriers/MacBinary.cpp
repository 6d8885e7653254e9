// MacBinary I, II and III: a 128-byte header (name, Finder information, fork lengths),
// then the data fork and the resource fork, each padded to a multiple of 128 bytes.
//
// II and III are recognised by the CRC-16 of bytes 0-123 stored at 124 (III also carries
// "mBIN" at 102, with no difference that matters here). I has no check value, so it is
// recognised only by its fixed zero bytes (0, 74, 82 and 99-127; 0, 74 and 82 are zero
// in every version), a name of 1 to 63 bytes,
// fork lengths within the format's 8 MiB bound, and forks that end where the file does.
#include "core/ByteOrder.h"
#include "files/carriers/Carriers.h"

namespace vorlane::files::carriers {

namespace {

constexpr size_t kHeader = 128;
constexpr uint32_t kMacBinaryIForkLimit = 0x7FFFFF;

uint64_t Padded(uint64_t n) {
    return (n + 127) / 128 * 128;
}

bool LooksLikeVersionOne(std::span<const uint8_t> h) {
    for (size_t i = 99; i < kHeader; ++i) {
        if (h[i] != 0)
            return false;
    }
    return bytes::U32(h, 83) <= kMacBinaryIForkLimit && bytes::U32(h, 87) <= kMacBinaryIForkLimit;
}

// Whether h (128 bytes) is a MacBinary header; checked says it carries a matching CRC.
bool IsHeader(std::span<const uint8_t> h, bool* checked) {
    if (h[0] != 0 || h[74] != 0 || h[82] != 0 || h[1] < 1 || h[1] > 63)
        return false;
    *checked = Crc16Xmodem(h.first(124)) == bytes::U16(h, 124);
    return *checked || LooksLikeVersionOne(h);
}

std::optional<FInfo> FinderInfoOf(std::span<const uint8_t> h, bool checked) {
    uint8_t info[16] = {};
    std::copy(h.begin() + 65, h.begin() + 73, info);       // type, creator
    info[8] = h[73];                                       // Finder flags, high byte
    info[9] = checked ? h[101] : 0;                        // low byte (II and later)
    std::copy(h.begin() + 75, h.begin() + 81, info + 10);  // location, folder
    return FinderInfoFromBytes(info);
}

}  // namespace

std::optional<FInfo> FinderInfoFromMacBinaryHeader(std::span<const uint8_t> h) {
    bool checked = false;
    if (h.size() != kHeader || !IsHeader(h, &checked))
        return std::nullopt;
    return FinderInfoOf(h, checked);
}

std::optional<Findings> FromMacBinary(const InputFile& file) {
    auto head = file.Head();
    if (head.size() < kHeader)
        return std::nullopt;
    auto h = head.first(kHeader);
    bool checked = false;
    if (!IsHeader(h, &checked))
        return std::nullopt;

    const uint64_t dataLength = bytes::U32(h, 83);
    const uint64_t rsrcLength = bytes::U32(h, 87);
    const uint64_t secondary = checked ? bytes::U16(h, 120) : 0;
    const uint64_t dataAt = kHeader + Padded(secondary);
    const uint64_t rsrcAt = dataAt + Padded(dataLength);
    if (!bytes::Fits(file.Size(), rsrcAt, rsrcLength))
        return std::nullopt;
    // Without a check value, a file that goes on past its padded forks is something else.
    if (!checked && file.Size() > rsrcAt + Padded(rsrcLength))
        return std::nullopt;

    Findings found;
    found.finderInfo = FinderInfoOf(h, checked);
    if (rsrcLength > 0 && rsrcLength <= kMaxForkBytes) {
        if (auto fork = file.Read(rsrcAt, rsrcLength)) {
            found.resourceFork = CheckedFork(std::move(*fork), file.Path());
            if (found.resourceFork)
                found.resourceForkAt = file.FileRange(rsrcAt, rsrcLength);
        }
    }
    ForkSource data;
    data.path = file.Path();
    data.offset = dataAt;
    data.length = dataLength;
    found.dataFork = dataLength ? data : EmptyDataFork();
    return found;
}

}  // namespace vorlane::files::carriers
