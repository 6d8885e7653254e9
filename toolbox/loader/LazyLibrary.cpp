#include "loader/LazyLibrary.h"
#include "diagnostics/Diagnostics.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace vorlane::loader {

bool LazyLibrary::Load() {
    std::call_once(once_, [this] {
        handle_ = dlopen(file_, RTLD_NOW | RTLD_LOCAL);
        if (!handle_ && missing_ == WhenMissing::Quiet)
            return;
        if (!handle_) {
            const char* why = dlerror();
            vorlane::diag::Linef("cannot load %s: %s", file_, why ? why : "not found");
            return;
        }
        if (loaded_)
            loaded_(handle_);
    });
    return handle_ != nullptr;
}

bool LazyLibrary::IsLoaded() const {
    void* handle = dlopen(file_, RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);  // drops only the reference RTLD_NOLOAD added
    return handle != nullptr;
}

void* LazyLibrary::Symbol(const char* name) {
    // Ended at once: this may be any thread, with others still running.
    if (!Load()) {
        // The line Load wrote says why; a quiet library's caller should have asked Load first.
        if (missing_ == WhenMissing::Quiet)
            vorlane::diag::Linef("cannot load %s", file_);
        std::_Exit(70);
    }
    void* address = dlsym(handle_, name);
    if (!address) {
        vorlane::diag::Linef("%s has no %s", file_, name);
        std::_Exit(70);
    }
    return address;
}

}  // namespace vorlane::loader
