// The platform's own bridge between Linux paths and file specs (not part of the
// program's API). Every manager that touches a file goes through these.
#pragma once

#include <optional>
#include <string>

#include "files/Files.h"

namespace vorlane::files {

// The volume reference that stands for the local file system.
inline constexpr SInt16 kLocalVolume = -1;

// A spec of path (made absolute and lexically normalised). The file itself need not
// exist; its directory must. Errors: dirNFErr, bdNamErr.
//
// Directory IDs belong to paths: the same path always gets the same ID, "/" is fsRtDirID and
// names in it have parID fsRtDirID; "/" itself is {kLocalVolume, fsRtParID, ""} (the volume's
// name is empty). Names are the Linux bytes (UTF-8 as they are) with ':' shown as '/'; a name
// longer than 63 bytes is shortened to "prefix#HEX.ext", remembered for the process, so that
// PathFromSpec gives the original path back exactly.
OSErr SpecFromPath(const std::string& path, FSSpec* spec);

// The Linux path a spec names, or nothing when its volume or directory is unknown
// or its name can name no Linux file ("." or "..", a NUL byte). vRefNum 0 (the default
// volume) is accepted as kLocalVolume.
std::optional<std::string> PathFromSpec(const FSSpec& spec);

}  // namespace vorlane::files
