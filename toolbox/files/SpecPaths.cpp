// File specs to and from Linux paths, and FSMakeFSSpec.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "files/DirectoryTable.h"
#include "files/FilePaths.h"
#include "files/ReadOnlyFile.h"
#include "files/SpecResolution.h"

namespace vorlane::files {
namespace {

bool IsKnownVolume(SInt16 vRefNum) {
    return vRefNum == kLocalVolume || vRefNum == 0;
}

// The root already ends in '/': "/" and "a" give "/a", not "//a".
std::string Joined(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

// Needs an absolute path without a trailing '/': "/a/b" gives "/a", and "/a" gives "/". The root
// would come out as its own parent, so both callers test for it first.
std::string ParentOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

// stat follows symbolic links, so a link to a directory counts as one.
bool IsDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> CurrentDirectory() {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (ec)
        return std::nullopt;
    return cwd.lexically_normal().string();
}

// An absolute path in its lexical normal form, without a trailing '/'.
std::optional<std::string> Normalised(const std::string& path) {
    std::filesystem::path p(path);
    if (p.is_relative()) {
        auto cwd = CurrentDirectory();
        if (!cwd)
            return std::nullopt;
        p = std::filesystem::path(*cwd) / p;
    }
    // Works on the text alone: "/a/link/.." becomes "/a" wherever link points. A trailing '/'
    // survives lexically_normal, and left in place it would give SpecFromPath an empty last name.
    std::string normal = p.lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    return normal;
}

void StoreName(const std::string& name, FSSpec* spec) {
    size_t n = name.size() < 63 ? name.size() : 63;
    std::memset(spec->name, 0, sizeof spec->name);
    spec->name[0] = UInt8(n);
    std::memcpy(spec->name + 1, name.data(), n);
}

}  // namespace

OSErr SpecFromPath(const std::string& path, FSSpec* spec) {
    if (!spec)
        return paramErr;
    if (path.empty() || path.find('\0') != std::string::npos)
        return bdNamErr;
    auto absolute = Normalised(path);
    if (!absolute)
        return dirNFErr;
    std::memset(spec, 0, sizeof *spec);
    spec->vRefNum = kLocalVolume;
    if (*absolute == "/") {
        // The root directory: its parent is fsRtParID and its name that of the volume (empty).
        spec->parID = fsRtParID;
        return noErr;
    }
    std::string parent = ParentOf(*absolute);
    if (!IsDirectory(parent))
        return dirNFErr;
    auto& table = DirectoryTable::Instance();
    spec->parID = table.IdOfDirectory(parent);
    StoreName(table.MacName(spec->parID, absolute->substr(absolute->rfind('/') + 1)), spec);
    return noErr;
}

OSErr ResolveSpec(const FSSpec& spec, std::string* path) {
    if (!IsKnownVolume(spec.vRefNum))
        return nsvErr;
    // The length byte can claim up to 255 while the array holds 63. It is tested before the bytes
    // are copied, or the copy would read past the name.
    if (spec.name[0] > 63)
        return bdNamErr;
    std::string mac(reinterpret_cast<const char*>(spec.name + 1), spec.name[0]);
    if (mac.find('\0') != std::string::npos)
        return bdNamErr;
    if (spec.parID == fsRtParID) {
        // Only the volume's own name (empty) lives beside the root.
        if (!mac.empty())
            return nsvErr;
        path->assign(1, '/');
        return noErr;
    }
    auto& table = DirectoryTable::Instance();
    auto dir = table.PathOfDirectory(spec.parID);
    if (!dir)
        return dirNFErr;
    if (mac.empty()) {
        *path = *dir;
        return noErr;
    }
    std::string name = table.LinuxName(spec.parID, mac);
    // Tested after the translation, since it is the Linux name that would lead Joined to the
    // directory itself or to its parent.
    if (name == "." || name == "..")
        return bdNamErr;
    *path = Joined(*dir, name);
    return noErr;
}

std::optional<std::string> PathFromSpec(const FSSpec& spec) {
    std::string path;
    if (ResolveSpec(spec, &path) != noErr)
        return std::nullopt;
    return path;
}

}  // namespace vorlane::files

using namespace vorlane::files;

// Walks from the starting directory through the steps of fileName to a Linux path, which
// SpecFromPath turns into the spec. With a null or empty name there are no steps, so the directory
// "/a/b" gives the spec of "b" in "/a".
extern "C" OSErr FSMakeFSSpec(SInt16 vRefNum, SInt32 dirID, ConstStr255Param fileName,
                              FSSpec* spec) {
    if (!spec)
        return paramErr;
    if (!IsKnownVolume(vRefNum))
        return nsvErr;
    std::string name = PascalBytes(fileName);
    if (name.find('\0') != std::string::npos)
        return bdNamErr;

    // A name that holds ':' without starting with one is a full path, whose first part names
    // a volume; the local volume's name is empty, so no such volume exists.
    if (!name.empty() && name[0] != ':' && name.find(':') != std::string::npos)
        return nsvErr;

    auto& table = DirectoryTable::Instance();
    std::optional<std::string> current;
    if (dirID == 0) {
        current = CurrentDirectory();
    } else if (dirID == fsRtParID) {
        if (!name.empty())
            return nsvErr;
        current = "/";
    } else {
        current = table.PathOfDirectory(dirID);
    }
    // The table can remember a directory that has since been removed, so the disk is asked too.
    if (!current || !IsDirectory(*current))
        return dirNFErr;

    // ':'-separated steps: each empty step goes up one directory; a trailing ':' only says
    // that the last step is a directory.
    std::vector<std::string> steps;
    if (!name.empty()) {
        std::string rest = name[0] == ':' ? name.substr(1) : name;
        if (!rest.empty() && rest.back() == ':')
            rest.pop_back();
        size_t start = 0;
        // For "::b" rest is ":b", which splits into "" and "b": up one, then b. For "::" both
        // trims leave "", and the <= still yields one empty step from it: up one.
        while (start <= rest.size()) {
            size_t colon = rest.find(':', start);
            if (colon == std::string::npos)
                colon = rest.size();
            steps.push_back(rest.substr(start, colon - start));
            start = colon + 1;
        }
        // A lone ":" gives the same single empty step as "::" but means the starting directory;
        // the length of name tells them apart.
        if (steps.size() == 1 && steps[0].empty() && name.size() == 1)
            steps.clear();  // ":"
    }

    std::string path = *current;
    for (size_t i = 0; i < steps.size(); ++i) {
        bool last = i + 1 == steps.size();
        if (steps[i].empty()) {
            if (path == "/")
                return dirNFErr;
            path = ParentOf(path);
        } else {
            // Names are translated per directory, so each step is looked up under the ID of the
            // path reached so far.
            std::string linuxName = table.LinuxName(table.IdOfDirectory(path), steps[i]);
            if (linuxName == "." || linuxName == "..")
                return bdNamErr;
            path = Joined(path, linuxName);
        }
        // The last step is exempt: it may be a file, or not exist yet.
        if (!last && !IsDirectory(path))
            return dirNFErr;
    }

    if (OSErr err = SpecFromPath(path, spec))
        return err;
    // Comes after the spec is filled, so a missing file gives fnfErr with a usable spec, and so
    // does a link whose target is gone.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return OSErrFromErrno(errno);
    return noErr;
}
