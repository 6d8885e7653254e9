// AppleDouble sidecar files beside the file they describe, in the three places they are
// found on Linux: "._name" in the same folder (macOS on foreign file systems, tar and cp
// from macOS), ".AppleDouble/name" (netatalk), and "__MACOSX/<folders>/._name" left by
// unpacking a zip archive made on macOS.
//
// A sidecar decides what its file is and what it plays, so it counts only when it belongs to
// the data file's owner or to the user reading: in a folder that others may write (as /tmp),
// anyone could otherwise plant one. The same holds for the folders that lead to it inside the
// file's folder (.AppleDouble, __MACOSX and those below it), and __MACOSX is looked for only
// in folders of those two users.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "files/carriers/AppleEntries.h"
#include "files/carriers/Carriers.h"

namespace vorlane::files::carriers {

namespace fs = std::filesystem;

namespace {

bool TrustedOwner(uid_t owner, const InputFile& file) {
    return owner == file.Owner() || owner == geteuid();
}

// path exists, and it and (for a link) what it leads to belong to a trusted user.
bool Trusted(const fs::path& path, const InputFile& file) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !TrustedOwner(st.st_uid, file))
        return false;
    if (S_ISLNK(st.st_mode) && (stat(path.c_str(), &st) != 0 || !TrustedOwner(st.st_uid, file)))
        return false;
    return true;
}

// Every folder from root down to the sidecar's own (root excluded) is trusted.
bool TrustedFoldersBelow(const fs::path& root, const fs::path& below, const InputFile& file) {
    fs::path at = root;
    for (const fs::path& step : below.parent_path()) {
        at /= step;
        if (!Trusted(at, file))
            return false;
    }
    return true;
}

// bareFork: a sidecar that is a bare resource fork instead of an AppleDouble header gives that
// fork (libsndfile writes a Sound Designer II file's fork so, as "._name").
std::optional<Findings> FromTrustedSidecar(const fs::path& sidecar, const InputFile& file,
                                           bool bareFork = false) {
    auto side = OpenTrustedSidecar(sidecar, file);
    if (!side)
        return std::nullopt;
    auto found = FromAppleDoubleHeader(*side, sidecar);
    if (!found && bareFork) {
        found = FromBareFork(*side);
        if (found)
            found->dataFork.reset();  // the data fork is the file's own
    }
    if (found)
        found->where = sidecar;
    return found;
}

}  // namespace

std::optional<InputFile> OpenTrustedSidecar(const std::string& sidecar, const InputFile& file) {
    struct stat link {};
    if (lstat(sidecar.c_str(), &link) != 0 || !TrustedOwner(link.st_uid, file))
        return std::nullopt;
    InputFile side(sidecar);
    // The owner of what was opened, not of what the name held a moment before.
    if (!side.IsOpen() || !TrustedOwner(side.Owner(), file))
        return std::nullopt;
    return side;
}

std::optional<Findings> FromDotUnderscoreSidecar(const InputFile& file) {
    const fs::path p(file.Path());
    return FromTrustedSidecar(p.parent_path() / ("._" + p.filename().string()), file, true);
}

std::optional<Findings> FromNetatalkSidecar(const InputFile& file) {
    const fs::path p(file.Path());
    if (!Trusted(p.parent_path() / ".AppleDouble", file))
        return std::nullopt;
    return FromTrustedSidecar(p.parent_path() / ".AppleDouble" / p.filename(), file);
}

// An archive's root may be any folder above the file, so each is tried, nearest first:
// for /x/dir/name that is /x/dir/__MACOSX/._name, then /x/__MACOSX/dir/._name, and so on.
std::optional<Findings> FromZipSidecar(const InputFile& file) {
    std::error_code error;
    const fs::path p = fs::absolute(file.Path(), error).lexically_normal();
    if (error || !p.has_filename())
        return std::nullopt;
    fs::path below = "._" + p.filename().string();
    fs::path root = p.parent_path();
    for (;;) {
        const fs::path archive = root / "__MACOSX";
        if (Trusted(root, file) && Trusted(archive, file) &&
            TrustedFoldersBelow(archive, below, file)) {
            if (auto found = FromTrustedSidecar(archive / below, file))
                return found;
        }
        if (!root.has_relative_path())
            return std::nullopt;  // reached "/"
        below = root.filename() / below;
        root = root.parent_path();
    }
}

std::vector<SidecarPlace> SidecarPlaces(const std::string& path) {
    const fs::path p(path);
    const std::string name = p.filename().string();
    const fs::path folder = p.parent_path().empty() ? fs::path(".") : p.parent_path();
    SidecarPlace beside{folder, {}};
    beside.inside.push_back({folder / ("._" + name), {}});
    beside.inside.push_back({folder / ".AppleDouble", {{folder / ".AppleDouble" / name, {}}}});
    for (const std::string& place : UnarchiverSidecarPlaces(path))
        beside.inside.push_back({place, {}});
    std::vector<SidecarPlace> places = {std::move(beside)};

    std::error_code error;
    const fs::path absolute = fs::absolute(path, error).lexically_normal();
    if (error || !absolute.has_filename())
        return places;
    // For /x/dir/name: /x/dir/__MACOSX/._name, then /x/__MACOSX/dir/._name, and so on, each
    // with the folders that lead to it.
    fs::path below = "._" + absolute.filename().string();
    for (fs::path root = absolute.parent_path();; root = root.parent_path()) {
        SidecarPlace archive{root / "__MACOSX", {}};
        SidecarPlace* at = &archive;
        fs::path step = at->path;
        for (const fs::path& part : below) {
            step /= part;
            at->inside.push_back({step, {}});
            at = &at->inside.back();
        }
        if (root == places.front().path)
            places.front().inside.push_back(std::move(archive));  // the file's folder, named so
        else
            places.push_back({root, {std::move(archive)}});
        if (!root.has_relative_path())
            return places;
        below = root.filename() / below;
    }
}

}  // namespace vorlane::files::carriers
