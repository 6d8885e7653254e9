/*
 * Checks that GetQDGlobalsScreenBits clears the given bitmap in headless mode and returns the
 * pointer it got, null included.
 */
#include "quickdraw/QuickDraw.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(QuickDraw, HeadlessScreenIsAnEmptyBitmap) {
    setenv("VORLANE_UI", "headless", 1);
    InitCursor();
    BitMap bits;
    // Non-zero junk first, so that the zeros below must come from the call.
    bits.baseAddr = reinterpret_cast<Ptr>(1);
    bits.rowBytes = 99;
    bits.bounds = Rect{1, 2, 3, 4};
    EXPECT_EQ(GetQDGlobalsScreenBits(&bits), &bits);
    EXPECT_EQ(bits.baseAddr, nullptr);
    EXPECT_EQ(bits.rowBytes, 0);
    EXPECT_EQ(bits.bounds.top, 0);
    EXPECT_EQ(bits.bounds.left, 0);
    EXPECT_EQ(bits.bounds.bottom, 0);
    EXPECT_EQ(bits.bounds.right, 0);
    EXPECT_EQ(GetQDGlobalsScreenBits(nullptr), nullptr);
}

}  // namespace
