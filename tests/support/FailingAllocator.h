// A replacement of the C++ allocator that fails when a test says so. Include it in exactly one
// source file of a test program: it defines the program's operator new and delete.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

namespace testsupport {

// Asked before each allocation: true makes it fail with std::bad_alloc. Unset, none fails.
inline std::atomic<bool (*)(std::size_t size)> gAllocationFails{nullptr};

}  // namespace testsupport

// The replacement hands out malloc's blocks, so free is the matching release; the compiler
// cannot see that operator new is this one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    if (auto fails = testsupport::gAllocationFails.load(); fails && fails(size))
        throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop
