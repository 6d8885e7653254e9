// Forwarded functions are found when their library loads: a library that lacks one of them does
// not load (the backend on it is unavailable), said in one line or, for a library that can be
// done without, in a verbose line; a complete one is called through its forwarders.
#include <gtest/gtest.h>

#include "diagnostics/Diagnostics.h"
#include "loader/LazyLibrary.h"

extern "C" int vl_probe_twice(int x);
extern "C" int vl_probe_absent(int x);
extern "C" int vl_probe_absent_reported(int x);

namespace {

using vorlane::loader::LazyLibrary;

LazyLibrary& Complete() {
    static LazyLibrary library(LOADER_PROBE, nullptr, LazyLibrary::WhenMissing::Quiet);
    return library;
}
LazyLibrary& Lacking() {
    static LazyLibrary library(LOADER_PROBE, nullptr, LazyLibrary::WhenMissing::Quiet);
    return library;
}
LazyLibrary& LackingReported() {
    static LazyLibrary library(LOADER_PROBE);
    return library;
}

}  // namespace

VL_FORWARD(Complete(), int, vl_probe_twice, (int x), (x))
VL_FORWARD(Lacking(), int, vl_probe_absent, (int x), (x))
VL_FORWARD(LackingReported(), int, vl_probe_absent_reported, (int x), (x))

namespace {

TEST(Forwarded, ALibraryWithEveryForwardedFunctionLoadsAndIsCalled) {
    ASSERT_TRUE(Complete().Load());
    EXPECT_EQ(Complete().Failure(), vorlane::loader::LoadFailure::kNone);
    EXPECT_EQ(vl_probe_twice(21), 42);
}

TEST(Forwarded, ALibraryLackingOneIsNotLoadedAndSaysWhyInAVerboseLine) {
    testing::internal::CaptureStderr();
    vorlane::diag::SetVerbose(true);
    const bool loaded = Lacking().Load();
    vorlane::diag::SetVerbose(false);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(loaded);
    EXPECT_FALSE(Lacking().Load()) << "the first load's result stands";
    EXPECT_EQ(Lacking().Failure(), vorlane::loader::LoadFailure::kLacksAFunction);
    EXPECT_EQ(said, std::string("vorlane: [loader] ") + LOADER_PROBE +
                        " has no vl_probe_absent: not used\n");
}

TEST(Forwarded, ALibraryTheProgramNeedsLackingOneIsReportedOnce) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(LackingReported().Load());
    EXPECT_FALSE(LackingReported().Load());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("vorlane: ") + LOADER_PROBE + " has no vl_probe_absent_reported\n");
}

TEST(ForwardedDeathTest, CallingALibraryThatDidNotLoadEndsWithALine) {
    EXPECT_EXIT(vl_probe_absent(1), testing::ExitedWithCode(70),
                "is not loaded: vl_probe_absent cannot be called");
}

}  // namespace
