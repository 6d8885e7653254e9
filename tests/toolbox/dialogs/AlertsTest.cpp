// Alerts from the application's resources, headless: their text on standard error and the
// default button's item as the answer. Each run is a process of its own (the resource file is
// read once per process).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../menus/ProbeRun.h"
#include "../resources/ForkBuilder.h"

namespace fs = std::filesystem;
using vorlane::testing::Append16;
using vorlane::testing::Append32;
using vorlane::testing::BuildFork;
using vorlane::testing::ForkEntry;
using vorlane::testing::RunProbe;
using vorlane::testing::WriteBytes;

namespace {

const std::string kProbe = RESOURCE_PROBE;
const std::string kResourceFile = VORLANE_BINARY_DIR "/app/Vorlane.rsrc";

// One entry of a dialog item list before it is turned into bytes by ItemList().
struct DitlItem {
    UInt8 type;
    std::string text;  // for an icon: its two ID bytes
};

// Builds the item list in its stored form: a 16-bit count, then for each item 4 placeholder bytes,
// an 8-byte rectangle, a type byte, a length byte and the text. The length has one byte, so a text
// may have at most 255 bytes.
std::vector<uint8_t> ItemList(const std::vector<DitlItem>& items) {
    std::vector<uint8_t> b;
    // The stored count is one less than the number of items, so two items store 1. An empty list
    // would store 0xFFFF.
    Append16(b, uint16_t(items.size() - 1));
    for (const auto& item : items) {
        Append32(b, 0);
        for (int i = 0; i < 4; ++i)
            Append16(b, uint16_t(10 * i));
        b.push_back(item.type);
        b.push_back(uint8_t(item.text.size()));
        b.insert(b.end(), item.text.begin(), item.text.end());
        // Items start at even offsets. The fixed part of an item is 14 bytes, so a pad byte is
        // needed just when the text length is odd; it is not counted in the length byte.
        if (b.size() & 1)
            b.push_back(0);
    }
    return b;
}

// Builds a 12-byte alert: an 8-byte rectangle, the ID of its item list and the 16-bit stages word,
// which holds four bits for each of four stages.
std::vector<uint8_t> AlertBytes(SInt16 itemList, UInt16 stages) {
    std::vector<uint8_t> b;
    for (int i = 0; i < 4; ++i)
        Append16(b, uint16_t(40 * i));
    Append16(b, uint16_t(itemList));
    Append16(b, stages);
    return b;
}

class Alerts : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process ID and test name keep tests that run at the same time from writing to each
        // other's file.
        file_ = fs::temp_directory_path() /
                ("vorlane-alerts-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".rsrc");
    }
    void TearDown() override { fs::remove(file_); }
    // Replaces the test's one resource file, so a probe must finish with it before the next call.
    std::string Write(const std::vector<ForkEntry>& entries) {
        WriteBytes(file_, BuildFork(entries).bytes);
        return file_.string();
    }
    fs::path file_;
};

TEST_F(Alerts, TheProgramsAlertsGoToStandardError) {
    const auto about = RunProbe(kProbe, {"alert", "plain", "129"}, kResourceFile);
    EXPECT_EQ(about.out, "hit 1\n");
    // Finding the text at position 0 means that the output starts with it; the rest of that line
    // is left open.
    EXPECT_EQ(about.err.rfind("vorlane: Vorlane ", 0), 0u) << about.err;
    EXPECT_NE(about.err.find("\nPlays sound files one after another: "), std::string::npos);

    const auto startup = RunProbe(kProbe, {"alert", "stop", "128"}, kResourceFile);
    EXPECT_EQ(startup.out, "hit 1\n");
    EXPECT_EQ(startup.err,
              "vorlane: Vorlane could not start. Its menus or its sound services are missing.\n");
}

TEST_F(Alerts, StaticTextIsJoinedWithItsParametersAndTheStagesChooseTheDefault) {
    // The stages word decides the answer: with 0x8888 the top bit of each stage is set and item 2
    // is the default, with 0x7777 it is clear and item 1 is. Both alerts share list 201. Of its
    // items just the static texts are printed, one to a line: type 8, and 0x88, which is the same
    // type with the disabled bit set. The buttons and the icon leave no text.
    const std::string file = Write({
        {FourCC("ALRT"), 200, {}, AlertBytes(201, 0x8888)},
        {FourCC("DITL"),
         201,
         {},
         ItemList({{4, "OK"},
                   {4, "Cancel"},
                   {8, "Hello ^0 and ^9"},
                   {32, std::string("\x00\x01", 2)},
                   {0x88, "Caf\x8E"}})},
        {FourCC("ALRT"), 202, {}, AlertBytes(201, 0x7777)},
    });
    for (const char* kind : {"plain", "stop", "note", "caution"}) {
        SCOPED_TRACE(kind);
        const auto run = RunProbe(kProbe, {"alert", kind, "200", "world"}, file);
        EXPECT_EQ(run.out, "hit 2\n");
        // "world" replaces ^0, while ^9 is no parameter and stays. The Mac Roman byte 0x8E comes
        // out as the two UTF-8 bytes of an accented e.
        EXPECT_EQ(run.err, "vorlane: Hello world and ^9\nCaf\xC3\xA9\n");
    }
    // Without ParamText "^0" stands for nothing; the first stage's default is item 1.
    const auto plain = RunProbe(kProbe, {"alert", "plain", "202"}, file);
    EXPECT_EQ(plain.out, "hit 1\n");
    EXPECT_EQ(plain.err, "vorlane: Hello  and ^9\nCaf\xC3\xA9\n");
}

TEST_F(Alerts, MissingOrDamagedAlertsAnswerMinusOne) {
    const auto list = ItemList({{4, "OK"}, {8, "Text"}});
    auto textPastEnd = list;
    // The count takes 2 bytes and the "OK" item 14 + 2 = 16; in the second item 4 + 8 + 1 = 13
    // bytes precede the length. That is offset 31 of 36, so 4 bytes of text remain where 90 are
    // now claimed.
    textPastEnd[2 + 16 + 13] = 90;  // the second item's length byte
    // Each case breaks one link of the chain from alert to item list to items. The last one keeps
    // the count for two items but cuts the bytes after the first.
    const struct Case {
        const char* name;
        std::vector<ForkEntry> entries;
        const char* why;
    } cases[] = {
        {"no alert", {{FourCC("DITL"), 201, {}, list}}, "its resource is missing"},
        {"short alert", {{FourCC("ALRT"), 200, {}, {0, 1, 2}}}, "its resource is damaged"},
        {"no item list",
         {{FourCC("ALRT"), 200, {}, AlertBytes(201, 0)}},
         "its item list is missing"},
        {"item past the end",
         {{FourCC("ALRT"), 200, {}, AlertBytes(201, 0)}, {FourCC("DITL"), 201, {}, textPastEnd}},
         "its item list is damaged"},
        {"more items counted than stored",
         {{FourCC("ALRT"), 200, {}, AlertBytes(201, 0)},
          {FourCC("DITL"), 201, {}, std::vector<uint8_t>(list.begin(), list.begin() + 2 + 16)}},
         "its item list is damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = RunProbe(kProbe, {"alert", "stop", "200"}, Write(c.entries));
        EXPECT_EQ(run.out, "hit -1\n");
        // Comparing the whole output also proves that no part of a damaged alert's text is printed
        // before the error.
        EXPECT_EQ(run.err, std::string("vorlane: alert 200 cannot be shown: ") + c.why + "\n");
    }
}

}  // namespace
