/*
 * Passes DebugStr length-prefixed strings and compares captured standard error with the exact line
 * expected.
 */
#include <gtest/gtest.h>

#include "debugger/Debugger.h"

namespace {

TEST(DebugStr, WritesOneLineToStandardErrorAndReturns) {
    // A newline or carriage return inside the counted text must come out as a space, so that one
    // call stays one line.
    struct Case {
        std::basic_string<unsigned char> message;
        const char* line;
    } cases[] = {
        {{14, 'S', 'o', 'u', 'n', 'd', 'C', 'o', 'n', 'v', 'e', 'r', 't', 'e', 'r'},
         "vorlane: debugger: SoundConverter\n"},
        {{0}, "vorlane: debugger: \n"},
        {{5, 'a', '\n', 'b', '\r', 'c'}, "vorlane: debugger: a b c\n"},
        {{3, 'x', 'y', 'z', 'n', 'o', 't'}, "vorlane: debugger: xyz\n"},  // length byte rules
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        DebugStr(c.message.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    }
    testing::internal::CaptureStderr();
    // A null pointer gives the same line as an empty string.
    DebugStr(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "vorlane: debugger: \n");
}

}  // namespace
