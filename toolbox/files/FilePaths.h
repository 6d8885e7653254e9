// The platform's own bridge between Linux paths and file specifications (not part of the
// program's API). Every manager that touches a file goes through these.
#pragma once

#include <optional>
#include <string>

#include "files/Files.h"

namespace vorlane::files {

// The volume reference that stands for the local file system.
inline constexpr SInt16 kLocalVolume = -1;

// A specification of path (made absolute and lexically normalised). The file itself need not
// exist; its directory must. Errors: dirNFErr, bdNamErr.
OSErr SpecFromPath(const std::string& path, FSSpec* spec);

// The Linux path a specification names, or nothing when its volume or directory is unknown.
std::optional<std::string> PathFromSpec(const FSSpec& spec);

}  // namespace vorlane::files
