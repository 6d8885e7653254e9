// Reads the compressed-resource header, bounds the expanded length, and hands the stream to
// the decompressor it names.
#include "resources/CompressedResource.h"

#include <new>

#include "core/ByteOrder.h"
#include "resources/DcmpStreams.h"

namespace vorlane::resources {

namespace {

constexpr uint16_t kHeaderLength = 18;

// Taking the result by value keeps what was already filled in, notably dcmp, while clearing bytes
// discards any partial expansion.
Expanded Failed(Expanded e, OSErr error, std::string problem) {
    e.bytes.clear();
    e.error = error;
    e.problem = std::move(problem);
    return e;
}

}  // namespace

// Both the attribute bit and the signature are required. The size test must come before U32, which
// does no bounds check of its own.
bool IsStoredCompressed(UInt8 attributes, std::span<const uint8_t> data) {
    return (attributes & kResCompressed) && data.size() >= 4 &&
           bytes::U32(data, 0) == kCompressedSignature;
}

Expanded Expand(std::span<const uint8_t> stored) {
    Expanded e;
    const std::string damaged = "damaged compressed resource";
    // This size check covers every fixed-offset header read below, up to byte 17.
    if (stored.size() < kCompressedHeaderSize || bytes::U32(stored, 0) != kCompressedSignature)
        return Failed(std::move(e), CantDecompress, damaged);
    const uint16_t headerLength = bytes::U16(stored, 4);
    const uint8_t version = stored[6];
    const uint32_t length = bytes::U32(stored, 8);
    // Some tools leave the header length zero; the header is 18 bytes all the same.
    if (headerLength != kHeaderLength && headerLength != 0)
        return Failed(std::move(e), CantDecompress, damaged);
    if (version != 8 && version != 9) {
        return Failed(std::move(e), CantDecompress,
                      "compressed resource of header version " + std::to_string(version) +
                          ", which is not supported");
    }
    // The ID follows the expanded length directly in version 9, but comes after the buffer sizes
    // in version 8. It is signed, so a stored 0xFFFF becomes -1 and is refused below.
    const SInt16 id = SInt16(bytes::U16(stored, version == 8 ? 14 : 12));
    // Recorded before the ID is judged, so a caller still learns which decompressor an unsupported
    // resource names.
    e.dcmp = id;
    if (id < 0 || id > 2) {
        return Failed(std::move(e), CantDecompress,
                      "compressed with 'dcmp' " + std::to_string(id) + ", which is not supported");
    }
    // ID 2 goes only with version 9, and 0 and 1 only with version 8: ID 0 under version 9
    // compares false with true and fails.
    if ((id == 2) != (version == 9))
        return Failed(std::move(e), CantDecompress, damaged);  // the wrong header for its id
    // Must precede expansion, because Output reserves the claimed length up front.
    if (length > kMaxExpandedBytes) {
        return Failed(std::move(e), CantDecompress,
                      damaged + ": it claims " + std::to_string(length) +
                          " bytes, more than a resource fork may hold");
    }

    const auto stream = stored.subspan(kCompressedHeaderSize);
    bool ok = false;
    try {
        switch (id) {
            case 0:
                ok = dcmp::ExpandDcmp0(stream, length, e.bytes);
                break;
            case 1:
                ok = dcmp::ExpandDcmp1(stream, length, e.bytes);
                break;
            // Only ID 2 gets here, after the range check above.
            default:
                ok = dcmp::ExpandDcmp2(stream, stored.subspan<14, 4>(), length, e.bytes);
                break;
        }
    } catch (const std::bad_alloc&) {
        return Failed(std::move(e), OSErr(memFullErr), "not enough memory to decompress it");
    }
    // A decompressor that fails midway can leave bytes behind; Failed empties them.
    if (!ok)
        return Failed(std::move(e), CantDecompress, damaged);
    return e;
}

}  // namespace vorlane::resources
