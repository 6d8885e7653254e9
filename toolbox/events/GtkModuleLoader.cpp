// Finds and loads the GTK backend module. Only this file knows that GTK is a module: nothing
// of GTK is linked into the program.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "events/EventQueue.h"
#include "events/UiBackends.h"

#ifndef VORLANE_INSTALL_MODULE_DIR
#define VORLANE_INSTALL_MODULE_DIR "/usr/local/lib/vorlane"
#endif

namespace vorlane::events {
namespace {

std::filesystem::path ExecutableDir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe.parent_path();
}

std::vector<std::filesystem::path> ModuleDirs() {
    std::vector<std::filesystem::path> dirs;
    if (const char* dir = std::getenv("VORLANE_MODULE_DIR"); dir && *dir)
        dirs.emplace_back(dir);
    if (auto exeDir = ExecutableDir(); !exeDir.empty()) {
        dirs.push_back(exeDir);
        dirs.push_back(exeDir / ".." / "lib" / "vorlane");
    }
    dirs.emplace_back(VORLANE_INSTALL_MODULE_DIR);
    return dirs;
}

}  // namespace

const VLUiBackend* LoadGtkModule() {
    for (const auto& dir : ModuleDirs()) {
        const auto path = dir / kVLUiGtkModuleName;
        if (access(path.c_str(), R_OK) != 0)
            continue;
        // The module stays loaded for the life of the process.
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            UiHost().diagnostic(dlerror());
            return nullptr;
        }
        auto entry = reinterpret_cast<VLUiBackendEntry>(dlsym(module, kVLUiGtkEntryName));
        if (!entry) {
            UiHost().diagnostic("the GTK interface module has no entry point");
            return nullptr;
        }
        // GTK is serviced on GLib's main context, which the program's waits run from now on.
        ServiceMainContext();
        return entry();
    }
    return nullptr;
}

}  // namespace vorlane::events
