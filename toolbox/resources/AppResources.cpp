// Finds and parses the application's resource file once. Only places tied to the executable
// are searched: a file in the working directory or anywhere a caller controls could replace
// the program's menus and alerts.
#include "resources/AppResources.h"
#include "diagnostics/Diagnostics.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <vector>

namespace vorlane::resources {
namespace {

// Kept per thread, so a lookup on one thread leaves the result another thread is about to read
// through ResError unchanged.
thread_local OSErr gResError = noErr;

// Resource files are small; anything larger is not ours.
constexpr std::uintmax_t kMaxResourceFileSize = 16u << 20;

// A non-empty VORLANE_RESOURCE_FILE becomes the sole candidate, with no fallback to the
// executable's directories. The list is empty when the link to the executable cannot be read.
std::vector<std::filesystem::path> Candidates() {
    std::vector<std::filesystem::path> paths;
    if (const char* named = std::getenv("VORLANE_RESOURCE_FILE"); named && *named) {
        paths.emplace_back(named);
        return paths;
    }
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return paths;
    const auto dir = exe.parent_path();
    paths.push_back(dir / kAppResourceFileName);
    paths.push_back(dir / ".." / "share" / "vorlane" / kAppResourceFileName);
    return paths;
}

std::optional<std::vector<uint8_t>> ReadWhole(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return std::nullopt;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxResourceFileSize)
        return std::nullopt;
    // Read with stdio: a stream here would link the C++ library's locale machinery into the
    // program (a third of its text), for one read.
    std::FILE* in = std::fopen(path.c_str(), "rbe");
    if (!in)
        return std::nullopt;
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    const size_t got = std::fread(bytes.data(), 1, bytes.size(), in);
    std::fclose(in);
    if (got != bytes.size())
        return std::nullopt;
    return bytes;
}

// fork is set exactly when error is noErr; otherwise error is what each later lookup reports.
struct Loaded {
    std::unique_ptr<ResourceFork> fork;
    OSErr error = resFNotFound;
};

// The first candidate that can be read decides the result: if it is damaged, the search stops with
// mapReadErr and the next path is not tried.
Loaded Load() {
    Loaded loaded;
    const auto candidates = Candidates();
    for (const auto& path : candidates) {
        auto bytes = ReadWhole(path);
        if (!bytes)
            continue;
        OSErr err = noErr;
        loaded.fork = ResourceFork::Parse(std::move(*bytes), &err);
        if (loaded.fork) {
            loaded.error = noErr;
            return loaded;
        }
        loaded.error = mapReadErr;
        vorlane::diag::Linef("the resource file %s is damaged",
                             vorlane::diag::Printable(path.native()).c_str());
        return loaded;
    }
    // Just one candidate means the path came from the environment variable, so the message can
    // name it.
    if (candidates.size() == 1)
        vorlane::diag::Linef("cannot read the resource file %s",
                             vorlane::diag::Printable(candidates.front().native()).c_str());
    else
        vorlane::diag::Linef("the application's resource file %s is missing", kAppResourceFileName);
    return loaded;
}

// The static is initialized once even with several threads calling. A failed load is kept too, so
// its diagnostic is not repeated and the disk is not searched again.
const Loaded& TheFile() {
    static const Loaded loaded = Load();
    return loaded;
}

}  // namespace

std::optional<Resource> GetAppResource(ResType type, SInt16 id) {
    const Loaded& file = TheFile();
    if (!file.fork) {
        gResError = file.error;
        return std::nullopt;
    }
    // The returned data points into the fork's bytes, which stay in place because the static in
    // TheFile owns them until the process exits.
    auto found = file.fork->Get(type, id);
    gResError = found ? OSErr(noErr) : OSErr(resNotFound);
    return found;
}

void SetResError(OSErr err) {
    gResError = err;
}

}  // namespace vorlane::resources

OSErr ResError(void) {
    return vorlane::resources::gResError;
}
