/*
 * Decides a file's type from its forks alone: an empty data fork and a readable resource fork with
 * a "snd " resource make it "sfil".
 */
#include "files/carriers/SoundResourceFile.h"

#include "resources/ResourceFork.h"

namespace vorlane::files {

std::optional<OSType> SoundResourceFileType(std::span<const uint8_t>, const MacFileParts& parts) {
    if (!parts.resourceFork || !parts.dataFork.empty())
        return std::nullopt;
    // View needs somewhere to put its error, but a fork it cannot read simply gives no type.
    OSErr err = noErr;
    auto fork = resources::ResourceFork::View(*parts.resourceFork, &err);  // parts keeps the bytes
    if (!fork || fork->Count(FourCC("snd ")) == 0)
        return std::nullopt;
    return FourCC("sfil");
}

}  // namespace vorlane::files
