// Turning specs into Linux paths, with the reason when that is impossible.
#pragma once

#include <string>

#include "files/Files.h"

namespace vorlane::files {

// The Linux path of spec. nsvErr for a foreign volume, dirNFErr for an unknown directory,
// bdNamErr for a name that no Linux file can carry ("." and "..", a NUL byte, over 63 bytes).
OSErr ResolveSpec(const FSSpec& spec, std::string* path);

// A Pascal string's bytes as they are, without converting them (a name in a file spec holds the
// bytes of the Linux name, which is not Mac Roman text).
inline std::string PascalBytes(ConstStr255Param text) {
    return text ? std::string(reinterpret_cast<const char*>(text + 1), text[0]) : std::string();
}

}  // namespace vorlane::files
