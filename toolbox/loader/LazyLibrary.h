// A shared library that the program does not link but loads when it is first needed, so that
// runs that never need it never pay for loading it and what it depends on. Calls into such a
// library go through forwarding functions of the same names (VL_FORWARD). Each forwarder
// names its function to the library before main, and the library finds every one of them when
// it loads: a library that lacks one is of another version than the program was built for and
// counts as not loaded, so the backend that needs it is unavailable and another takes over,
// rather than the process ending on whichever thread first calls the missing function.
#pragma once

#include <atomic>
#include <mutex>
#include <string_view>
#include <vector>

namespace vorlane::loader {

// Why a library did not load.
enum class LoadFailure {
    kNone,            // it loaded
    kNoMemory,        // the dynamic loader could not map or allocate it: memory ran out
    kUnavailable,     // not found, or not loadable for another reason
    kLacksAFunction,  // another version: a forwarded function is missing
};

// What the dynamic loader's words for a failed dlopen (dlerror) say of its cause.
LoadFailure ClassifyLoadError(std::string_view dlerrorText);

class LazyLibrary {
  public:
    // Whether a library that cannot be loaded is reported (one the program needs) or not (one
    // it can do without, such as a decoder that another one stands in for; its reason is then a
    // verbose line).
    enum class WhenMissing { Report, Quiet };

    // file: the library's file name with its major version ("libpulse.so.0"). loaded, if set,
    // runs once, right after a successful load. needs, if set, is loaded first; without it
    // this one does not load.
    explicit LazyLibrary(const char* file, void (*loaded)(void* handle) = nullptr,
                         WhenMissing missing = WhenMissing::Report, LazyLibrary* needs = nullptr)
        : file_(file), loaded_(loaded), missing_(missing), needs_(needs) {}
    LazyLibrary(const LazyLibrary&) = delete;
    LazyLibrary& operator=(const LazyLibrary&) = delete;

    // Loads the library once per process and finds every forwarded function in it. False,
    // after one `vorlane:` line on standard error unless it is quiet, when it cannot be loaded
    // or lacks one of them.
    bool Load();
    // Why Load failed (kNone once it has loaded). Loads first if nobody has asked yet; a library
    // that needs another fails as that one did.
    LoadFailure Failure();
    // Whether the library is in this process, loaded by this object or by anyone else.
    bool IsLoaded() const;
    const char* file() const { return file_; }
    // The address of a function of the library not forwarded, loading it first. A library that
    // cannot load, or lacks the name, is reported and the process ends.
    void* Symbol(const char* name);

    // A forwarded function: named to its library before main, its address found when the
    // library loads.
    class Function {
      public:
        Function(LazyLibrary& library, const char* name);
        // The function's address; a caller that calls a library that did not load (it should
        // have asked Load) ends the process after a line.
        void* Address();

      private:
        friend class LazyLibrary;
        LazyLibrary& library_;
        const char* name_;
        std::atomic<void*> address_{nullptr};
    };

  private:
    bool Resolve();

    const char* file_;
    void (*loaded_)(void* handle);
    WhenMissing missing_;
    LazyLibrary* needs_;
    std::once_flag once_;
    void* handle_ = nullptr;
    LoadFailure failure_ = LoadFailure::kNone;  // written once, under once_
    std::vector<Function*> functions_;          // filled before main, read once when loading
};

}  // namespace vorlane::loader

// Defines the C function name, with its parameters (in parentheses, with names) and arguments
// (the names, in parentheses), as a call of the same function in library (a LazyLibrary&,
// reached before main: a function-local static). The compiler checks the signature against
// the library's own header.
#define VL_FORWARD(library, result, name, params, args)                               \
    namespace {                                                                       \
    vorlane::loader::LazyLibrary::Function vl_forwarded_##name((library), #name);     \
    }                                                                                 \
    extern "C" result name params {                                                   \
        return reinterpret_cast<decltype(&name)>(vl_forwarded_##name.Address()) args; \
    }
