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
//   4. What unarchivers write beside the file: "name.rsrc" that is AppleDouble (unar),
//      "%name" (AppleDouble's own name on Unix), and macutils' "name.info" and "name.rsrc"
//      for the data file "name.data".
//
// The Finder information comes from the first carrier that has it (all-zero type and
// creator count as none), the resource fork from the first that has a well-formed one; a
// damaged carrier is skipped. Without a container the data fork is the whole file. The
// same order is described for users in docs/classic-files.md.
#include "files/carriers/MacFile.h"

#include <sys/stat.h>

#include "diagnostics/Diagnostics.h"
#include "files/carriers/Carriers.h"
#include "files/carriers/MacFileCache.h"

namespace vorlane::files {

namespace {

using carriers::Findings;
using carriers::InputFile;

struct Carrier {
    const char* name;
    const char* says;  // what it is, for the verbose output
    std::optional<Findings> (*read)(const InputFile& file);
};

// clang-format off
constexpr Carrier kContainers[] = {
    {"applesingle", "AppleSingle file", carriers::FromAppleSingle},
    {"appledouble-file", "AppleDouble header file, no data fork", carriers::FromAppleDoubleFile},
    {"macbinary", "MacBinary file", carriers::FromMacBinary},
    {"binhex", "BinHex 4.0 file", carriers::FromBinHex},
    {"bare-fork", "bare resource fork, no data fork", carriers::FromBareFork},
};

constexpr Carrier kCompanions[] = {
    {"xattr", "extended attributes user.com.apple.*", carriers::FromAppleAttributes},
    {"netatalk-xattr", "netatalk's extended attributes", carriers::FromNetatalkAttributes},
    {"appledouble-sidecar", "AppleDouble sidecar", carriers::FromDotUnderscoreSidecar},
    {"netatalk-sidecar", "netatalk's AppleDouble sidecar", carriers::FromNetatalkSidecar},
    {"macosx-sidecar", "AppleDouble sidecar of a zip archive", carriers::FromZipSidecar},
    {"rsrc-sidecar", "unar's AppleDouble sidecar", carriers::FromRsrcSidecar},
    {"percent-sidecar", "AppleDouble sidecar", carriers::FromPercentSidecar},
    {"macutils-sidecars", "macutils' header and fork", carriers::FromMacutilsSidecars},
};
// clang-format on

std::string CodeText(OSType code) {
    const char chars[4] = {char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
    return "'" + diag::Printable(std::string_view(chars, 4)) + "'";
}

// One verbose line for each carrier that answered: where it was and what it gave.
void SayFound(const std::string& path, const Carrier& c, const Findings& found, bool tookInfo,
              bool tookFork, bool isContainer) {
    if (!diag::VerboseOn())
        return;
    std::string text = diag::Printable(path) + ": " + c.says;
    if (!found.where.empty())
        text += " " + diag::Printable(found.where);
    std::string gave;
    auto add = [&](const std::string& what) { gave += (gave.empty() ? ": " : "; ") + what; };
    if (isContainer && found.dataFork)
        add("data fork of " + std::to_string(found.dataFork->empty() ? 0 : found.dataFork->length) +
            " bytes");
    if (tookInfo && found.finderInfo)
        add("type " + CodeText(found.finderInfo->fdType) + ", creator " +
            CodeText(found.finderInfo->fdCreator));
    if (tookFork && found.resourceFork)
        add("resource fork of " + std::to_string(found.resourceFork->size()) + " bytes");
    diag::Verbose("carrier", text + (gave.empty() ? ": nothing more" : gave));
}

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
        SayFound(path, c, *found, true, true, true);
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
        if (!found)
            continue;
        const bool tookInfo = !parts.finderInfo, tookFork = !parts.resourceFork;
        // Said before the merge, which moves the fork away.
        SayFound(path, c, *found, tookInfo, tookFork, false);
        if (Merge(parts, *found))
            Credit(parts, c.name);
    }
    if (parts.carrier.empty()) {
        parts.carrier = "plain";
        diag::Verbose("carrier", diag::Printable(path) + ": no carrier, a plain file");
    }
    return parts;
}

}  // namespace

MacFileParts ReadMacFile(const std::string& path) {
    if (auto kept = carriers::CachedParts(path))
        return std::move(*kept);
    const carriers::Snapshot snapshot = carriers::TakeSnapshot(path);
    MacFileParts parts = ReadCarriers(path);
    carriers::KeepParts(snapshot, parts);
    return parts;
}

}  // namespace vorlane::files
