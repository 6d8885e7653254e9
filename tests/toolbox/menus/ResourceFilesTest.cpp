// Where the application's resource file is found, and menu bars from damaged or incomplete
// files: each case in a process of its own, as the file is read once per process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../resources/ForkBuilder.h"
#include "ProbeRun.h"

namespace fs = std::filesystem;
using vorlane::testing::Append16;
using vorlane::testing::Append32;
using vorlane::testing::BuildFork;
using vorlane::testing::ForkEntry;
using vorlane::testing::RunProbe;
using vorlane::testing::WriteBytes;

namespace {

// Starts the probe program as a child process with a chosen folder layout, working directory and
// resource file, and compares what it prints with the expected menus or error codes. The fixture
// gives each test an empty folder; the tests about the file's location copy the probe into it,
// while the others run the built probe and name a file. MenuBytes and MenuBarBytes encode the
// resources, BuildFork wraps them in a resource fork, WriteBytes stores that, and RunProbe returns
// the child's output.
const std::string kProbe = RESOURCE_PROBE;
const fs::path kResourceFile = VORLANE_BINARY_DIR "/app/Vorlane.rsrc";

// The application's own menus in the probe's output format, so a change to its menu resources or
// to the probe's printing has to be repeated here. Keys are printed as decimal character codes: 79
// is 'O', 81 is 'Q', 0 is no key.
const std::string kBuiltMenus =
    "menu 128 \"Vorlane\" on\n"
    "item 1 \"About Vorlane\u2026\" key 0 on\n"
    "menu 129 \"File\" on\n"
    "item 1 \"Open\u2026\" key 79 on\n"
    "item 2 \"-\" key 0 separator\n"
    "item 3 \"Quit\" key 81 on\n";

class ResourceFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process ID and the test's name keep tests that run at the same time in separate
        // folders.
        dir_ = fs::temp_directory_path() /
               ("vorlane-menus-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier process with the same ID may have left; copy_file would throw on
        // a file that already exists.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A copy of the probe at path, so that "beside the executable" is a folder of the test's.
    std::string ProbeAt(const fs::path& path) {
        fs::create_directories(path.parent_path());
        fs::copy_file(kProbe, path);
        return path.string();
    }

    fs::path dir_;
};

struct Item {
    std::string text;  // Mac OS Roman bytes
    UInt8 key = 0;
};

// Encodes a MENU resource. The header takes 14 bytes (ID 2, four zero words 8, flags 4), so the
// title's length byte is at offset 14. With the title "File" the first item starts at 14 + 1 + 4 =
// 19. The damage cases patch these offsets, so they must follow any change to the layout.
std::vector<uint8_t> MenuBytes(SInt16 id, UInt32 flags, const std::string& title,
                               const std::vector<Item>& items, bool terminated = true) {
    std::vector<uint8_t> b;
    Append16(b, uint16_t(id));
    for (int i = 0; i < 4; ++i)
        Append16(b, 0);
    Append32(b, flags);
    // Lengths are single bytes, so titles and item texts can have at most 255 bytes.
    b.push_back(uint8_t(title.size()));
    b.insert(b.end(), title.begin(), title.end());
    for (const auto& item : items) {
        b.push_back(uint8_t(item.text.size()));
        b.insert(b.end(), item.text.begin(), item.text.end());
        // Four bytes follow each item's text, and the second of them is the command key.
        b.insert(b.end(), {0, item.key, 0, 0});
    }
    // A zero length byte ends the item list. Passing false leaves it out, to build a menu whose
    // list runs into the end of the resource.
    if (terminated)
        b.push_back(0);
    return b;
}

// The count is given apart from the IDs so that the two can disagree: MenuBarBytes(3, {129, 129})
// announces three menus and stores two.
std::vector<uint8_t> MenuBarBytes(int16_t count, const std::vector<SInt16>& ids) {
    std::vector<uint8_t> b;
    Append16(b, uint16_t(count));
    for (SInt16 id : ids)
        Append16(b, uint16_t(id));
    return b;
}

TEST_F(ResourceFiles, FoundBesideTheProgram) {
    const std::string probe = ProbeAt(dir_ / "bin" / "probe");
    fs::copy_file(kResourceFile, dir_ / "bin" / "Vorlane.rsrc");
    const auto run = RunProbe(probe, {"menubar", "128"}, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kBuiltMenus);
    EXPECT_EQ(run.err, "");
}

TEST_F(ResourceFiles, FoundInTheInstalledDataFolder) {
    const std::string probe = ProbeAt(dir_ / "usr" / "bin" / "probe");
    fs::create_directories(dir_ / "usr" / "share" / "vorlane");
    // Seen from the program's folder this is ../share/vorlane, the layout of an installed package.
    fs::copy_file(kResourceFile, dir_ / "usr" / "share" / "vorlane" / "Vorlane.rsrc");
    EXPECT_EQ(RunProbe(probe, {"menubar", "128"}, "").out, kBuiltMenus);
}

TEST_F(ResourceFiles, NeverTakenFromTheWorkingDirectory) {
    const std::string probe = ProbeAt(dir_ / "bin" / "probe");
    fs::create_directories(dir_ / "work");
    // The only copy lies in the child's working directory, so any menus in the output would mean
    // that it was searched.
    fs::copy_file(kResourceFile, dir_ / "work" / "Vorlane.rsrc");
    const auto run = RunProbe(probe, {"menubar", "128"}, "", (dir_ / "work").string());
    EXPECT_EQ(run.out, "nil ResError -193 MemError 0\n");
    EXPECT_EQ(run.err, "vorlane: the application's resource file Vorlane.rsrc is missing\n");
}

TEST_F(ResourceFiles, TheNamedFileIsUsedInstead) {
    const std::string probe = ProbeAt(dir_ / "bin" / "probe");
    // A decoy: if the named file were ignored, the built menus would be printed instead of "Solo".
    // For the missing name below, it shows that there is no fallback to the file beside the
    // program.
    fs::copy_file(kResourceFile, dir_ / "bin" / "Vorlane.rsrc");
    const fs::path other = dir_ / "other.rsrc";
    WriteBytes(other, BuildFork({{FourCC("MBAR"), 128, {}, MenuBarBytes(1, {200})},
                                 {FourCC("MENU"), 200, {}, MenuBytes(200, 3, "Solo", {{"One"}})}})
                          .bytes);
    EXPECT_EQ(RunProbe(probe, {"menubar", "128"}, other.string()).out,
              "menu 200 \"Solo\" on\nitem 1 \"One\" key 0 on\n");
    const auto missing = RunProbe(probe, {"menubar", "128"}, (dir_ / "none.rsrc").string());
    EXPECT_EQ(missing.out, "nil ResError -193 MemError 0\n");
    EXPECT_NE(missing.err.find("vorlane: cannot read the resource file"), std::string::npos);
}

TEST_F(ResourceFiles, EnableFlagsKeysAndMacRomanText) {
    // Bit 0 the menu, bit n item n: item 2 is disabled; a control character is no key.
    const UInt32 flags = 0b1011;
    // The lowercase 'k' is expected back as 107, so keys are kept as stored and not raised to
    // uppercase. 0x1B is the control character that has to come out as key 0.
    const std::vector<Item> items = {{"Caf\x8E", 'k'}, {"Off", 'D'}, {"Sub", 0x1B}};
    const fs::path file = dir_ / "flags.rsrc";
    WriteBytes(file, BuildFork({{FourCC("MBAR"), 128, {}, MenuBarBytes(2, {300, 301})},
                                {FourCC("MENU"), 300, {}, MenuBytes(300, flags, "\x14", items)},
                                {FourCC("MENU"), 301, {}, MenuBytes(301, 0, "Dim", {})}})
                         .bytes);
    EXPECT_EQ(RunProbe(kProbe, {"menubar", "128"}, file.string()).out,
              "menu 300 \"\xEF\xA3\xBF\" on\n"  // Mac OS Roman 0x14 is the apple, U+F8FF
              "item 1 \"Caf\xC3\xA9\" key 107 on\n"
              "item 2 \"Off\" key 68 off\n"
              "item 3 \"Sub\" key 0 on\n"
              "menu 301 \"Dim\" off\n");
}

TEST_F(ResourceFiles, IncompleteOrDamagedMenuBarsGiveNil) {
    // The intact menu has 44 bytes: 14 of header, 5 of title, items of 9, 6 and 9, and the end
    // byte.
    const auto good = MenuBytes(129, 0xF, "File", {{"Open", 'O'}, {"-"}, {"Quit", 'Q'}});
    auto titlePastEnd = good;
    // Offset 14 is the title's length byte; 200 reaches far past the 44 bytes of the resource.
    titlePastEnd[14] = 200;
    auto itemPastEnd = good;
    itemPastEnd[14 + 1 + 4] = 100;  // the first item's text length
    // A missing resource gives -192 and no message, while damaged data gives -199 and a line
    // naming the bar or the menu. The cut-off menus stop at chosen points: 13 bytes is one short
    // of the header, and 14 + 5 + 5 + 2 = 26 bytes end halfway through the four bytes after the
    // first item's text.
    const struct Case {
        const char* name;
        std::vector<ForkEntry> entries;
        const char* out;
        const char* err;
    } cases[] = {
        {"no menu bar 128",
         {{FourCC("STR "), 128, {}, {3, 'a', 'b', 'c'}}},
         "nil ResError -192 MemError 0\n",
         ""},
        {"a menu it names is missing",
         {{FourCC("MBAR"), 128, {}, MenuBarBytes(2, {129, 130})}, {FourCC("MENU"), 129, {}, good}},
         "nil ResError -192 MemError 0\n",
         ""},
        {"more menus counted than stored",
         {{FourCC("MBAR"), 128, {}, MenuBarBytes(3, {129, 129})}, {FourCC("MENU"), 129, {}, good}},
         "nil ResError -199 MemError 0\n",
         "vorlane: menu bar 128 is damaged\n"},
        {"negative count",
         {{FourCC("MBAR"), 128, {}, MenuBarBytes(-1, {})}},
         "nil ResError -199 MemError 0\n",
         "vorlane: menu bar 128 is damaged\n"},
        {"empty menu bar resource",
         {{FourCC("MBAR"), 128, {}, {}}},
         "nil ResError -199 MemError 0\n",
         "vorlane: menu bar 128 is damaged\n"},
        {"menu shorter than its header",
         {{FourCC("MBAR"), 128, {}, MenuBarBytes(1, {129})},
          {FourCC("MENU"), 129, {}, std::vector<uint8_t>(good.begin(), good.begin() + 13)}},
         "nil ResError -199 MemError 0\n",
         "vorlane: menu 129 of menu bar 128 is damaged\n"},
        {"title past the end",
         {{FourCC("MBAR"), 128, {}, MenuBarBytes(1, {129})},
          {FourCC("MENU"), 129, {}, titlePastEnd}},
         "nil ResError -199 MemError 0\n",
         "vorlane: menu 129 of menu bar 128 is damaged\n"},
        {"item past the end",
         {{FourCC("MBAR"), 128, {}, MenuBarBytes(1, {129})},
          {FourCC("MENU"), 129, {}, itemPastEnd}},
         "nil ResError -199 MemError 0\n",
         "vorlane: menu 129 of menu bar 128 is damaged\n"},
        {"no end of the item list",
         {{FourCC("MBAR"), 128, {}, MenuBarBytes(1, {129})},
          {FourCC("MENU"), 129, {}, MenuBytes(129, 0xF, "File", {{"Open", 'O'}}, false)}},
         "nil ResError -199 MemError 0\n",
         "vorlane: menu 129 of menu bar 128 is damaged\n"},
        {"item's flags cut off",
         {{FourCC("MBAR"), 128, {}, MenuBarBytes(1, {129})},
          {FourCC("MENU"),
           129,
           {},
           std::vector<uint8_t>(good.begin(), good.begin() + 14 + 5 + 5 + 2)}},
         "nil ResError -199 MemError 0\n",
         "vorlane: menu 129 of menu bar 128 is damaged\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir_ / "case.rsrc";
        // The same path is rewritten for each case, which works because each run is a new process
        // that reads the file afresh.
        WriteBytes(file, BuildFork(c.entries).bytes);
        const auto run = RunProbe(kProbe, {"menubar", "128"}, file.string());
        // The probe exits with 0 even when it prints nil. RunProbe reports -1 for a child that did
        // not exit normally, so this check also catches a crash on damaged data.
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
}

TEST_F(ResourceFiles, AFileThatIsNoResourceForkIsReported) {
    const fs::path file = dir_ / "text.rsrc";
    // Long enough to hold a fork header, but the offsets read from it would be 0x78787878, far
    // beyond 300 bytes.
    WriteBytes(file, std::vector<uint8_t>(300, 'x'));
    const auto run = RunProbe(kProbe, {"menubar", "128"}, file.string());
    EXPECT_EQ(run.out, "nil ResError -199 MemError 0\n");
    EXPECT_EQ(run.err, "vorlane: the resource file " + file.string() + " is damaged\n");
}

}  // namespace
