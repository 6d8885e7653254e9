#include "loader/LazyLibrary.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "diagnostics/Diagnostics.h"

namespace vorlane::loader {

namespace {
// Where part starts in text, whatever the case; npos when it is not there.
size_t Find(std::string_view text, std::string_view part) {
    auto same = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    };
    auto at = std::search(text.begin(), text.end(), part.begin(), part.end(), same);
    return at == text.end() ? std::string_view::npos : size_t(at - text.begin());
}
bool Contains(std::string_view text, std::string_view part) {
    return Find(text, part) != std::string_view::npos;
}
}  // namespace

LoadFailure ClassifyLoadError(std::string_view text) {
    constexpr std::string_view kNoMemoryText = "cannot allocate memory";  // strerror(ENOMEM)
    // A full static TLS block says so in the words of an allocation, but no memory would help.
    if (Contains(text, "static TLS"))
        return LoadFailure::kUnavailable;
    // A segment that could not be mapped: for lack of address space, unless the system's words
    // that follow name another cause (a file system mounted noexec).
    constexpr std::string_view kMapFailed = "failed to map segment from shared object";
    if (size_t at = Find(text, kMapFailed); at != std::string_view::npos) {
        std::string_view after = text.substr(at + kMapFailed.size());
        return after.empty() || Contains(after, kNoMemoryText) ? LoadFailure::kNoMemory
                                                               : LoadFailure::kUnavailable;
    }
    // The loader's other words when its mappings or allocations fail, and the system's words
    // for ENOMEM that it appends to its own.
    for (std::string_view words : {kNoMemoryText, std::string_view("cannot map zero-fill pages"),
                                   std::string_view("out of memory")}) {
        if (Contains(text, words))
            return LoadFailure::kNoMemory;
    }
    return LoadFailure::kUnavailable;
}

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
        if (needs_ && !needs_->Load()) {
            failure_ = needs_->Failure();
            return;
        }
        void* handle = dlopen(file_, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = dlerror();
            failure_ = ClassifyLoadError(why ? why : "");
            const char* cause = failure_ == LoadFailure::kNoMemory ? " (not enough memory)" : "";
            if (missing_ == WhenMissing::Quiet) {
                vorlane::diag::Verbosef("loader", "cannot load %s%s: not used", file_, cause);
            } else {
                vorlane::diag::Linef("cannot load %s%s: %s", file_, cause, why ? why : "not found");
            }
            return;
        }
        handle_ = handle;
        if (!Resolve()) {
            dlclose(handle);
            handle_ = nullptr;
            failure_ = LoadFailure::kLacksAFunction;
            return;
        }
        if (loaded_)
            loaded_(handle_);
    });
    return handle_ != nullptr;
}

LoadFailure LazyLibrary::Failure() {
    Load();
    return failure_;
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
