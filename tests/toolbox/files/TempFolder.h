// A private folder under the build tree, removed when the test ends, plus small helpers.
#pragma once

#include <string>

#include "files/Files.h"

class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes);
// Runs a shell command line; true when it exits with status 0.
bool RunCommand(const std::string& command);
std::string Quoted(const std::string& text);
std::string SpecName(const FSSpec& spec);
std::string FourCCText(OSType type);
