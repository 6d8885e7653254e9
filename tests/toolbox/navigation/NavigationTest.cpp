// Navigation Services, headless: the dialog answers as cancelled.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "navigation/Navigation.h"

namespace {

// The constant is built during static initialisation, so the variable is set before any test runs,
// and it replaces a value from outside.
struct Headless {
    Headless() { setenv("VORLANE_UI", "headless", 1); }
} const kHeadless;

TEST(Navigation, DefaultOptions) {
    NavDialogOptions options;
    // With junk in each byte, a field reads as its default only if the call wrote it.
    std::memset(&options, 0xAB, sizeof options);
    ASSERT_EQ(NavGetDefaultDialogOptions(&options), noErr);
    EXPECT_EQ(options.version, kNavDialogOptionsVersion);
    EXPECT_EQ(UInt32{options.dialogOptionFlags}, UInt32(kNavDefaultNavDlogOptions));
    EXPECT_EQ(options.location.h, -1);
    EXPECT_EQ(options.location.v, -1);
    // These are Pascal strings, whose first byte is the length, so 0 means empty.
    EXPECT_EQ(options.clientName[0], 0);
    EXPECT_EQ(options.windowTitle[0], 0);
    EXPECT_EQ(options.message[0], 0);
    EXPECT_EQ(NavMenuItemSpecArrayHandle{options.popupExtension}, nullptr);
    EXPECT_EQ(NavGetDefaultDialogOptions(nullptr), paramErr);
}

TEST(Navigation, HeadlessDialogIsCancelledAndItsReplyReleased) {
    NavDialogOptions options;
    ASSERT_EQ(NavGetDefaultDialogOptions(&options), noErr);
    options.dialogOptionFlags = kNavAllFilesInPopup | kNavAllowMultipleFiles;
    // Options may be left out: null must lead to the same cancelled answer.
    for (NavDialogOptions* given : {&options, static_cast<NavDialogOptions*>(nullptr)}) {
        NavReplyRecord reply;
        // Even a cancelled dialog has to fill in the reply, since junk left in it would reach
        // NavDisposeReply as a handle.
        std::memset(&reply, 0xCD, sizeof reply);
        EXPECT_EQ(NavGetFile(nullptr, &reply, given, nullptr, nullptr, nullptr, nullptr, nullptr),
                  userCanceledErr);
        EXPECT_FALSE(reply.validRecord);
        EXPECT_EQ(reply.version, kNavReplyRecordVersion);
        EXPECT_EQ(DescType{reply.selection.descriptorType}, typeNull);
        EXPECT_EQ(Handle{reply.selection.dataHandle}, nullptr);
        EXPECT_EQ(NavDisposeReply(&reply), noErr);
        EXPECT_EQ(DescType{reply.selection.descriptorType}, typeNull);
    }
    // A missing reply is a parameter error, reported instead of the cancellation.
    EXPECT_EQ(NavGetFile(nullptr, nullptr, &options, nullptr, nullptr, nullptr, nullptr, nullptr),
              paramErr);
    EXPECT_EQ(NavDisposeReply(nullptr), paramErr);
}

}  // namespace
