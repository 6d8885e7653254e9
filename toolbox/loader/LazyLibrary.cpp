#include "loader/LazyLibrary.h"

#include <dlfcn.h>

#include <cstdlib>

#include "diagnostics/Diagnostics.h"

namespace vorlane::loader {

LazyLibrary::Function::Function(LazyLibrary& library, const char* name)
    : library_(library), name_(name) {
    library_.functions_.push_back(this);
}

void* LazyLibrary::Function::Address() {
    if (void* address = address_.load(std::memory_order_acquire))
        return address;
    if (!library_.Load()) {
        vorlane::diag::Linef("%s is not loaded: %s cannot be called", library_.file_, name_);
        std::_Exit(70);
    }
    return address_.load(std::memory_order_acquire);
}

bool LazyLibrary::Resolve() {
    for (Function* function : functions_) {
        void* address = dlsym(handle_, function->name_);
        if (address) {
            function->address_.store(address, std::memory_order_release);
            continue;
        }
        if (missing_ == WhenMissing::Quiet) {
            vorlane::diag::Verbosef("loader", "%s has no %s: not used", file_, function->name_);
        } else {
            vorlane::diag::Linef("%s has no %s", file_, function->name_);
        }
        for (Function* other : functions_)
            other->address_.store(nullptr, std::memory_order_relaxed);
        return false;
    }
    return true;
}

bool LazyLibrary::Load() {
    std::call_once(once_, [this] {
        if (needs_ && !needs_->Load())
            return;
        void* handle = dlopen(file_, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = dlerror();
            if (missing_ == WhenMissing::Quiet) {
                vorlane::diag::Verbosef("loader", "cannot load %s: not used", file_);
            } else {
                vorlane::diag::Linef("cannot load %s: %s", file_, why ? why : "not found");
            }
            return;
        }
        handle_ = handle;
        if (!Resolve()) {
            dlclose(handle);
            handle_ = nullptr;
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
