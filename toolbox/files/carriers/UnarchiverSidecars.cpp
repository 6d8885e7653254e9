// What unarchivers write on Linux beside the data file they unpack from a StuffIt, Compact
// Pro, BinHex or MacBinary archive:
//   - "name.rsrc", an AppleDouble header (resource fork and Finder information): unar, by
//     default. Only a file whose magic says AppleDouble counts: a bare fork named ".rsrc"
//     beside a file is not taken for that file's fork.
//   - "%name", an AppleDouble header: the name the AppleDouble format gives its header file
//     on Unix (A/UX, and tools that follow it).
//   - "name.data", "name.info", "name.rsrc": macutils (hexbin -3, macunpack -3). The data
//     file is "name.data", "name.info" the 128-byte MacBinary header of the file (read here
//     for its Finder information only) and "name.rsrc" the bare resource fork.
// The same ownership rule holds as for every sidecar (Sidecars.cpp).
#include <filesystem>

#include "files/carriers/AppleEntries.h"
#include "files/carriers/Carriers.h"

namespace vorlane::files::carriers {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMacBinaryHeader = 128;

std::optional<Findings> FromAppleDoubleSidecar(const fs::path& sidecar, const InputFile& file) {
    auto side = OpenTrustedSidecar(sidecar, file);
    if (!side)
        return std::nullopt;
    auto found = FromAppleDoubleHeader(*side, sidecar);  // nothing unless the magic is there
    if (found)
        found->where = sidecar;
    return found;
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// "dir/name" for the data file "dir/name.data" (and for the fork "dir/name.rsrc" opened on
// its own, which takes its Finder information from "dir/name.info").
std::optional<std::string> MacutilsStem(const std::string& path) {
    for (const char* end : {".data", ".rsrc"}) {
        if (EndsWith(fs::path(path).filename().string(), end))
            return path.substr(0, path.size() - 5);
    }
    return std::nullopt;
}

}  // namespace

std::optional<Findings> FromRsrcSidecar(const InputFile& file) {
    return FromAppleDoubleSidecar(file.Path() + ".rsrc", file);
}

std::optional<Findings> FromPercentSidecar(const InputFile& file) {
    const fs::path p(file.Path());
    return FromAppleDoubleSidecar(p.parent_path() / ("%" + p.filename().string()), file);
}

std::optional<Findings> FromMacutilsSidecars(const InputFile& file) {
    const auto stem = MacutilsStem(file.Path());
    if (!stem)
        return std::nullopt;
    // The header makes the set: without it a ".rsrc" beside a ".data" is no one's fork.
    const std::string infoPath = *stem + ".info";
    auto info = OpenTrustedSidecar(infoPath, file);
    if (!info || info->Size() != kMacBinaryHeader)
        return std::nullopt;
    auto header = info->Read(0, kMacBinaryHeader);
    if (!header)
        return std::nullopt;
    Findings found;
    found.finderInfo = FinderInfoFromMacBinaryHeader(*header);
    if (!found.finderInfo)
        return std::nullopt;
    found.where = infoPath;
    const std::string forkPath = *stem + ".rsrc";
    if (forkPath == file.Path())
        return found;  // the fork itself was opened: it is the file's container
    if (auto fork = OpenTrustedSidecar(forkPath, file);
        fork && fork->Size() > 0 && fork->Size() <= kMaxForkBytes) {
        if (auto bytes = fork->Read(0, fork->Size())) {
            found.resourceFork = CheckedFork(std::move(*bytes), forkPath);
            if (found.resourceFork) {
                found.resourceForkAt = fork->FileRange(0, fork->Size());
                found.where += " and " + forkPath;
            }
        }
    }
    return found;
}

std::vector<std::string> UnarchiverSidecarPlaces(const std::string& path) {
    const fs::path p(path);
    std::vector<std::string> places = {path + ".rsrc",
                                       p.parent_path() / ("%" + p.filename().string())};
    if (auto stem = MacutilsStem(path)) {
        places.push_back(*stem + ".info");
        places.push_back(*stem + ".rsrc");
    }
    return places;
}

}  // namespace vorlane::files::carriers
