// A shared library that the program does not link but loads when it is first needed, so that
// runs that never need it never pay for loading it and what it depends on. Calls into such a
// library go through forwarding functions of the same names (VL_FORWARD), which find their
// function on first use.
#pragma once

#include <mutex>

namespace vorlane::loader {

class LazyLibrary {
  public:
    // Whether a library that cannot be loaded is reported (one the program needs) or not (one
    // it can do without, such as a decoder that another one stands in for).
    enum class WhenMissing { Report, Quiet };

    // file: the library's file name with its major version ("libpulse.so.0"). loaded, if set,
    // runs once, right after a successful load.
    explicit LazyLibrary(const char* file, void (*loaded)(void* handle) = nullptr,
                         WhenMissing missing = WhenMissing::Report)
        : file_(file), loaded_(loaded), missing_(missing) {}
    LazyLibrary(const LazyLibrary&) = delete;
    LazyLibrary& operator=(const LazyLibrary&) = delete;

    // Loads the library once per process. False, after one `vorlane:` line on standard error
    // unless it is quiet, when it cannot be loaded.
    bool Load();
    // Whether the library is in this process, loaded by this object or by anyone else.
    bool IsLoaded() const;
    const char* file() const { return file_; }
    // The address of a function of the library, loading it first. A library that cannot load,
    // or lacks the name, is one of another version than the program was built for: reported,
    // and the process ends, as it would have at start had the library been linked.
    void* Symbol(const char* name);

  private:
    const char* file_;
    void (*loaded_)(void* handle);
    WhenMissing missing_;
    std::once_flag once_;
    void* handle_ = nullptr;
};

}  // namespace vorlane::loader

// Defines the C function name, with its parameters (in parentheses, with names) and arguments
// (the names, in parentheses), as a call of the same function in library (a LazyLibrary&).
// The compiler checks the signature against the library's own header.
#define VL_FORWARD(library, result, name, params, args)                                        \
    extern "C" result name params {                                                            \
        static const auto target = reinterpret_cast<decltype(&name)>((library).Symbol(#name)); \
        return target args;                                                                    \
    }
