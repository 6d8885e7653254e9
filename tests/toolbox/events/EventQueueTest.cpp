// WaitNextEvent over the event queue, waiting on its own wake-up or on the GLib main context.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "events/EventQueue.h"
#include "events/Events.h"

namespace {

// Copies a field out of a packed record: gtest binds references, which such fields cannot take.
template <typename T>
T Value(T field) {
    return field;
}

using vorlane::events::PostEvent;

EventRecord Key(char c, EventModifiers modifiers = 0) {
    EventRecord ev{};
    ev.what = keyDown;
    ev.message = static_cast<UInt8>(c);
    ev.modifiers = modifiers;
    return ev;
}

class EventQueue : public ::testing::Test {
  protected:
    void SetUp() override { FlushEvents(everyEvent, 0); }
};

TEST_F(EventQueue, NoEventMeansFalseAndANullEvent) {
    EventRecord ev{};
    ev.what = keyDown;
    EXPECT_FALSE(WaitNextEvent(everyEvent, &ev, 1, nullptr));
    EXPECT_EQ(ev.what, nullEvent);
    EXPECT_FALSE(WaitNextEvent(everyEvent, &ev, 0, nullptr));
}

TEST_F(EventQueue, EventsComeOutInOrderWithTheirFields) {
    PostEvent(Key('o', cmdKey));
    PostEvent(Key('q'));
    EventRecord ev{};
    ASSERT_TRUE(WaitNextEvent(everyEvent, &ev, 10, nullptr));
    EXPECT_EQ(ev.what, keyDown);
    EXPECT_EQ(ev.message & charCodeMask, static_cast<UInt32>('o'));
    EXPECT_EQ(ev.modifiers & cmdKey, cmdKey);
    EXPECT_NE(Value(ev.when), 0u);
    ASSERT_TRUE(WaitNextEvent(everyEvent, &ev, 10, nullptr));
    EXPECT_EQ(ev.message & charCodeMask, static_cast<UInt32>('q'));
    EXPECT_FALSE(WaitNextEvent(everyEvent, &ev, 0, nullptr));
}

TEST_F(EventQueue, MaskSelectsKindsAndLeavesTheRestQueued) {
    EventRecord down{};
    down.what = mouseDown;
    PostEvent(Key('a'));
    PostEvent(down);
    EventRecord ev{};
    ASSERT_TRUE(WaitNextEvent(mDownMask, &ev, 10, nullptr));
    EXPECT_EQ(ev.what, mouseDown);
    EXPECT_FALSE(WaitNextEvent(highLevelEventMask, &ev, 0, nullptr));
    ASSERT_TRUE(WaitNextEvent(everyEvent, &ev, 0, nullptr));
    EXPECT_EQ(ev.what, keyDown);
}

TEST_F(EventQueue, FlushEventsRemovesTheKindsAskedFor) {
    EventRecord down{};
    down.what = mouseDown;
    PostEvent(Key('a'));
    PostEvent(down);
    PostEvent(Key('b'));
    FlushEvents(keyDownMask, 0);
    EventRecord ev{};
    ASSERT_TRUE(WaitNextEvent(everyEvent, &ev, 0, nullptr));
    EXPECT_EQ(ev.what, mouseDown);
    EXPECT_FALSE(WaitNextEvent(everyEvent, &ev, 0, nullptr));
}

TEST_F(EventQueue, AnEventPostedFromAnotherThreadEndsTheWait) {
    // The longest sleep there is: only the posted event can end this wait within the test's
    // time-out.
    std::thread poster([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        PostEvent(Key('x'));
    });
    EventRecord ev{};
    const bool got = WaitNextEvent(everyEvent, &ev, 0xFFFFFFFF, nullptr);
    poster.join();
    ASSERT_TRUE(got);
    EXPECT_EQ(ev.message & charCodeMask, static_cast<UInt32>('x'));
}

// A quit asked for from another thread (or a signal handler) ends the longest wait: the wait calls
// the quit requester, which queues the quit.
TEST_F(EventQueue, AQuitRequestedElsewhereEndsTheWaitThroughTheRequester) {
    vorlane::events::SetQuitRequester([] { PostEvent(Key('q')); });
    std::thread requester([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        vorlane::events::RequestQuit();
    });
    EventRecord ev{};
    const bool got = WaitNextEvent(everyEvent, &ev, 0xFFFFFFFF, nullptr);
    requester.join();
    vorlane::events::SetQuitRequester(nullptr);
    ASSERT_TRUE(got);
    EXPECT_EQ(ev.message & charCodeMask, static_cast<UInt32>('q'));
}

TEST_F(EventQueue, GLibSourcesRunWhileWaitingOnceTheMainContextIsServiced) {
    vorlane::events::ServiceMainContext();
    bool ran = false;
    g_idle_add(
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            PostEvent(Key('i'));
            return G_SOURCE_REMOVE;
        },
        &ran);
    EventRecord ev{};
    ASSERT_TRUE(WaitNextEvent(everyEvent, &ev, 60 * 60 * 10, nullptr));
    EXPECT_TRUE(ran);
    EXPECT_EQ(ev.message & charCodeMask, static_cast<UInt32>('i'));
}

// A stop asked for from outside the windows reads as the button down while an event is handled:
// once for the file playing, or at every read for the rest of the event.
TEST_F(EventQueue, AStopRequestHoldsTheButtonDownWhileAnEventIsHandled) {
    using vorlane::events::RequestStop;
    EventRecord ev{};
    ASSERT_FALSE(WaitNextEvent(everyEvent, &ev, 0, nullptr));
    // Waiting, the program plays nothing: a stop then is dropped, not kept for later.
    RequestStop(false);
    RequestStop(true);
    EXPECT_FALSE(Button());
    PostEvent(Key('a'));
    ASSERT_TRUE(WaitNextEvent(everyEvent, &ev, 0, nullptr));
    EXPECT_FALSE(Button());

    RequestStop(false);
    EXPECT_TRUE(Button());
    EXPECT_FALSE(Button()) << "the stop of one file is read once";
    RequestStop(false);
    vorlane::events::DropFileStop();
    EXPECT_FALSE(Button()) << "a file that ended before the read takes its stop with it";

    RequestStop(true);
    for (int read = 0; read < 3; ++read)
        EXPECT_TRUE(Button()) << read;
    vorlane::events::EventHandled();
    EXPECT_FALSE(Button()) << "the stop of the event ends with its handling";

    // The next event begins without the stops asked for during the last one.
    PostEvent(Key('b'));
    ASSERT_TRUE(WaitNextEvent(everyEvent, &ev, 0, nullptr));
    RequestStop(true);
    PostEvent(Key('c'));
    ASSERT_TRUE(WaitNextEvent(everyEvent, &ev, 0, nullptr));
    EXPECT_FALSE(Button());
}

TEST(Ticks, CountSixtiethsOfASecond) {
    const UInt32 before = TickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const UInt32 after = TickCount();
    EXPECT_GE(after - before, 5u);  // 0.1 s is 6 ticks; allow for rounding at both ends
}

}  // namespace
