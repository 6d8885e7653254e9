// The plain-file carrier and the Finder information in user.com.apple.FinderInfo. The other
// carriers join this list.
#include "files/carriers/MacFile.h"

#include <sys/stat.h>
#include <sys/xattr.h>

namespace vorlane::files {
namespace {

OSType BigEndian32(const uint8_t* p) {
    return OSType(p[0]) << 24 | OSType(p[1]) << 16 | OSType(p[2]) << 8 | p[3];
}

std::optional<FInfo> FinderInfoFromAttribute(const std::string& path) {
    uint8_t raw[32];
    ssize_t n = getxattr(path.c_str(), "user.com.apple.FinderInfo", raw, sizeof raw);
    if (n < 16) return std::nullopt;
    FInfo info{};
    info.fdType = BigEndian32(raw);
    info.fdCreator = BigEndian32(raw + 4);
    info.fdFlags = UInt16(raw[8] << 8 | raw[9]);
    info.fdLocation.v = SInt16(raw[10] << 8 | raw[11]);
    info.fdLocation.h = SInt16(raw[12] << 8 | raw[13]);
    info.fdFldr = SInt16(raw[14] << 8 | raw[15]);
    if (info.fdType == 0 && info.fdCreator == 0) return std::nullopt;
    return info;
}

}  // namespace

MacFileParts ReadMacFile(const std::string& path) {
    MacFileParts parts;
    struct stat st {};
    parts.dataFork.path = path;
    if (stat(path.c_str(), &st) == 0) parts.dataFork.length = uint64_t(st.st_size);
    parts.finderInfo = FinderInfoFromAttribute(path);
    parts.carrier = parts.finderInfo ? "xattr" : "plain";
    return parts;
}

}  // namespace vorlane::files
