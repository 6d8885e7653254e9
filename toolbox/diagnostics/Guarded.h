// The body of a toolbox call, run so that no C++ exception leaves the call: the program on the
// other side is C and cannot catch one, and an exception there ends the process. Running out
// of memory becomes memFullErr after a line naming the call, as the Memory Manager's own
// blocks fail; any other exception becomes paramErr after a line saying what it was.
#pragma once

#include <exception>
#include <new>

#include "core/MacTypes.h"
#include "diagnostics/Diagnostics.h"

namespace vorlane::diag {

namespace detail {
// The line may itself fail to allocate when memory is short: then it is not written.
inline void GuardLine(const char* call, const char* what) noexcept {
    try {
        Linef("%s: %s", call, Printable(what).c_str());
    } catch (...) {
    }
}
}  // namespace detail

// body() gives the call's result; onFailure(err) the result of a call that failed with err.
template <class Body, class OnFailure>
auto Guarded(const char* call, Body&& body, OnFailure&& onFailure) noexcept -> decltype(body()) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        detail::GuardLine(call, "not enough memory");
        return onFailure(OSErr(memFullErr));
    } catch (const std::exception& e) {
        detail::GuardLine(call, e.what());
    } catch (...) {
        detail::GuardLine(call, "failed");
    }
    return onFailure(OSErr(paramErr));
}

// For calls whose result is the error itself.
template <class Body>
OSErr GuardedErr(const char* call, Body&& body) noexcept {
    return Guarded(call, std::forward<Body>(body), [](OSErr err) { return err; });
}

}  // namespace vorlane::diag
