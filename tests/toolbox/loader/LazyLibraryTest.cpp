// A library loaded on first use: found and called once loaded, a missing one reported in one
// line, and a missing function ends the process with a message rather than a crash.
#include <gtest/gtest.h>

#include "loader/LazyLibrary.h"

namespace {

using vorlane::loader::LazyLibrary;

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

// Symbol is called without Load, so it has to load the library itself before it can miss the
// function. EXPECT_EXIT runs the statement in a child process, which lets the test program outlive
// the exit with status 70.
TEST(LazyLibraryDeathTest, AFunctionTheLibraryLacksEndsTheProcessWithAMessage) {
    LazyLibrary zlib("libz.so.1");
    EXPECT_EXIT(zlib.Symbol("vorlane_no_such_function"), testing::ExitedWithCode(70),
                "vorlane: libz.so.1 has no vorlane_no_such_function");
}

}  // namespace
