// Resources stored compressed (from System 7 on): attribute bit 0 set, and the data starting
// with an 18-byte header, then the compressed stream. The header: signature 0xA89F6572,
// header length (18), header version (8 or 9), attributes (1), the expanded length; then for
// version 8 two buffer sizes, the 'dcmp' ID and a reserved word, for version 9 the 'dcmp' ID
// and four bytes the decompressor reads. The System's decompressors 0 and 1 (version 8) and
// 2 (version 9) are built in; a resource that names any other cannot be read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/MacTypes.h"

namespace vorlane::resources {

enum : OSErr {
    CantDecompress = -186,  // damaged, or compressed by a decompressor not built in
};

inline constexpr UInt8 kResCompressed = 0x01;
inline constexpr uint32_t kCompressedSignature = 0xA89F6572;
inline constexpr size_t kCompressedHeaderSize = 18;
// No resource is larger than the fork that holds it, and no fork read here is larger than
// this; a header that claims more is damage, refused before anything is allocated.
inline constexpr uint32_t kMaxExpandedBytes = 32u << 20;

// True when a resource of these attributes and bytes is stored compressed.
bool IsStoredCompressed(UInt8 attributes, std::span<const uint8_t> data);

struct Expanded {
    std::vector<uint8_t> bytes;  // the resource's plain bytes; empty on failure
    std::optional<SInt16> dcmp;  // the decompressor the header names, once read
    OSErr error = noErr;         // CantDecompress, or memFullErr
    std::string problem;         // what went wrong, in plain words
};

// The plain bytes of compressed resource data (header and stream).
Expanded Expand(std::span<const uint8_t> stored);

}  // namespace vorlane::resources
