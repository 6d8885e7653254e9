/*
 * Checks the conversion of Mac Roman bytes to UTF-8 in two ways: chosen bytes against their
 * expected characters, then the byte values 1 to 255 for the shape of their encoding. Both tests
 * convert through one small helper.
 */
#include <gtest/gtest.h>

#include <vector>

#include "resources/MacRoman.h"

using vorlane::resources::MacRomanToUtf8;

namespace {

std::string Convert(std::vector<uint8_t> bytes) {
    return MacRomanToUtf8(bytes);
}

TEST(MacRoman, AsciiPassesThroughAndUpperHalfMapsToUnicode) {
    EXPECT_EQ(Convert({'S', 'n', 'd', ' ', '1'}), "Snd 1");
    struct Case {
        uint8_t byte;
        const char* utf8;
    } cases[] = {
        {0x80, "\u00C4"}, {0x8E, "\u00E9"}, {0xA5, "\u2022"}, {0xA9, "\u00A9"},
        {0xB9, "\u03C0"}, {0xCA, "\u00A0"}, {0xD2, "\u201C"}, {0xDB, "\u20AC"},
        {0xDE, "\uFB01"}, {0xF0, "\uF8FF"}, {0xF5, "\u0131"}, {0xFF, "\u02C7"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Convert({c.byte}), c.utf8) << int(c.byte);
}

// Every byte gives exactly one well-formed UTF-8 character, so names never carry stray
// bytes into the rest of the system.
TEST(MacRoman, EveryByteBecomesOneWellFormedCharacter) {
    // Starts at 1, so the zero byte is not covered here.
    for (int b = 1; b < 256; ++b) {
        const std::string s = Convert({uint8_t(b)});
        ASSERT_FALSE(s.empty());
        const auto lead = uint8_t(s[0]);
        // The lead byte tells the length: 110xxxxx means 2 bytes and 1110xxxx means 3. Anything
        // else from 0x80 up gives 0, which no non-empty string can match.
        const size_t expected = lead < 0x80 ? 1 : lead >> 5 == 6 ? 2 : lead >> 4 == 14 ? 3 : 0;
        ASSERT_EQ(s.size(), expected) << b;
        for (size_t i = 1; i < s.size(); ++i)
            EXPECT_EQ(uint8_t(s[i]) >> 6, 2) << b;
        if (b >= 0x80) {
            EXPECT_GT(s.size(), 1u) << b;
        }
    }
}

}  // namespace
