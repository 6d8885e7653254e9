/*
 * Reads the entry table at the head of a carrier, then picks the Finder information and the
 * resource fork out of it. The whole table is checked before an entry is used, so the second step
 * works with ranges already tested against the size of the source. A data fork entry is passed
 * over here and left to the caller. Damage is reported under the name given as where.
 */
#include "files/carriers/AppleEntries.h"

#include "core/ByteOrder.h"

namespace vorlane::files::carriers {

namespace {
// 4 bytes of magic, 4 of version, 16 of filler and 2 of count make 26.
constexpr size_t kTableStart = 26;
constexpr size_t kEntrySize = 12;
}  // namespace

std::optional<std::vector<AppleEntry>> ReadAppleEntries(const ByteSource& source, uint32_t magic,
                                                        const std::string& where) {
    auto header = source.Read(0, kTableStart);
    if (!header || bytes::U32(*header, 0) != magic)
        return std::nullopt;
    const uint32_t version = bytes::U32(*header, 4);
    if (version != 0x00010000 && version != 0x00020000)
        return std::nullopt;
    // Sixteen bits bound the table: at most 65535 * 12 = 786420 bytes are asked for.
    const size_t count = bytes::U16(*header, 24);
    auto table = source.Read(kTableStart, count * kEntrySize);
    if (!table) {
        ReportDamage(where, "its entry table runs past the end; the file's header is ignored");
        return std::nullopt;
    }
    std::vector<AppleEntry> entries;
    for (size_t i = 0; i < count; ++i) {
        const AppleEntry e{bytes::U32(*table, i * kEntrySize),
                           bytes::U32(*table, i * kEntrySize + 4),
                           bytes::U32(*table, i * kEntrySize + 8)};
        if (!bytes::Fits(source.Size(), e.offset, e.length)) {
            ReportDamage(where, "entry " + std::to_string(e.id) +
                                    " lies past the end; the file's header is ignored");
            return std::nullopt;
        }
        entries.push_back(e);
    }
    return entries;
}

Findings FindingsFromAppleEntries(const ByteSource& source, const std::vector<AppleEntry>& entries,
                                  const std::string& where) {
    Findings found;
    for (const AppleEntry& e : entries) {
        // The first usable entry wins. The 16 bytes read are an FInfo; whatever follows them in a
        // longer entry is left unread.
        if (e.id == kEntryFinderInfo && !found.finderInfo && e.length >= 16) {
            if (auto raw = source.Read(e.offset, 16))
                found.finderInfo = FinderInfoFromBytes(*raw);
        } else if (e.id == kEntryResourceFork && !found.resourceFork && e.length > 0) {
            if (e.length > kMaxForkBytes) {
                ReportDamage(where, "its resource fork is too large to be one and is ignored");
                continue;
            }
            if (auto raw = source.Read(e.offset, e.length)) {
                found.resourceFork = CheckedFork(std::move(*raw), where);
                // The range is recorded only for a fork that passed the check; after a rejected
                // one, a later entry 2 still gets its turn.
                if (found.resourceFork)
                    found.resourceForkAt = source.FileRange(e.offset, e.length);
            }
        }
    }
    return found;
}

std::optional<Findings> FromAppleDoubleHeader(const ByteSource& source, const std::string& where) {
    auto entries = ReadAppleEntries(source, kAppleDoubleMagic, where);
    if (!entries)
        return std::nullopt;
    return FindingsFromAppleEntries(source, *entries, where);
}

}  // namespace vorlane::files::carriers
