// The headless UI backend, chosen by VORLANE_UI or by the absence of a display.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include "events/EventQueue.h"
#include "events/Events.h"
#include "events/UiBackend.h"
#include "multiprocessing/Multiprocessing.h"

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
