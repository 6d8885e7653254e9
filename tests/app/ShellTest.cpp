// The application shell: start-up and its failures, the event loop, menu commands, the menu
// bar under both layouts, the required Apple events and the open dialog.
#include <functional>
#include <vector>

#include "AppTest.h"
#include "TestSupport.h"
#include "dialogs/Dialogs.h"
#include "gestalt/Gestalt.h"
#include "quickdraw/QuickDraw.h"

// Runs the shell's functions against the toolbox double d and judges them by the calls it logged,
// the error returned, the quit flag and the handles left over. The fixture resets the shared
// globals; a test then scripts d through its config, its queues of events and menu choices, or
// Fail, makes the call, and reads the log back with Texts, Names or Count. Table-driven tests hold
// the scripting as a lambda or plain values in a row, next to the expected outcome. Tests that
// enter VorlaneMain need a scripted way out: a quit event, a Quit choice, or a start-up failure
// that ends in ExitedToShell.
int VorlaneMain(void);
OSErr Initialize(void);
OSErr MenuBarInit(void);
OSErr DispatchMenuChoice(SInt32 menuChoice);
OSErr InstallRequiredAppleEvents(void);
OSErr HandleOApp(const AppleEvent* theAppleEvent, AppleEvent* reply, SRefCon handlerRefcon);
OSErr HandleODoc(const AppleEvent* theAppleEvent, AppleEvent* reply, SRefCon handlerRefcon);
OSErr HandlePDoc(const AppleEvent* theAppleEvent, AppleEvent* reply, SRefCon handlerRefcon);
OSErr HandleQuit(const AppleEvent* theAppleEvent, AppleEvent* reply, SRefCon handlerRefcon);
OSErr GetSoundToPlay(FSSpec* fileToPlay);
extern BitMap gScreenbits;

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

// Packs the menu id into the high word and the item into the low word, the form DispatchMenuChoice
// takes: Choice(130, 1) is 0x00820001. The casts through UInt16 stop sign extension; without the
// one on item, an item of -1 would become 0xFFFFFFFF and overwrite the menu id in the OR.
SInt32 Choice(SInt16 menu, SInt16 item) {
    return static_cast<SInt32>((static_cast<UInt32>(static_cast<UInt16>(menu)) << 16) |
                               static_cast<UInt16>(item));
}

// The Point is written vertical first, so {5, 40} is 5 down and 40 across, which the double
// reports as the menu bar. The field got keeps its default here; a wait that yields no event has
// to clear it itself.
vldouble::ScriptedEvent Event(EventKind what, UInt32 message = 0, Point where = {0, 0},
                              EventModifiers modifiers = 0) {
    vldouble::ScriptedEvent e;
    e.event.what = what;
    e.event.message = message;
    e.event.where = where;
    e.event.modifiers = modifiers;
    return e;
}

class ShellTest : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        // gDone is a global, so a test that quits would leave it set and the next event loop or
        // quit check would start from the wrong state.
        gDone = false;
        std::memset(&gScreenbits, 0, sizeof gScreenbits);
        // Named functions show up in the log as HandleOApp and so on instead of as addresses,
        // which differ from build to build and could not be matched as text.
        d.NameFunction(reinterpret_cast<const void*>(&HandleOApp), "HandleOApp");
        d.NameFunction(reinterpret_cast<const void*>(&HandleODoc), "HandleODoc");
        d.NameFunction(reinterpret_cast<const void*>(&HandlePDoc), "HandlePDoc");
        d.NameFunction(reinterpret_cast<const void*>(&HandleQuit), "HandleQuit");
    }

    // The calls from the first wait for an event on.
    std::vector<std::string> LoopTexts() const {
        // Drops the start-up calls so that a loop test does not depend on them. rfind with
        // position 0 is a prefix test; if the loop was never entered, the result is empty.
        std::vector<std::string> texts = d.Texts();
        auto first = std::find_if(texts.begin(), texts.end(), [](const std::string& t) {
            return t.rfind("WaitNextEvent", 0) == 0;
        });
        return {first, texts.end()};
    }

    // The files PlaySound was asked to play, in order.
    std::vector<std::string> PlayedFiles() const {
        // FSpGetFInfo stands for the attempt to play, so a file whose FSpGetFInfo fails is listed
        // too. substr(5) cuts the label in front of the name in the logged argument.
        std::vector<std::string> files;
        for (const auto& call : d.log) {
            if (call.name == "FSpGetFInfo") {
                files.push_back(call.args[0].substr(5));
            }
        }
        return files;
    }

    // Files the File Manager knows, each playable by one conversion.
    void Files(std::vector<std::pair<std::string, OSType>> files) {
        // The description and the duration are shared by all the files, while the conversions form
        // one list with an entry per file, not tied to a name. Calling this again adds to files
        // and conversions rather than replacing them.
        d.config.description = Description(k16BitBigEndianFormat, 1, 16, 22050);
        d.config.mediaDuration = 100;
        for (const auto& [name, type] : files) {
            d.config.files[name] = {type};
            d.config.conversions.push_back({noErr, 1, 100, 200, 0});
        }
    }
};

const OSType kWave = VL_FOURCC('W', 'A', 'V', 'E');
const OSType kPref = VL_FOURCC('p', 'r', 'e', 'f');

TEST_F(ShellTest, StartsUpWithTheHandlersBeforeTheMenuBar) {
    EXPECT_EQ(Initialize(), noErr);

    // Compares the whole log, so an extra, missing or moved call fails the test. The four
    // wrap-and-install pairs must be complete before GetNewMBar.
    EXPECT_THAT(
        d.Names(),
        ElementsAre("InitCursor", "EnterMovies", "GetQDGlobalsScreenBits", "NewAEEventHandlerUPP",
                    "AEInstallEventHandler", "NewAEEventHandlerUPP", "AEInstallEventHandler",
                    "NewAEEventHandlerUPP", "AEInstallEventHandler", "NewAEEventHandlerUPP",
                    "AEInstallEventHandler", "GetNewMBar", "SetMenuBar", "GetMenuHandle", "Gestalt",
                    "DrawMenuBar"));
    // SetUp cleared gScreenbits, so these bounds can only have been filled in during Initialize.
    EXPECT_EQ(gScreenbits.bounds.right, 1024);
    EXPECT_EQ(gScreenbits.bounds.bottom, 768);
}

// A start-up step made to fail, with the counts that show how far start-up got before it stopped.
struct StartupFailure {
    const char* step;
    std::function<void(vldouble::Double&)> arrange;
    // Expected number of GetNewMBar calls: 0 when the failure comes before the menu bar is loaded.
    int menuBarsAsked;
    // Expected number of DrawMenuBar calls: 1 for the failed attribute query, which is reported
    // only after the bar has been drawn.
    int drawn;
};

// gtest prints the case by its name instead of dumping its bytes.
void PrintTo(const StartupFailure& c, std::ostream* os) {
    *os << c.step;
}

// The rows follow the order of start-up. The last argument of Fail picks the call that fails,
// counted from 1: 3 hits the third of the four installations, the one for 'pdoc'.
const StartupFailure kStartupFailures[] = {
    {"handler not installed", [](auto& d) { d.Fail("AEInstallEventHandler", memFullErr, 3); }, 0,
     0},
    {"menu bar missing", [](auto& d) { d.config.menuBarAvailable = false; }, 1, 0},
    {"File menu missing", [](auto& d) { d.config.fileMenuAvailable = false; }, 1, 0},
    {"menu attributes unknown", [](auto& d) { d.Fail("Gestalt", gestaltUnknownErr); }, 1, 1},
};

class ShellStartupTest : public ShellTest, public ::testing::WithParamInterface<StartupFailure> {};

// A failed start-up shows alert 128 once and ends the process without taking an event.
TEST_P(ShellStartupTest, ShowsTheStopAlertAndEnds) {
    const StartupFailure& c = GetParam();
    c.arrange(d);
    // Gives the loop something to take, so that a shell that wrongly went on after the alert would
    // show up in the WaitNextEvent count.
    d.config.events = {Event(kHighLevelEvent)};

    // The double leaves ExitToShell by throwing, which brings control back here instead of ending
    // the test process. The log survives and is checked below.
    EXPECT_THROW(VorlaneMain(), vldouble::ExitedToShell);

    EXPECT_THAT(d.Texts({"StopAlert", "ExitToShell"}),
                ElementsAre("StopAlert(128, nil) -> 1", "ExitToShell()"));
    EXPECT_EQ(d.Names().back(), "ExitToShell");
    EXPECT_EQ(d.Count("WaitNextEvent"), 0);
    EXPECT_EQ(d.Count("GetNewMBar"), c.menuBarsAsked);
    EXPECT_EQ(d.Count("DrawMenuBar"), c.drawn);
    // Holds for the failed Gestalt query as well: without an answer the File menu keeps its items.
    EXPECT_EQ(d.Count("DeleteMenuItem"), 0);
}

// gtest does not accept spaces in a case name, so the step text goes through CaseName first.
INSTANTIATE_TEST_SUITE_P(Steps, ShellStartupTest, ::testing::ValuesIn(kStartupFailures),
                         [](const auto& info) { return testsupport::CaseName(info.param.step); });

// The loop acts on menu-bar clicks, command keys and Apple events only, and ends as soon as
// the event that set the quit flag has been handled.
TEST_F(ShellTest, EventLoopActsOnThreeKindsOfEvent) {
    d.Fail("EnterMovies", -1);  // start-up goes on without the Movie Toolbox's answer
    AppleEvent quit = d.MakeEvent(kAEQuitApplication, nullptr);
    // The scripted kHighLevelEvent merely announces an Apple event; its content is taken from this
    // queue when AEProcessAppleEvent runs.
    d.pendingAppleEvents.push_back(quit);
    // MenuSelect and MenuKey draw on this list in turn: the menu-bar click gets 0, a click that
    // chose nothing, and the command key gets About. The key pressed does not decide the choice.
    d.config.menuChoices = {0, Choice(kAppleMenu, kAbout)};
    vldouble::ScriptedEvent none;
    none.got = false;
    // Each kind that is acted on stands beside a near miss: a click on the desktop, a key without
    // the command key, a repeated key with it. The character is the low byte of the message, so
    // 0x1F6F gives 0x6F, the o seen in MenuKey(o).
    d.config.events = {none,
                       Event(mouseDown, 0, {300, 100}),
                       Event(mouseDown, 0, {5, 40}),
                       Event(keyDown, 0x0C71, {0, 0}, 0),
                       Event(autoKey, 0x1F6F, {0, 0}, cmdKey),
                       Event(keyDown, 0x1F6F, {0, 0}, cmdKey),
                       Event(updateEvt),
                       Event(kHighLevelEvent),
                       Event(keyDown, 0x0C71, {0, 0}, cmdKey)};

    EXPECT_EQ(VorlaneMain(), 0);

    // Events that are ignored leave nothing but their WaitNextEvent line. The click that chose
    // nothing still ends in HiliteMenu(0), since dispatching a choice of 0 clears the highlight
    // too.
    EXPECT_THAT(
        LoopTexts(),
        ElementsAre(
            "WaitNextEvent(65535, &, 10, nil) -> none",
            "WaitNextEvent(65535, &, 10, nil) -> what=1", "FindWindow(300,100, &) -> inDesk",
            "WaitNextEvent(65535, &, 10, nil) -> what=1", "FindWindow(5,40, &) -> inMenuBar",
            "MenuSelect(5,40) -> 0/0", "HiliteMenu(0)",
            "WaitNextEvent(65535, &, 10, nil) -> what=3",
            "WaitNextEvent(65535, &, 10, nil) -> what=5",
            "WaitNextEvent(65535, &, 10, nil) -> what=3", "MenuKey(o) -> 128/1",
            "Alert(129, nil) -> 1", "HiliteMenu(0)", "WaitNextEvent(65535, &, 10, nil) -> what=6",
            "WaitNextEvent(65535, &, 10, nil) -> what=23", "AEProcessAppleEvent(what=23) -> 0"));
    EXPECT_EQ(d.config.events.size(), 1u);  // the event after the quit is never taken
}

TEST_F(ShellTest, PlaysTheFilesTheFinderSendsThenQuitsFromTheMenu) {
    Files({{"one", kWave}, {"two", kWave}});
    AEDesc list = d.MakeList({d.FileItem(Spec("one")), d.FileItem(Spec("two"))});
    d.pendingAppleEvents.push_back(d.MakeEvent(kAEOpenDocuments, &list));
    // The list is given up before the event is handled, so the event has to keep the items by
    // itself.
    AEDisposeDesc(&list);
    d.config.menuChoices = {Choice(kFileMenu, kQuitItem)};
    d.config.events = {Event(kHighLevelEvent), Event(keyDown, 0x0C71, {0, 0}, cmdKey)};

    EXPECT_EQ(VorlaneMain(), 0);

    EXPECT_THAT(PlayedFiles(), ElementsAre("one", "two"));
    // One wait brings the Finder's event and one the quit key. Both files play while the first
    // event is being handled, with no wait between them.
    EXPECT_EQ(d.Count("WaitNextEvent"), 2);
    EXPECT_THAT(d.Leaks(), IsEmpty());
}

// A menu choice with what DispatchMenuChoice must return, log and do to the quit flag.
struct MenuCase {
    const char* choice;
    SInt32 menuChoice;
    OSErr result;
    // The complete log in order, so a row also proves that no other toolbox call was made.
    std::vector<std::string> calls;
    bool quits;
};

void PrintTo(const MenuCase& c, std::ostream* os) {
    *os << c.choice;
}

// HiliteMenu(0) closes every row, including the cancelled Open, because the menu title stays
// highlighted until it is called. Choices without a command return noErr and do nothing more. A
// negative item arrives as 0xFFFF in the low word and must not match a command.
const MenuCase kMenuCases[] = {
    {"nothing", 0, noErr, {"HiliteMenu(0)"}, false},
    {"menu id 0", Choice(0, 1), noErr, {"HiliteMenu(0)"}, false},
    {"separator", Choice(kFileMenu, kSeparatorItem), noErr, {"HiliteMenu(0)"}, false},
    {"File item without command", Choice(kFileMenu, 7), noErr, {"HiliteMenu(0)"}, false},
    {"Apple item without command", Choice(kAppleMenu, 2), noErr, {"HiliteMenu(0)"}, false},
    {"unknown menu", Choice(130, 1), noErr, {"HiliteMenu(0)"}, false},
    {"negative item", Choice(kFileMenu, -1), noErr, {"HiliteMenu(0)"}, false},
    // The item number is all 16 low bits: 0x103 is no Quit.
    {"item above 255", Choice(kFileMenu, 0x103), noErr, {"HiliteMenu(0)"}, false},
    {"About", Choice(kAppleMenu, kAbout), noErr, {"Alert(129, nil) -> 1", "HiliteMenu(0)"}, false},
    {"Quit", Choice(kFileMenu, kQuitItem), noErr, {"HiliteMenu(0)"}, true},
    // Open returns what the file chooser returns: here the user cancels.
    {"Open",
     Choice(kFileMenu, kOpenItem),
     userCanceledErr,
     {"NavGetDefaultDialogOptions(&)",
      "NavGetFile(nil, &, flags=0x90, nil, nil, nil, nil, nil) -> cancelled -128",
      "NavDisposeReply(selection h1)", "HiliteMenu(0)"},
     false},
};

class ShellMenuTest : public ShellTest, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(ShellMenuTest, CarriesOutTheChoiceThenUnhighlights) {
    const MenuCase& c = GetParam();

    EXPECT_EQ(DispatchMenuChoice(c.menuChoice), c.result);

    EXPECT_THAT(d.Texts(), ElementsAreArray(c.calls));
    // SetUp cleared gDone, so true here can only come from the choice just dispatched.
    EXPECT_EQ(gDone, c.quits);
    EXPECT_THAT(d.Leaks(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Choices, ShellMenuTest, ::testing::ValuesIn(kMenuCases),
                         [](const auto& info) { return testsupport::CaseName(info.param.choice); });

// An answer to the menu attribute query with the File menu that must result from it.
struct LayoutCase {
    const char* layout;
    // The value the double gives for Gestalt('menu').
    SInt32 attributes;
    bool queryFails;
    // Titles left in the File menu afterwards, in order.
    std::vector<std::string> fileMenu;
    // The logged deletions, whose order matters as well as their number.
    std::vector<std::string> deletions;
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.layout;
}

// Bit 1 decides: 2 (binary 10) and 7 (binary 111) trigger the deletions, 0 and 1 do not. Item 3
// goes before item 2 because deleting 2 first would renumber Quit from 3 to 2, and deleting 3
// would then miss it. The last row sets the bit but fails the query, so the error must win over
// the configured answer.
const LayoutCase kLayoutCases[] = {
    {"classic", 0, false, {"Open", "-", "Quit"}, {}},
    {"present bit only", 1, false, {"Open", "-", "Quit"}, {}},
    {"Aqua", 2, false, {"Open"}, {"DeleteMenuItem(menu1, 3)", "DeleteMenuItem(menu1, 2)"}},
    {"Aqua with other bits",
     0x7,
     false,
     {"Open"},
     {"DeleteMenuItem(menu1, 3)", "DeleteMenuItem(menu1, 2)"}},
    {"query fails", 2, true, {"Open", "-", "Quit"}, {}},
};

class ShellLayoutTest : public ShellTest, public ::testing::WithParamInterface<LayoutCase> {};

// Under the Aqua layout Quit and the separator go, the higher item first; the bar is drawn
// whatever the query says.
TEST_P(ShellLayoutTest, BuildsTheFileMenuForTheLayout) {
    const LayoutCase& c = GetParam();
    d.config.menuAttributes = c.attributes;
    if (c.queryFails) {
        d.Fail("Gestalt", gestaltUnknownErr);
    }

    // The error of the query is returned although the bar is complete and drawn; Initialize relies
    // on that result to report the failure.
    EXPECT_EQ(MenuBarInit(), c.queryFails ? OSErr{gestaltUnknownErr} : OSErr{noErr});

    EXPECT_THAT(d.fileMenuItems, ElementsAreArray(c.fileMenu));
    EXPECT_THAT(d.Texts({"DeleteMenuItem"}), ElementsAreArray(c.deletions));
    // Gestalt is matched by its beginning because the rest of the text varies with the answer or
    // the error.
    EXPECT_THAT(
        d.Texts({"GetNewMBar", "SetMenuBar", "GetMenuHandle", "Gestalt"}),
        ElementsAre("GetNewMBar(128) -> mbar1", "SetMenuBar(mbar1)", "GetMenuHandle(129) -> menu1",
                    ::testing::StartsWith("Gestalt('menu', &)")));
    EXPECT_EQ(d.Names().back(), "DrawMenuBar");
}

INSTANTIATE_TEST_SUITE_P(Layouts, ShellLayoutTest, ::testing::ValuesIn(kLayoutCases),
                         [](const auto& info) { return testsupport::CaseName(info.param.layout); });

TEST_F(ShellTest, InstallsTheFourRequiredHandlers) {
    EXPECT_EQ(InstallRequiredAppleEvents(), noErr);

    // Each handler is wrapped just before it is installed. The two zeros are the refcon and the
    // system flag, so the handlers go into the application's own table.
    EXPECT_THAT(d.Texts(), ElementsAre("NewAEEventHandlerUPP(HandleOApp)",
                                       "AEInstallEventHandler('aevt', 'oapp', HandleOApp, 0, 0)",
                                       "NewAEEventHandlerUPP(HandleODoc)",
                                       "AEInstallEventHandler('aevt', 'odoc', HandleODoc, 0, 0)",
                                       "NewAEEventHandlerUPP(HandlePDoc)",
                                       "AEInstallEventHandler('aevt', 'pdoc', HandlePDoc, 0, 0)",
                                       "NewAEEventHandlerUPP(HandleQuit)",
                                       "AEInstallEventHandler('aevt', 'quit', HandleQuit, 0, 0)"));
}

// The parameter is the row that fails, counted from 1.
class ShellInstallFailureTest : public ShellTest, public ::testing::WithParamInterface<int> {};

// The first failure ends installation: rows before it stay installed, rows after it are
// neither wrapped nor installed.
TEST_P(ShellInstallFailureTest, StopsAtTheFirstFailingRow) {
    const int row = GetParam();
    d.Fail("AEInstallEventHandler", errAENewerVersion, row);

    EXPECT_EQ(InstallRequiredAppleEvents(), errAENewerVersion);

    // The failing row has been wrapped and tried before the error is known, so both counts include
    // it, while the table of handlers does not. With row 3: three wraps, three attempts, two
    // handlers installed.
    EXPECT_EQ(d.Count("NewAEEventHandlerUPP"), row);
    EXPECT_EQ(d.Count("AEInstallEventHandler"), row);
    EXPECT_EQ(d.handlers.size(), static_cast<size_t>(row - 1));
}

INSTANTIATE_TEST_SUITE_P(Rows, ShellInstallFailureTest, ::testing::Values(1, 2, 3, 4));

// Open application and print documents accept their events and do nothing; quit sets the flag.
TEST_F(ShellTest, HandlesTheOtherRequiredEvents) {
    Files({{"one", kWave}});
    AEDesc list = d.MakeList({d.FileItem(Spec("one"))});
    AppleEvent print = d.MakeEvent(kAEPrintDocuments, &list);
    AppleEvent reply{typeNull, nullptr};
    // Leaves in the log only what the handlers themselves do, so the emptiness check below is
    // about them.
    d.log.clear();

    // The same print event is passed to all three handlers, so their results here do not depend on
    // the kind of event they receive.
    EXPECT_EQ(HandleOApp(&print, &reply, 0), noErr);
    EXPECT_EQ(HandlePDoc(&print, &reply, 0), noErr);
    EXPECT_THAT(d.log, IsEmpty());
    EXPECT_FALSE(gDone);
    EXPECT_EQ(HandleQuit(&print, &reply, 0), noErr);
    EXPECT_TRUE(gDone);
    // The reply record must come back as the empty one passed in: none of the three handlers
    // writes an answer.
    EXPECT_EQ(Read(reply.descriptorType), typeNull);
    EXPECT_EQ(Read(reply.dataHandle), nullptr);
    AEDisposeDesc(&print);
    AEDisposeDesc(&list);
}

// A list of files sent with an open-documents event and how far HandleODoc gets through it.
struct WalkCase {
    const char* situation;
    std::vector<std::shared_ptr<vldouble::DescData>> items;  // empty with noList: no object
    // False leaves the direct object out of the event altogether, which is a different case from
    // an empty list.
    bool directObject;
    std::function<void(vldouble::Double&)> arrange;
    OSErr result;
    // Files on which playback was attempted, so one that fails while being played is included.
    std::vector<std::string> played;
    int blocks;  // 70-byte blocks taken (each released once)
};

void PrintTo(const WalkCase& c, std::ostream* os) {
    *os << c.situation;
}

// Builds the Pascal string by hand: the length in name[0], the text after it, no terminator, so
// "a" becomes 1, 'a'. The length is not checked; a name must fit the 63 characters of the field.
// The volume -100 and directory 2 come back in the expected text of PBHGetFInfoSync.
FSSpec SpecOf(const char* name) {
    FSSpec spec{};
    spec.vRefNum = -100;
    spec.parID = 2;
    spec.name[0] = static_cast<unsigned char>(std::strlen(name));
    std::memcpy(spec.name + 1, name, spec.name[0]);
    return spec;
}

// Works through static members, since the tables below are built before a fixture and its double
// exist.
auto Item(const char* name) {
    return vldouble::Double::FileItem(SpecOf(name));
}

// The block for an item is taken before the item is read, so an item that fails counts as well:
// with "gone" in second place two blocks are taken but only "a" is played. The preferences file
// also costs a block, then is skipped without an error, giving three blocks for two files played.
// After a failure the rest of the list is left alone.
const WalkCase kWalkCases[] = {
    {"empty list", {}, true, [](auto&) {}, noErr, {}, 0},
    {"preferences file in the middle",
     {Item("a"), Item("prefs"), Item("c")},
     true,
     [](auto&) {},
     noErr,
     {"a", "c"},
     3},
    // The second FSpGetFInfo is the second PlaySound's.
    {"second fails to play",
     {Item("a"), Item("b"), Item("c")},
     true,
     [](auto& d) { d.Fail("FSpGetFInfo", fnfErr, 2); },
     fnfErr,
     {"a", "b"},
     2},
    {"item is no file",
     {Item("a"), vldouble::Double::TextItem("b"), Item("c")},
     true,
     [](auto&) {},
     errAECoercionFail,
     {"a"},
     2},
    {"file not found", {Item("a"), Item("gone"), Item("c")}, true, [](auto&) {}, fnfErr, {"a"}, 2},
    // Item 1 takes the first block, its playback two buffers; item 2's block is the fourth.
    {"no block",
     {Item("a"), Item("b"), Item("c")},
     true,
     [](auto& d) { d.Fail("NewPtr", memFullErr, 4); },
     memFullErr,
     {"a"},
     1},
    {"no direct object", {}, false, [](auto&) {}, errAEDescNotFound, {}, 0},
    {"list not counted",
     {Item("a")},
     true,
     [](auto& d) { d.Fail("AECountItems", errAECorruptData); },
     errAECorruptData,
     {},
     0},
};

class ShellODocTest : public ShellTest, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(ShellODocTest, PlaysTheListedFilesUntilOneFails) {
    const WalkCase& c = GetParam();
    // "gone" is deliberately not registered, which is what makes the row for a missing file fail
    // in the lookup.
    Files({{"a", kWave}, {"b", kWave}, {"c", kWave}, {"prefs", kPref}});
    AEDesc list = d.MakeList(c.items);
    AppleEvent odoc = d.MakeEvent(kAEOpenDocuments, c.directObject ? &list : nullptr);
    AEDisposeDesc(&list);
    AppleEvent reply{typeNull, nullptr};
    // The failure is armed after the list and the event are built, so it cannot strike the set-up;
    // clearing the log then removes the set-up's calls from the checks.
    c.arrange(d);
    d.log.clear();

    EXPECT_EQ(HandleODoc(&odoc, &reply, 0), c.result);

    EXPECT_THAT(PlayedFiles(), ElementsAreArray(c.played));
    std::vector<std::string> blocks = d.Texts({"NewPtr"});
    // The prefix ends in "-> p", so a refused request is not counted, and neither are the playback
    // buffers of other sizes.
    EXPECT_EQ(
        std::count_if(blocks.begin(), blocks.end(),
                      [](const std::string& t) { return t.rfind("NewPtr(70) -> p", 0) == 0; }),
        c.blocks);
    // Exactly one descriptor is disposed in every case, even when the direct object could not be
    // fetched.
    EXPECT_THAT(d.Texts({"AEDisposeDesc"}), ElementsAre(::testing::StartsWith("AEDisposeDesc(")));
    // The event belongs to the caller and must be the one thing still alive: this covers the list
    // copy, the item blocks and the playback buffers on all the failing paths.
    EXPECT_THAT(d.Leaks(), ElementsAre(d.Name(odoc.dataHandle)));
    AEDisposeDesc(&odoc);
}

INSTANTIATE_TEST_SUITE_P(Walks, ShellODocTest, ::testing::ValuesIn(kWalkCases),
                         [](const auto& info) {
                             return testsupport::CaseName(info.param.situation);
                         });

TEST_F(ShellTest, LooksEachFileUpByNameInItsDirectory) {
    Files({{"a", kWave}});
    AEDesc list = d.MakeList({Item("a")});
    AppleEvent odoc = d.MakeEvent(kAEOpenDocuments, &list);
    AppleEvent reply{typeNull, nullptr};

    EXPECT_EQ(HandleODoc(&odoc, &reply, 0), noErr);

    // The test's list is h1 and the event h2, so the handler works on h3, a descriptor of its own.
    // Items are counted from 1. The 70 bytes asked for are the size of an FSSpec: 2 for the
    // volume, 4 for the directory, 64 for the name. The pointer number depends on earlier
    // allocations, hence the regular expression.
    EXPECT_THAT(
        d.Texts({"AEGetParamDesc", "AECountItems", "AEGetNthPtr", "PBHGetFInfoSync"}),
        ElementsAre("AEGetParamDesc(h2, '----', 'list', &) -> h3", "AECountItems(h3, &) -> 1",
                    ::testing::MatchesRegex("AEGetNthPtr\\(h3, 1, 'fss ', &, &, p[0-9]+, 70, &\\)"),
                    "PBHGetFInfoSync(name=a, vRefNum=-100, dirID=2, index=0, "
                    "completion=nil) -> 'WAVE'"));
    AEDisposeDesc(&odoc);
    AEDisposeDesc(&list);
}

// One way through the open dialog, with what must be released and what must be sent.
struct ChooserCase {
    const char* situation;
    std::function<void(vldouble::Double&)> arrange;
    OSErr result;
    std::vector<std::string> releases;  // AEDisposeDesc and NavDisposeReply, in order
    std::vector<std::string> sent;      // the files of the event sent, if one was
};

void PrintTo(const ChooserCase& c, std::ostream* os) {
    *os << c.situation;
}

const std::vector<FSSpec> kThreeFiles{SpecOf("a"), SpecOf("b"), SpecOf("c")};

// The selection list is h1, the target address h2, the event h3.
const ChooserCase kChooserCases[] = {
    {"cancel", [](auto&) {}, userCanceledErr, {"NavDisposeReply(selection h1)"}, {}},
    {"no valid choice",
     [](auto& d) { d.config.cancelReturnsNoErr = true; },
     noErr,
     {"NavDisposeReply(selection h1)"},
     {}},
    {"three files",
     [](auto& d) { d.config.navChoice = kThreeFiles; },
     noErr,
     {"AEDisposeDesc(h2)", "AEDisposeDesc(h3)", "AEDisposeDesc(null)",
      "NavDisposeReply(selection h1)"},
     {"a", "b", "c"}},
    {"options not had",
     [](auto& d) { d.Fail("NavGetDefaultDialogOptions", paramErr); },
     paramErr,
     {},
     {}},
    {"dialog fails",
     [](auto& d) {
         // A choice is configured as well, so the row cannot pass merely because the double
         // reports a cancel.
         d.config.navChoice = kThreeFiles;
         d.Fail("NavGetFile", memFullErr);
     },
     memFullErr,
     {"NavDisposeReply(selection h1)"},
     {}},
    {"address not made",
     [](auto& d) {
         // Neither address nor event exists yet, so the dialog's reply is the only thing to
         // release.
         d.config.navChoice = kThreeFiles;
         d.Fail("AECreateDesc", memFullErr);
     },
     memFullErr,
     {"NavDisposeReply(selection h1)"},
     {}},
    {"event not made",
     [](auto& d) {
         // The address was made and must go, but there is no event to dispose of.
         d.config.navChoice = kThreeFiles;
         d.Fail("AECreateAppleEvent", memFullErr);
     },
     memFullErr,
     {"AEDisposeDesc(h2)", "NavDisposeReply(selection h1)"},
     {}},
    {"direct object not put",
     [](auto& d) {
         // The event exists and is released although it was not sent. The null record is missing
         // from the releases because AESend, which fills in the reply, was not reached.
         d.config.navChoice = kThreeFiles;
         d.Fail("AEPutParamDesc", errAEWrongDataType);
     },
     errAEWrongDataType,
     {"AEDisposeDesc(h2)", "AEDisposeDesc(h3)", "NavDisposeReply(selection h1)"},
     {}},
    {"send fails",
     [](auto& d) {
         // Once AESend has been called, the empty reply is disposed even if sending failed, so the
         // releases are the same as on success. The dialog's reply comes last, after the event
         // made from its selection.
         d.config.navChoice = kThreeFiles;
         d.Fail("AESend", procNotFound);
     },
     procNotFound,
     {"AEDisposeDesc(h2)", "AEDisposeDesc(h3)", "AEDisposeDesc(null)",
      "NavDisposeReply(selection h1)"},
     {}},
};

class ShellChooserTest : public ShellTest, public ::testing::WithParamInterface<ChooserCase> {};

TEST_P(ShellChooserTest, SendsTheChoiceToItselfAndReleasesEverything) {
    const ChooserCase& c = GetParam();
    c.arrange(d);
    FSSpec fileToPlay;
    // A pattern instead of zeros makes any write to the record visible in the comparison at the
    // end.
    std::memset(&fileToPlay, 0xAB, sizeof fileToPlay);
    const FSSpec before = fileToPlay;

    EXPECT_EQ(GetSoundToPlay(&fileToPlay), c.result);

    EXPECT_THAT(d.Texts({"AEDisposeDesc", "NavDisposeReply"}), ElementsAreArray(c.releases));
    // Runs zero times when the default options could not be fetched, since no dialog was opened
    // then.
    for (const NavDialogOptions& options : d.navOptions) {
        EXPECT_EQ(Read(options.dialogOptionFlags), 0x90u);
        EXPECT_EQ(Read(options.preferenceKey), 0x5EEDu);  // the other defaults stay
    }
    if (c.sent.empty()) {
        EXPECT_THAT(d.sentEvents, IsEmpty());
    } else {
        // Asserted, not just expected, because the lines below index into the list.
        ASSERT_EQ(d.sentEvents.size(), 1u);
        EXPECT_THAT(
            d.Texts({"AECreateDesc", "AECreateAppleEvent", "AEPutParamDesc", "AESend"}),
            ElementsAre("AECreateDesc('psn ', 0000000002000000, 8, &) -> h2",
                        "AECreateAppleEvent('aevt', 'odoc', h2, -1, 0, &) -> h3",
                        "AEPutParamDesc(h3, '----', h1)", "AESend(h3, &, 1, 0, -1, nil, nil)"));
        // Looks inside the event as sent: the direct object is the second of its two parameters
        // and must hold the files in the order of the dialog.
        const vldouble::DescData& event = *d.sentEvents[0];
        ASSERT_EQ(event.params.size(), 2u);
        EXPECT_EQ(event.params[1].first, keyDirectObject);
        EXPECT_THAT(vldouble::Double::FileNames(*event.params[1].second), ElementsAreArray(c.sent));
    }
    // The record passed in stays untouched on success too: the chosen files travel in the event,
    // not through this parameter.
    EXPECT_EQ(std::memcmp(&fileToPlay, &before, sizeof before), 0);
    EXPECT_THAT(d.Leaks(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Outcomes, ShellChooserTest, ::testing::ValuesIn(kChooserCases),
                         [](const auto& info) {
                             return testsupport::CaseName(info.param.situation);
                         });

// Files chosen in the dialog reach the open-documents handler and play in the dialog's order.
TEST_F(ShellTest, PlaysTheChosenFilesInOrder) {
    Files({{"a", kWave}, {"b", kWave}, {"c", kWave}});
    d.config.navChoice = kThreeFiles;
    // The handlers must be in place before the event is processed, or nothing would answer it.
    ASSERT_EQ(InstallRequiredAppleEvents(), noErr);
    FSSpec fileToPlay{};
    ASSERT_EQ(GetSoundToPlay(&fileToPlay), noErr);
    // The record says only that an Apple event is waiting; the event handled has to be the one
    // GetSoundToPlay sent.
    EventRecord highLevel{};
    highLevel.what = kHighLevelEvent;

    EXPECT_EQ(AEProcessAppleEvent(&highLevel), noErr);

    EXPECT_THAT(PlayedFiles(), ElementsAre("a", "b", "c"));
    EXPECT_THAT(d.Leaks(), IsEmpty());
}

}  // namespace
