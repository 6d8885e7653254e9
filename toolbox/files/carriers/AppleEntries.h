// The entry table that AppleSingle and AppleDouble share: magic, version, 16 filler bytes,
// an entry count, then per entry its ID, offset and length (all big-endian, offsets from
// the start of the file).
#pragma once

#include "files/carriers/Carrier.h"

namespace vorlane::files::carriers {

inline constexpr uint32_t kAppleSingleMagic = 0x00051600;
inline constexpr uint32_t kAppleDoubleMagic = 0x00051607;

enum AppleEntryId : uint32_t {
    kEntryDataFork = 1,
    kEntryResourceFork = 2,
    kEntryFinderInfo = 9,
};

struct AppleEntry {
    uint32_t id;
    uint64_t offset;
    uint64_t length;
};

// The entries of source when it starts with magic and a known version (1 or 2). Nothing
// when it does not; nothing either, with a diagnostic naming where, when an entry lies
// past the end: such a carrier is ignored as a whole.
std::optional<std::vector<AppleEntry>> ReadAppleEntries(const ByteSource& source, uint32_t magic,
                                                        const std::string& where);

// The Finder information and resource fork that the entries hold.
Findings FindingsFromAppleEntries(const ByteSource& source, const std::vector<AppleEntry>& entries,
                                  const std::string& where);

// A whole AppleDouble header, as a sidecar file or an attribute holds it.
std::optional<Findings> FromAppleDoubleHeader(const ByteSource& source, const std::string& where);

}  // namespace vorlane::files::carriers
