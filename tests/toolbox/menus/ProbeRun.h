// Runs the resource probe in a process of its own (the application's resources are read
// once per process) and collects what it printed.
#pragma once

#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../process/Child.h"

namespace vorlane::testing {

struct ProbeResult {
    std::string out;
    std::string err;
    int status = -1;
};

// Runs program with args; resourceFile names the resource file (empty: none named, the
// probe looks beside itself). cwd: the working directory.
inline ProbeResult RunProbe(const std::string& program, const std::vector<std::string>& args,
                            const std::string& resourceFile, const std::string& cwd = {}) {
    Child::Env env{{"VORLANE_UI", "headless"},
                   {"DISPLAY", ""},
                   {"WAYLAND_DISPLAY", ""},
                   {"VORLANE_RESOURCE_FILE", resourceFile}};
    Child child(program, args, env, cwd);
    ProbeResult result;
    result.out = child.RestOfOutput();
    const auto status = child.Wait();
    result.status = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    result.err = child.Stderr();
    return result;
}

inline void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

}  // namespace vorlane::testing
