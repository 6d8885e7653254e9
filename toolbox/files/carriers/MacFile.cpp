// ReadMacFile: a Linux file seen as a Macintosh file. The carriers are asked in this order:
//
//   1. The file itself as a container; the first that recognises it supplies the data fork
//      and no other container is tried:
//        AppleSingle (magic 0x00051600)
//        an AppleDouble header file on its own (magic 0x00051607): empty data fork
//        MacBinary III, II (header CRC) or I (header heuristics)
//        BinHex 4.0 (its announcement line, then the encoded part; every CRC must match)
//        a bare resource fork (the whole file parses as one): empty data fork
//      The formats with a magic number come first: MacBinary I has no check value, and its
//      heuristics should never get the chance to claim a file that says what it is.
//   2. Extended attributes: user.com.apple.FinderInfo and user.com.apple.ResourceFork, then
//      netatalk's user.org.netatalk.Metadata (an AppleDouble header) and
//      user.org.netatalk.ResourceFork.
//   3. AppleDouble sidecars: "._name" beside the file, ".AppleDouble/name" (netatalk), and
//      "__MACOSX/<folders>/._name" in a folder above it (an unpacked zip archive).
//
// The Finder information comes from the first carrier that has it (all-zero type and
// creator count as none), the resource fork from the first that has a well-formed one; a
// damaged carrier is skipped. Without a container the data fork is the whole file. The
// same order is described for users in docs/classic-files.md.
#include "files/carriers/MacFile.h"

#include <sys/stat.h>

#include "files/carriers/Carriers.h"
#include "files/carriers/MacFileCache.h"

namespace vorlane::files {

namespace {

using carriers::Findings;
using carriers::InputFile;

struct Carrier {
    const char* name;
    std::optional<Findings> (*read)(const InputFile& file);
};

// clang-format off
constexpr Carrier kContainers[] = {
    {"applesingle", carriers::FromAppleSingle},
    {"appledouble-file", carriers::FromAppleDoubleFile},
    {"macbinary", carriers::FromMacBinary},
    {"binhex", carriers::FromBinHex},
    {"bare-fork", carriers::FromBareFork},
};
// clang-format on

constexpr Carrier kCompanions[] = {
    {"xattr", carriers::FromAppleAttributes},
    {"netatalk-xattr", carriers::FromNetatalkAttributes},
    {"appledouble-sidecar", carriers::FromDotUnderscoreSidecar},
    {"netatalk-sidecar", carriers::FromNetatalkSidecar},
    {"macosx-sidecar", carriers::FromZipSidecar},
};

// Takes what parts still lacks from found; true when found supplied anything.
bool Merge(MacFileParts& parts, Findings& found) {
    bool used = false;
    if (!parts.finderInfo && found.finderInfo) {
        parts.finderInfo = found.finderInfo;
        used = true;
    }
    if (!parts.resourceFork && found.resourceFork) {
        parts.resourceFork =
            std::make_shared<const std::vector<uint8_t>>(std::move(*found.resourceFork));
        parts.resourceForkAt = std::move(found.resourceForkAt);
        used = true;
    }
    return used;
}

void Credit(MacFileParts& parts, const char* name) {
    if (!parts.carrier.empty())
        parts.carrier += '+';
    parts.carrier += name;
}

MacFileParts ReadCarriers(const std::string& path) {
    MacFileParts parts;
    parts.path = path;
    parts.dataFork.path = path;
    InputFile file(path);
    if (!file.IsOpen()) {
        // Unreadable: at most its attributes can be read, so the whole file is the fork.
        struct stat st {};
        if (stat(path.c_str(), &st) == 0)
            parts.dataFork.length = uint64_t(st.st_size);
        parts.carrier = "plain";
        return parts;
    }
    parts.dataFork.length = file.Size();

    for (const Carrier& c : kContainers) {
        auto found = c.read(file);
        if (!found)
            continue;
        if (found->dataFork)
            parts.dataFork = std::move(*found->dataFork);
        Merge(parts, *found);
        Credit(parts, c.name);
        break;
    }
    for (const Carrier& c : kCompanions) {
        if (parts.finderInfo && parts.resourceFork)
            break;
        auto found = c.read(file);
        if (found && Merge(parts, *found))
            Credit(parts, c.name);
    }
    if (parts.carrier.empty())
        parts.carrier = "plain";
    return parts;
}

}  // namespace

MacFileParts ReadMacFile(const std::string& path) {
    const carriers::Snapshot snapshot = carriers::TakeSnapshot(path);
    if (auto kept = carriers::CachedParts(snapshot))
        return std::move(*kept);
    MacFileParts parts = ReadCarriers(path);
    carriers::KeepParts(snapshot, parts);
    return parts;
}

}  // namespace vorlane::files
