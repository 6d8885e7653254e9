/*
 * Checks that Gestalt answers the Menu Manager query from an environment setting and rejects
 * unknown selectors and a null response.
 */
#include "gestalt/Gestalt.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(Gestalt, MenuLayoutFollowsTheSetting) {
    const struct {
        const char* setting;  // nullptr: unset
        SInt32 response;
    } cases[] = {
        {nullptr, 0}, {"classic", 0},  {"aqua", gestaltMenuMgrAquaLayoutMask},
        {"", 0},      {"AQUA-ish", 0},
    };
    // The variable changes between calls in one process, so Gestalt must read it afresh.
    for (const auto& c : cases) {
        if (c.setting) {
            setenv("VORLANE_MENU_LAYOUT", c.setting, 1);
        } else {
            unsetenv("VORLANE_MENU_LAYOUT");
        }
        // Starts at a value no case expects, so a 0 must have been written by the call.
        SInt32 response = -1;
        EXPECT_EQ(Gestalt(gestaltMenuMgrAttr, &response), noErr);
        EXPECT_EQ(response, c.response) << (c.setting ? c.setting : "(unset)");
        EXPECT_EQ((response & gestaltMenuMgrAquaLayoutMask) != 0, c.response != 0);
    }
    // Keeps the last setting from reaching later tests.
    unsetenv("VORLANE_MENU_LAYOUT");
}

TEST(Gestalt, UnknownSelectorsAndNilResponse) {
    SInt32 response = 77;
    EXPECT_EQ(Gestalt(FourCC("sysv"), &response), gestaltUndefSelectorErr);
    EXPECT_EQ(Gestalt(0, &response), gestaltUndefSelectorErr);
    EXPECT_EQ(Gestalt(gestaltMenuMgrAttr, nullptr), paramErr);
}

}  // namespace
