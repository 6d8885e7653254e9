// The process-wide table behind file specs: directory IDs for Linux directories,
// and the short names given to names that do not fit a 63-byte spec name.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "files/Files.h"

namespace vorlane::files {

class DirectoryTable {
  public:
    static DirectoryTable& Instance();

    // The ID of the directory at an absolute, normalised path; the same path always gets the
    // same ID ("/" is fsRtDirID).
    SInt32 IdOfDirectory(const std::string& path);
    // The absolute path of a directory ID; fsRtParID and unknown IDs give nothing.
    std::optional<std::string> PathOfDirectory(SInt32 dirID);

    // The FSSpec name (at most 63 bytes) of a Linux name in directory dirID.
    std::string MacName(SInt32 dirID, const std::string& linuxName);
    // The Linux name that a spec name in directory dirID stands for.
    std::string LinuxName(SInt32 dirID, const std::string& macName);

  private:
    DirectoryTable();

    std::mutex mutex_;
    std::unordered_map<std::string, SInt32> idsByPath_;
    std::unordered_map<SInt32, std::string> pathsById_;
    SInt32 nextId_ = fsRtDirID + 1;

    // Shortened names: (directory, original Linux name) <-> (directory, short name).
    std::map<std::pair<SInt32, std::string>, std::string> shortNames_;
    std::map<std::pair<SInt32, std::string>, std::string> longNames_;
    uint32_t nextMarker_ = 1;
};

}  // namespace vorlane::files
