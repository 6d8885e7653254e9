// A library loaded on first use: found and called once loaded, a missing one reported in one
// line, one that memory cannot hold named so, and a missing function ends the process with a
// message rather than a crash.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

#include "loader/LazyLibrary.h"

namespace {

using vorlane::loader::ClassifyLoadError;
using vorlane::loader::LazyLibrary;
using vorlane::loader::LoadFailure;

TEST(LazyLibrary, LoadsOnFirstUseAndFindsItsFunctions) {
    LazyLibrary zlib("libz.so.1");
    EXPECT_FALSE(zlib.IsLoaded()) << "nothing in this program links zlib";
    ASSERT_TRUE(zlib.Load());
    EXPECT_TRUE(zlib.IsLoaded());
    // Symbol gives an untyped address, so the caller must supply the function's exact signature.
    auto version = reinterpret_cast<const char* (*)()>(zlib.Symbol("zlibVersion"));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version()[0], '1');
    EXPECT_TRUE(zlib.Load()) << "loading again is the first load's result";
}

// The failure has to be remembered: the second Load returns false again but adds no second
// message.
TEST(LazyLibrary, AMissingLibraryIsReportedOnceAndNotLoaded) {
    LazyLibrary missing("libvorlane-no-such-library.so.9");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(missing.Load());
    EXPECT_FALSE(missing.Load());
    std::string said = testing::internal::GetCapturedStderr();
    // rfind with position 0 tests for a prefix. The search below starts at 1 to step over that
    // first "vorlane:" and would find another.
    EXPECT_EQ(said.rfind("vorlane: cannot load libvorlane-no-such-library.so.9: ", 0), 0u) << said;
    EXPECT_EQ(said.find("vorlane:", 1), std::string::npos) << "one line, not one per call";
    EXPECT_FALSE(missing.IsLoaded());
}

TEST(LazyLibrary, AMissingLibraryThatCanBeDoneWithoutSaysNothing) {
    LazyLibrary missing("libvorlane-no-such-library.so.9", nullptr,
                        LazyLibrary::WhenMissing::Quiet);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(missing.Load());
    EXPECT_FALSE(missing.Load());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The dynamic loader's own words (glibc's) for each cause.
TEST(LazyLibrary, TheLoadersWordsSayWhetherMemoryRanOut) {
    const struct {
        const char* said;
        LoadFailure cause;
    } cases[] = {
        {"libavcodec.so.59: failed to map segment from shared object", LoadFailure::kNoMemory},
        {"libx265.so.199: failed to map segment from shared object: Cannot allocate memory",
         LoadFailure::kNoMemory},
        {"libavformat.so.59: cannot map zero-fill pages", LoadFailure::kNoMemory},
        {"libfoo.so.1: cannot create shared object descriptor: Cannot allocate memory",
         LoadFailure::kNoMemory},
        {"libfoo.so.1: out of memory", LoadFailure::kNoMemory},
        // A segment that no memory would map, and static TLS that is full.
        {"libfoo.so.1: failed to map segment from shared object: Operation not permitted",
         LoadFailure::kUnavailable},
        {"libgomp.so.1: cannot allocate memory in static TLS block", LoadFailure::kUnavailable},
        {"libvorlane-no-such-library.so.9: cannot open shared object file: No such file or "
         "directory",
         LoadFailure::kUnavailable},
        {"libfoo.so.1: wrong ELF class: ELFCLASS32", LoadFailure::kUnavailable},
        {"libfoo.so.1: undefined symbol: bar", LoadFailure::kUnavailable},
        {"", LoadFailure::kUnavailable},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClassifyLoadError(c.said), c.cause) << c.said;
}

// What the process has mapped now, in bytes.
rlim_t MappedNow() {
    unsigned long pages = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm) {
        if (std::fscanf(statm, "%lu", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    return rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE));
}

// A fresh process whose address space has room for a few small allocations but not for zlib's
// 120 KiB: the library, and one that needs it, fail for lack of memory, and the line says so.
TEST(LazyLibraryDeathTest, ALibraryThatMemoryCannotHoldIsNamedSo) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // re-executed: nothing loaded yet
    auto loadUnderALimit = [] {
        LazyLibrary zlib("libz.so.1");
        LazyLibrary dependent(LOADER_PROBE, nullptr, LazyLibrary::WhenMissing::Report, &zlib);
        const rlim_t limit = MappedNow() + (64 << 10);
        struct rlimit bound {
            limit, limit
        };
        if (setrlimit(RLIMIT_AS, &bound) != 0)
            std::_Exit(2);
        const bool loaded = zlib.Load() || dependent.Load();
        const bool named = zlib.Failure() == LoadFailure::kNoMemory &&
                           dependent.Failure() == LoadFailure::kNoMemory;
        std::_Exit(!loaded && named ? 0 : 1);
    };
    EXPECT_EXIT(loadUnderALimit(), testing::ExitedWithCode(0),
                "vorlane: cannot load libz\\.so\\.1 \\(not enough memory\\): ");
}

// Symbol is called without Load, so it has to load the library itself before it can miss the
// function. EXPECT_EXIT runs the statement in a child process, which lets the test program outlive
// the exit with status 70.
TEST(LazyLibraryDeathTest, AFunctionTheLibraryLacksEndsTheProcessWithAMessage) {
    LazyLibrary zlib("libz.so.1");
    EXPECT_EXIT(zlib.Symbol("vorlane_no_such_function"), testing::ExitedWithCode(70),
                "vorlane: libz.so.1 has no vorlane_no_such_function");
}

}  // namespace
