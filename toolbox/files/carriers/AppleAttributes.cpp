// The extended attributes that macOS and its file-sharing clients write on Linux file
// systems: user.com.apple.FinderInfo (32 bytes: FInfo then FXInfo) and
// user.com.apple.ResourceFork (the fork's bytes).
#include <sys/xattr.h>

#include "files/carriers/Carriers.h"
#include "files/carriers/ExtendedAttribute.h"

namespace vorlane::files::carriers {

std::optional<Findings> FromAppleAttributes(const InputFile& file) {
    Findings found;
    if (auto info = ReadAttribute(file.Path(), "user.com.apple.FinderInfo", 32)) {
        found.finderInfo = FinderInfoFromBytes(*info);
    }
    if (auto fork = ReadAttribute(file.Path(), "user.com.apple.ResourceFork", kMaxForkBytes)) {
        found.resourceFork =
            CheckedFork(std::move(*fork), file.Path() + " (resource fork attribute)");
    }
    if (!found.finderInfo && !found.resourceFork)
        return std::nullopt;
    return found;
}

}  // namespace vorlane::files::carriers
