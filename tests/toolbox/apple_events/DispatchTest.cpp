// Handlers, the queue of high-level events, and sending to the own process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "apple_events/AppleEvents.h"
#include "events/Events.h"
#include "process/Processes.h"

namespace {

// Copies a field out of a packed record: gtest binds references, which such fields cannot take.
template <typename T>
T Value(T field) {
    return field;
}

// Links a test to RecordingHandler. Its address passes through the Apple Event Manager as the
// refcon, so the object has to stay alive as long as a handler is registered with it.
struct Seen {
    std::vector<SInt32> values;  // the direct object of each handled event
    SRefCon refcon = 0;
    // What the handler returns. A test sets it before dispatch to see where a handler's error
    // comes out: from AEProcessAppleEvent for a queued event, in the reply for a waited one.
    OSErr result = noErr;
};

// Gets its Seen back from the refcon, notes the direct object and returns the result the test
// chose.
OSErr RecordingHandler(const AppleEvent* event, AppleEvent* reply, SRefCon refcon) {
    auto* seen = reinterpret_cast<Seen*>(refcon);
    seen->refcon = refcon;
    // A defined start value: if the direct object cannot be read, -1 is recorded, which none of
    // the tests send.
    SInt32 value = -1;
    AEGetParamPtr(event, keyDirectObject, typeSInt32, nullptr, &value, 4, nullptr);
    seen->values.push_back(value);
    // Holds for kAENoReply sends too: the handler is handed a real reply event even where the
    // sender passed no reply.
    EXPECT_EQ(reply->descriptorType, typeAppleEvent);
    return seen->result;
}

// Builds an event of class "test" with value as its direct object. The caller owns the result and
// must dispose of it. The checks are EXPECT because gtest's fatal assertions work only in
// functions returning void.
AppleEvent EventTo(ProcessSerialNumber psn, AEEventID id, SInt32 value) {
    AEAddressDesc target;
    EXPECT_EQ(AECreateDesc(typeProcessSerialNumber, &psn, sizeof psn, &target), noErr);
    AppleEvent event;
    EXPECT_EQ(AECreateAppleEvent(FourCC("test"), id, &target, kAutoGenerateReturnID,
                                 kAnyTransactionID, &event),
              noErr);
    // The event goes on being used after its target descriptor is gone, so it must hold its own
    // copy of the address.
    AEDisposeDesc(&target);
    EXPECT_EQ(AEPutParamPtr(&event, keyDirectObject, typeSInt32, &value, 4), noErr);
    return event;
}

// Takes queued events until a high-level one arrives (bounded by a generous number of waits).
bool NextHighLevel(EventRecord* ev) {
    // A sleep of 1 is one tick, a sixtieth of a second, so 600 rounds give up after about ten
    // seconds. Other events taken on the way are dropped.
    for (int i = 0; i < 600; ++i) {
        if (WaitNextEvent(everyEvent, ev, 1, nullptr) && ev->what == kHighLevelEvent)
            return true;
    }
    return false;
}

class Dispatch : public ::testing::Test {
  protected:
    void SetUp() override {
        // Asks for leftovers of earlier tests to be dropped; the stop mask of 0 names no kind of
        // event at which to halt.
        FlushEvents(everyEvent, 0);
        // gtest builds a new fixture for each test, so the address of seen_ is registered anew
        // here and is valid only until that test ends.
        ASSERT_EQ(AEInstallEventHandler(FourCC("test"), FourCC("one "),
                                        NewAEEventHandlerUPP(RecordingHandler),
                                        reinterpret_cast<SRefCon>(&seen_), false),
                  noErr);
    }
    void TearDown() override {
        // Has to happen before seen_ is destroyed, or the table would keep a refcon to a dead
        // object. The nullptr names no particular handler.
        AERemoveEventHandler(FourCC("test"), FourCC("one "), nullptr, false);
    }
    Seen seen_;
};

TEST_F(Dispatch, SelfSendWithoutReplyIsQueuedAndDispatchedInOrder) {
    const ProcessSerialNumber self{0, kCurrentProcess};
    for (SInt32 v : {1, 2}) {
        AppleEvent event = EventTo(self, FourCC("one "), v);
        // Filled with a type and a bogus handle, so that a send which leaves the reply alone is
        // noticed below.
        AppleEvent reply{typeAERecord, reinterpret_cast<Handle>(1)};  // must be overwritten
        ASSERT_EQ(AESend(&event, &reply, kAENoReply, kAENormalPriority, kAEDefaultTimeout, nullptr,
                         nullptr),
                  noErr);
        EXPECT_EQ(Value(reply.descriptorType), typeNull);
        EXPECT_EQ(Value(reply.dataHandle), nullptr);
        AEDisposeDesc(&event);  // the queued copy is the Apple Event Manager's own
    }
    EXPECT_TRUE(seen_.values.empty()) << "a queued event is handled only when processed";
    // The values must come out as 1, then 2: first sent, first handled.
    for (SInt32 expected : {1, 2}) {
        EventRecord ev{};
        ASSERT_TRUE(NextHighLevel(&ev));
        EXPECT_EQ(Value(ev.message), FourCC("test"));
        // A high-level event carries its event ID in the where field, upper half in v and lower
        // half in h. "one " is 0x6F6E6520, so v is 0x6F6E and h is 0x6520. Going through UInt16
        // keeps a negative half from spreading sign bits over the other.
        EXPECT_EQ((static_cast<UInt32>(static_cast<UInt16>(ev.where.v)) << 16) |
                      static_cast<UInt16>(ev.where.h),
                  FourCC("one "));
        EXPECT_EQ(AEProcessAppleEvent(&ev), noErr);
        // Must be fatal, since back() on an empty vector is undefined.
        ASSERT_FALSE(seen_.values.empty());
        EXPECT_EQ(seen_.values.back(), expected);
    }
    EXPECT_EQ(seen_.refcon, reinterpret_cast<SRefCon>(&seen_));
}

TEST_F(Dispatch, HandlerResultComesBackAndUnhandledEventsSaySo) {
    seen_.result = -1234;
    AppleEvent event = EventTo(ProcessSerialNumber{0, kCurrentProcess}, FourCC("one "), 9);
    // Sending succeeds although the handler will fail: at this point the event is just queued, and
    // the -1234 appears when it is processed.
    ASSERT_EQ(AESend(&event, nullptr, kAENoReply, 0, -1, nullptr, nullptr), noErr);
    AEDisposeDesc(&event);
    EventRecord ev{};
    ASSERT_TRUE(NextHighLevel(&ev));
    EXPECT_EQ(AEProcessAppleEvent(&ev), -1234);

    // No handler is installed for "none", yet the send must still return noErr; the missing
    // handler shows up at processing. The variable can be reused because its former event was
    // disposed of above.
    event = EventTo(ProcessSerialNumber{0, kCurrentProcess}, FourCC("none"), 0);
    ASSERT_EQ(AESend(&event, nullptr, kAENoReply, 0, -1, nullptr, nullptr), noErr);
    AEDisposeDesc(&event);
    ASSERT_TRUE(NextHighLevel(&ev));
    EXPECT_EQ(AEProcessAppleEvent(&ev), errAEEventNotHandled);

    EventRecord notHighLevel{};
    notHighLevel.what = mouseDown;
    EXPECT_EQ(AEProcessAppleEvent(&notHighLevel), errAENotAppleEvent);
}

TEST_F(Dispatch, WaitReplyToSelfCallsTheHandlerAtOnce) {
    ProcessSerialNumber self;
    // Asks for the real serial number instead of the kCurrentProcess constant, so a self-send is
    // recognised by that form of address as well.
    ASSERT_EQ(GetCurrentProcess(&self), noErr);
    EXPECT_EQ(self.lowLongOfPSN, static_cast<UInt32>(getpid()));
    seen_.result = -43;
    AppleEvent event = EventTo(self, FourCC("one "), 5);
    AppleEvent reply;
    ASSERT_EQ(AESend(&event, &reply, kAEWaitReply, 0, -1, nullptr, nullptr), noErr);
    AEDisposeDesc(&event);
    // No event was fetched or processed in between, so the handler can have run only inside
    // AESend.
    ASSERT_EQ(seen_.values.size(), 1u);
    EXPECT_EQ(seen_.values[0], 5);
    SInt32 number = 0;
    // AESend itself returned noErr; the handler's -43 travels in the reply's error number
    // parameter.
    ASSERT_EQ(AEGetParamPtr(&reply, keyErrorNumber, typeSInt32, nullptr, &number, 4, nullptr),
              noErr);
    EXPECT_EQ(number, -43);
    AEDisposeDesc(&reply);
}

TEST_F(Dispatch, OtherTargetsAndModesAreRefused) {
    // The low half of a serial number is a process id here, and Linux keeps those below 4194304,
    // so 12345678 can match no process.
    AppleEvent other = EventTo(ProcessSerialNumber{0, 12345678}, FourCC("one "), 1);
    EXPECT_EQ(AESend(&other, nullptr, kAENoReply, 0, -1, nullptr, nullptr), procNotFound);
    AEDisposeDesc(&other);

    const OSType signature = FourCC("ttxt");
    AEAddressDesc byType;
    // An address by application signature, a form the sender does not resolve even though the
    // event itself can be created with it.
    ASSERT_EQ(AECreateDesc(typeType, &signature, 4, &byType), noErr);
    AppleEvent event;
    ASSERT_EQ(AECreateAppleEvent(kCoreEventClass, kAEOpenDocuments, &byType, -1, 0, &event), noErr);
    AEDisposeDesc(&byType);
    EXPECT_EQ(AESend(&event, nullptr, kAENoReply, 0, -1, nullptr, nullptr),
              errAEUnknownAddressType);
    AEDisposeDesc(&event);

    AppleEvent self = EventTo(ProcessSerialNumber{0, kCurrentProcess}, FourCC("one "), 1);
    // The target is valid this time, so the refusal comes from the send mode alone.
    EXPECT_EQ(AESend(&self, nullptr, kAEQueueReply, 0, -1, nullptr, nullptr), errAEUnknownSendMode);
    AEDisposeDesc(&self);
    // A list has the same C type as an event, so the compiler accepts it and the check has to be
    // made on the descriptor at run time.
    AEDescList list;
    ASSERT_EQ(AECreateList(nullptr, 0, false, &list), noErr);
    EXPECT_EQ(AESend(&list, nullptr, kAENoReply, 0, -1, nullptr, nullptr), errAENotAppleEvent);
    AEDisposeDesc(&list);
    EventRecord ev{};
    // With a sleep of 0 the call does not wait. None of the four refused sends may have left an
    // event behind or, as the next check shows, reached the handler.
    EXPECT_FALSE(WaitNextEvent(everyEvent, &ev, 0, nullptr)) << "nothing was queued";
    EXPECT_TRUE(seen_.values.empty());
}

TEST_F(Dispatch, HandlerTableReplacesRemovesAndMatchesWildcards) {
    AEEventHandlerUPP got = nullptr;
    SRefCon refcon = 0;
    ASSERT_EQ(AEGetEventHandler(FourCC("test"), FourCC("one "), &got, &refcon, false), noErr);
    EXPECT_EQ(got, &RecordingHandler);
    // A null handler is refused at installation, so the table cannot hold an entry that would be
    // called through a null pointer.
    EXPECT_EQ(AEInstallEventHandler(FourCC("test"), FourCC("one "), nullptr, 0, false), paramErr);

    // A separate record from seen_, so the test can tell that the wildcard entry did the handling.
    // It is a local, so its handler must be removed before the test ends; TearDown takes out just
    // "one ".
    Seen any;
    ASSERT_EQ(AEInstallEventHandler(FourCC("test"), typeWildCard, RecordingHandler,
                                    reinterpret_cast<SRefCon>(&any), false),
              noErr);
    // "two " has no entry of its own and therefore falls to the wildcard.
    AppleEvent event = EventTo(ProcessSerialNumber{0, kCurrentProcess}, FourCC("two "), 8);
    AppleEvent reply;
    ASSERT_EQ(AESend(&event, &reply, kAEWaitReply, 0, -1, nullptr, nullptr), noErr);
    AEDisposeDesc(&reply);
    AEDisposeDesc(&event);
    ASSERT_EQ(any.values.size(), 1u);
    EXPECT_EQ(any.values[0], 8);
    EXPECT_EQ(AERemoveEventHandler(FourCC("test"), typeWildCard, RecordingHandler, false), noErr);
    // The second removal proves the first one took effect: there is no longer an entry to find.
    EXPECT_EQ(AERemoveEventHandler(FourCC("test"), typeWildCard, RecordingHandler, false),
              errAEHandlerNotFound);
}

}  // namespace
