// Movie files by reference number, and the path behind a file spec.
#pragma once

#include <string>

#include "files/Files.h"

namespace vorlane::movies {

// The path of an existing regular file named by spec: nsvErr/dirNFErr for an unknown volume
// or folder, fnfErr when nothing is there, notAFileErr for a folder.
OSErr ExistingFilePath(const FSSpec* spec, std::string* path);

// The path of an open movie file; false for an unknown reference number.
bool MovieFilePath(SInt16 refNum, std::string* path);

}  // namespace vorlane::movies
