// The headless UI backend, chosen by VORLANE_UI or by the absence of a display.
#include <gtest/gtest.h>

#include <cstdlib>

#include "events/EventQueue.h"
#include "events/Events.h"
#include "events/UiBackend.h"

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

}  // namespace
