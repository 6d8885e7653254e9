// The headless UI backend, chosen by VORLANE_UI or by the absence of a display.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "diagnostics/Diagnostics.h"
#include "events/EventQueue.h"
#include "events/Events.h"
#include "events/UiBackend.h"
#include "events/UiBackends.h"
#include "multiprocessing/Multiprocessing.h"
#include "nowplaying/NowPlaying.h"

namespace {

// The backend is chosen once per process; this test program asks for headless before it.
struct Headless {
    Headless() { setenv("VORLANE_UI", "headless", 1); }
} const kHeadless;

TEST(HeadlessUi, IsChosenAndHasNoMenuBarNorButton) {
    const VLUiBackend& ui = vorlane::events::UiBackend();
    EXPECT_STREQ(ui.name, "headless");
    EXPECT_EQ(vorlane::events::UiBackendIfOpen(), &ui);
    WindowRef window = reinterpret_cast<WindowRef>(1);
    EXPECT_EQ(FindWindow(Point{0, 0}, &window), inDesk);
    EXPECT_EQ(window, nullptr);
    EXPECT_EQ(FindWindow(Point{5, 100}, nullptr), inDesk);
    EXPECT_FALSE(Button());
    SInt16 w = -1, h = -1;
    ui.screenSize(&w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(ui.menuSelect(Point{0, 0}), 0);
}

TEST(HeadlessUi, AlertTextGoesToStandardErrorAndTheDefaultButtonAnswers) {
    const char* buttons[] = {"OK", "Cancel"};
    const SInt16 items[] = {1, 2};
    const VLUiAlert alert{0, "Vorlane could not start.", buttons, 2, items, 2};
    testing::internal::CaptureStderr();
    const SInt16 hit = vorlane::events::UiBackend().alert(&alert);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(hit, 2);
    EXPECT_EQ(err, "vorlane: Vorlane could not start.\n");
}

TEST(HeadlessUi, OpenDialogIsCancelled) {
    int calls = 0;
    const VLUiChooseFiles request{nullptr, true, true,
                                  [](void* n, const char*) { ++*static_cast<int*>(n); }, &calls};
    EXPECT_FALSE(vorlane::events::UiBackend().chooseFiles(&request));
    EXPECT_EQ(calls, 0);
}

TEST(HeadlessUi, AQuitRequestHoldsTheButtonDown) {
    vorlane::events::SetQuitRequested();
    EXPECT_TRUE(Button());
}

// Playback waits for ever for its buffers' callbacks; after a quit request such a wait ends
// even if the callback never comes.
TEST(HeadlessUi, AQuitRequestEndsAWaitForEverThatNothingEnds) {
    MPSemaphoreID never = nullptr;
    ASSERT_EQ(MPCreateSemaphore(1, 0, &never), noErr);
    vorlane::events::SetQuitRequested();
    // Detached, so that a wait that does not end fails the test instead of hanging it.
    auto result = std::make_shared<std::promise<OSStatus>>();
    auto waited = result->get_future();
    std::thread([never, result] {
        result->set_value(MPWaitOnSemaphore(never, kDurationForever));
    }).detach();
    ASSERT_EQ(waited.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(waited.get(), kMPTimeoutErr);
    MPDeleteSemaphore(never);
}

}  // namespace

namespace {

VLUiNowPlaying HostState() {
    VLUiNowPlaying state;
    std::memset(&state, 0x55, sizeof state);  // every field is written
    vorlane::events::UiHost().nowPlaying(&state);
    return state;
}

TEST(UiHost, HandsTheBackendWhatPlaysAndWhyAFileFailed) {
    namespace np = vorlane::nowplaying;
    np::ResetForTest();
    VLUiNowPlaying state = HostState();
    EXPECT_EQ(state.fileNumber, 0u);
    EXPECT_FALSE(state.playing);
    EXPECT_STREQ(state.displayName, "");
    EXPECT_STREQ(state.failure, "");

    np::BeginFile("/music/Chord 16.aiff");
    np::SetDuration(12);
    np::ChannelStarted();
    np::Played(3 * 22050, 22050);
    state = HostState();
    EXPECT_EQ(state.fileNumber, 1u);
    EXPECT_TRUE(state.playing);
    EXPECT_DOUBLE_EQ(state.elapsedSeconds, 3);
    EXPECT_DOUBLE_EQ(state.totalSeconds, 12);
    EXPECT_STREQ(state.displayName, "Chord 16.aiff");
    np::ChannelEnded();

    np::BeginFile("/music/fake.wav");
    vorlane::diag::FileFailed("/music/fake.wav", vorlane::diag::Reason::kNotSound);
    state = HostState();
    EXPECT_FALSE(state.playing);
    EXPECT_EQ(std::string(state.failure),
              "Could not play fake.wav: " +
                  std::string(vorlane::diag::ReasonText(vorlane::diag::Reason::kNotSound)));

    // Until the next file begins.
    np::BeginFile("/music/next.wav");
    EXPECT_STREQ(HostState().failure, "");
}

TEST(UiHost, CutsALongNameBetweenCharacters) {
    namespace np = vorlane::nowplaying;
    np::ResetForTest();
    std::string name;
    for (int i = 0; i < 200; ++i)
        name += "\xC3\xA9";  // é, two bytes each
    np::BeginFile("/music/" + name);
    const VLUiNowPlaying state = HostState();
    const std::string shown = state.displayName;
    EXPECT_EQ(shown.size(), 254u);
    EXPECT_EQ(shown, name.substr(0, 254));
}

}  // namespace
