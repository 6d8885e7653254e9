// The Menu Manager on the application's compiled resource file, headless.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "events/Events.h"
#include "memory/Memory.h"
#include "menus/MenuModel.h"
#include "resources/AppResources.h"

namespace {

// Builds menu bar 128 from the resource file of the application build and checks its menus,
// command keys, deletions and refusals inside the test process. Each test installs a fresh bar
// through InstallMenuBar, works on the menus it finds by ID, and disposes of the list at the end.
// The current menu bar and the last resource and memory errors are shared by the whole process, so
// an error is read right after the call it belongs to.
const std::string kResourceFile = VORLANE_BINARY_DIR "/app/Vorlane.rsrc";

// The resource file and the backend are chosen once per process, before the first test.
struct Environment {
    Environment() {
        // Reads kResourceFile while statics are still being constructed. That works because
        // kResourceFile is defined earlier in the same source file; swapping the two definitions
        // would read an unconstructed string.
        setenv("VORLANE_RESOURCE_FILE", kResourceFile.c_str(), 1);
        setenv("VORLANE_UI", "headless", 1);
    }
} const kEnvironment;

// Packs a menu choice the way MenuKey and MenuSelect return it: menu ID in the high 16 bits, item
// number in the low 16. Choice(129, 1) is 129 * 65536 + 1 = 8454145.
SInt32 Choice(SInt16 menu, SInt16 item) {
    return static_cast<SInt32>(static_cast<UInt32>(menu) << 16 | static_cast<UInt16>(item));
}

// The handle's block is a plain array of MenuRef, so its size divided by sizeof(MenuRef) is the
// number of menus. Only the references are copied, and list must not be nil because it is
// dereferenced.
std::vector<MenuRef> MenusIn(Handle list) {
    std::vector<MenuRef> menus(static_cast<size_t>(GetHandleSize(list)) / sizeof(MenuRef));
    std::memcpy(menus.data(), *list, menus.size() * sizeof(MenuRef));
    return menus;
}

// A fresh menu bar 128, installed.
Handle InstallMenuBar() {
    Handle list = GetNewMBar(128);
    // On failure the current bar stays installed and the caller gets nil, which is why the tests
    // assert on the result before using it.
    if (list)
        SetMenuBar(list);
    return list;
}

TEST(MenuBar, IsBuiltFromTheResourceFile) {
    Handle list = InstallMenuBar();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(ResError(), noErr);
    const auto menus = MenusIn(list);
    ASSERT_EQ(menus.size(), 2u);
    EXPECT_EQ(menus[0], GetMenuHandle(128));
    EXPECT_EQ(menus[1], GetMenuHandle(129));
    EXPECT_EQ(GetMenuRef(129), GetMenuHandle(129));
    EXPECT_EQ(GetMenuHandle(130), nullptr);

    MenuRef apple = GetMenuHandle(128);
    EXPECT_EQ(apple->title, "Vorlane");
    ASSERT_EQ(CountMenuItems(apple), 1);
    EXPECT_EQ(apple->items[0].text, "About Vorlane\u2026");  // Mac OS Roman 0xC9 as UTF-8
    EXPECT_TRUE(apple->items[0].enabled);

    MenuRef file = GetMenuHandle(129);
    EXPECT_EQ(file->title, "File");
    ASSERT_EQ(CountMenuItems(file), 3);
    struct Expected {
        const char* text;
        UInt8 key;
        bool separator;
        bool enabled;
    };
    // The separator counts as an item, so Quit is number 3, and it is expected to be disabled and
    // to have no key.
    const Expected expected[] = {
        {"Open\u2026", 'O', false, true}, {"-", 0, true, false}, {"Quit", 'Q', false, true}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(file->items[i].text, expected[i].text);
        EXPECT_EQ(file->items[i].commandKey, expected[i].key);
        EXPECT_EQ(file->items[i].separator, expected[i].separator);
        EXPECT_EQ(file->items[i].enabled, expected[i].enabled);
    }
    DisposeHandle(list);
}

TEST(MenuBar, CommandKeysAnswerTheirItemsInEitherCase) {
    Handle list = InstallMenuBar();
    ASSERT_NE(list, nullptr);
    // A result of 0 means that no item answered. '-' is the separator's text, not a key, and '\0'
    // must not match the 0 stored for items without one.
    const struct {
        char key;
        SInt32 choice;
    } cases[] = {{'o', Choice(129, 1)},
                 {'O', Choice(129, 1)},
                 {'q', Choice(129, 3)},
                 {'Q', Choice(129, 3)},
                 {'x', 0},
                 {'-', 0},
                 {'\0', 0},
                 {'\xC9', 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(static_cast<unsigned char>(c.key)));
        // Going through unsigned char keeps 0xC9 at 201; where char is signed it would otherwise
        // be widened as a negative number.
        EXPECT_EQ(MenuKey(static_cast<CharParameter>(static_cast<unsigned char>(c.key))), c.choice);
    }
    DisposeHandle(list);
}

TEST(MenuBar, DeletingQuitThenTheSeparatorLeavesOpenAlone) {
    Handle list = InstallMenuBar();
    ASSERT_NE(list, nullptr);
    MenuHandle file = GetMenuHandle(129);
    // Deletes from the end: removing item 2 first would turn Quit into item 2, and deleting item 3
    // would then hit nothing.
    DeleteMenuItem(file, 3);
    DeleteMenuItem(file, 2);
    ASSERT_EQ(CountMenuItems(file), 1);
    EXPECT_EQ(file->items[0].text, "Open\u2026");
    EXPECT_EQ(MenuKey('q'), 0);
    EXPECT_EQ(MenuKey('o'), Choice(129, 1));
    // Numbers past the end and nil change nothing.
    DeleteMenuItem(file, 2);
    DeleteMenuItem(file, 0);
    DeleteMenuItem(nullptr, 1);
    EXPECT_EQ(CountMenuItems(file), 1);
    DrawMenuBar();

    // Every menu list has menus of its own: a new one has all three items again.
    Handle again = InstallMenuBar();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(CountMenuItems(GetMenuHandle(129)), 3);
    // file still refers to a menu of the first list, so that list may be disposed of only after
    // this check.
    EXPECT_EQ(CountMenuItems(file), 1);
    DisposeHandle(list);
    DisposeHandle(again);
}

TEST(MenuBar, HeadlessSelectionChoosesNothing) {
    Handle list = InstallMenuBar();
    ASSERT_NE(list, nullptr);
    DrawMenuBar();
    EXPECT_EQ(FindWindow(Point{5, 20}, nullptr), inDesk);
    EXPECT_EQ(MenuSelect(Point{5, 20}), 0);
    HiliteMenu(0);
    DisposeHandle(list);
}

TEST(MenuBar, MissingBarAndForeignListsAreRefused) {
    Handle list = InstallMenuBar();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(GetNewMBar(999), nullptr);
    EXPECT_EQ(ResError(), -192);  // resNotFound

    // A handle that holds no menus of ours leaves the current bar as it was.
    MenuRef current = GetMenuHandle(129);
    // One zeroed MenuRef: the size fits a list of one menu, but the entry refers to none.
    Handle foreign = NewHandleClear(sizeof(MenuRef));
    SetMenuBar(foreign);
    EXPECT_EQ(MemError(), memAdrErr);
    SetMenuBar(nullptr);
    EXPECT_EQ(MemError(), nilHandleErr);
    EXPECT_EQ(GetMenuHandle(129), current);
    EXPECT_EQ(CountMenuItems(nullptr), 0);
    DisposeHandle(foreign);
    DisposeHandle(list);
}

}  // namespace
