// The extended attributes that netatalk (the AFP file server) keeps: user.org.netatalk.Metadata
// holds an AppleDouble header whose entries carry the Finder information, and
// user.org.netatalk.ResourceFork the fork's bytes.
#include "files/carriers/AppleEntries.h"
#include "files/carriers/Carriers.h"
#include "files/carriers/ExtendedAttribute.h"

namespace vorlane::files::carriers {

std::optional<Findings> FromNetatalkAttributes(const InputFile& file) {
    Findings found;
    if (auto meta = ReadAttribute(file.Path(), "user.org.netatalk.Metadata", kMaxForkBytes)) {
        MemorySource source(*meta);
        if (auto header = FromAppleDoubleHeader(source, file.Path() + " (netatalk metadata)")) {
            found = std::move(*header);
        }
    }
    if (!found.resourceFork) {
        if (auto fork =
                ReadAttribute(file.Path(), "user.org.netatalk.ResourceFork", kMaxForkBytes)) {
            found.resourceFork =
                CheckedFork(std::move(*fork), file.Path() + " (netatalk resource fork attribute)");
        }
    }
    if (!found.finderInfo && !found.resourceFork)
        return std::nullopt;
    return found;
}

}  // namespace vorlane::files::carriers
