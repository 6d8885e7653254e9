// AppleDouble sidecar files beside the file they describe, in the three places they are
// found on Linux: "._name" in the same folder (macOS on foreign file systems, tar and cp
// from macOS), ".AppleDouble/name" (netatalk), and "__MACOSX/<folders>/._name" left by
// unpacking a zip archive made on macOS.
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "files/carriers/AppleEntries.h"
#include "files/carriers/Carriers.h"

namespace vorlane::files::carriers {

namespace fs = std::filesystem;

namespace {

bool IsRegularFile(const fs::path& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::optional<Findings> FromSidecarFile(const std::string& sidecar) {
    if (!IsRegularFile(sidecar))
        return std::nullopt;
    InputFile file(sidecar);
    if (!file.IsOpen())
        return std::nullopt;
    return FromAppleDoubleHeader(file, sidecar);
}

std::optional<Findings> FromDotUnderscoreSidecar(const InputFile& file) {
    const fs::path p(file.Path());
    return FromSidecarFile(p.parent_path() / ("._" + p.filename().string()));
}

std::optional<Findings> FromNetatalkSidecar(const InputFile& file) {
    const fs::path p(file.Path());
    return FromSidecarFile(p.parent_path() / ".AppleDouble" / p.filename());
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
        if (auto found = FromSidecarFile(root / "__MACOSX" / below))
            return found;
        if (!root.has_relative_path())
            return std::nullopt;  // reached "/"
        below = root.filename() / below;
        root = root.parent_path();
    }
}

}  // namespace vorlane::files::carriers
