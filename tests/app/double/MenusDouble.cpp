// Menu Manager: menu bar 128 with the Apple menu (About) and the File menu (Open, a separator,
// Quit), and scripted menu choices.
#include "menus/Menus.h"

#include "Double.h"

using vldouble::D;
using vldouble::Double;

namespace {

struct MenuBarObj : Double::Object {};
struct MenuObj : Double::Object {
    SInt16 id = 0;
};

std::string Num(long value) {
    return std::to_string(value);
}

}  // namespace

Handle GetNewMBar(SInt16 menuBarID) {
    Double& d = D();
    // Enter stands first in the condition, so the call is logged even when the menu bar is then
    // refused. A scripted error, an unavailable menu bar and a wrong ID all give nil.
    if (d.Enter("GetNewMBar", {Num(menuBarID)}) || !d.config.menuBarAvailable || menuBarID != 128) {
        d.Result("nil");
        return nullptr;
    }
    MenuBarObj* bar = d.Make<MenuBarObj>("mbar");
    bar->lifelong = true;
    // Loading the menu bar restores the full list and so undoes earlier deletions.
    d.fileMenuItems = {"Open", "-", "Quit"};
    d.Result(bar->name);
    return reinterpret_cast<Handle>(bar);
}

void SetMenuBar(Handle menuList) {
    Double& d = D();
    d.Enter("SetMenuBar", {d.Fmt(menuList)});
}

MenuHandle GetMenuHandle(SInt16 menuID) {
    Double& d = D();
    // Only 129, the File menu, can be had. The items are kept in one shared list, not in the menu
    // object, so two handles from two calls show the same items.
    if (d.Enter("GetMenuHandle", {Num(menuID)}) || menuID != 129 || !d.config.fileMenuAvailable) {
        d.Result("nil");
        return nullptr;
    }
    MenuObj* menu = d.Make<MenuObj>("menu");
    menu->lifelong = true;
    menu->id = menuID;
    d.Result(menu->name);
    return reinterpret_cast<MenuHandle>(menu);
}

MenuRef GetMenuRef(MenuID menuID) {
    return GetMenuHandle(menuID);
}

void DeleteMenuItem(MenuHandle theMenu, SInt16 item) {
    Double& d = D();
    d.Enter("DeleteMenuItem", {d.Fmt(theMenu), Num(item)});
    // Items count from 1, and the upper bound is the current length of the list.
    if (item < 1 || item > static_cast<SInt16>(d.fileMenuItems.size())) {
        d.Violation("DeleteMenuItem of item " + Num(item) + ", which the menu does not have");
        return;
    }
    // Later items move up by one. After item 2 of Open, separator, Quit is deleted, Quit is item
    // 2, so a caller that deletes several must allow for the shift or start from the end.
    d.fileMenuItems.erase(d.fileMenuItems.begin() + (item - 1));
}

UInt16 CountMenuItems(MenuRef theMenu) {
    Double& d = D();
    d.Enter("CountMenuItems", {d.Fmt(theMenu)});
    return static_cast<UInt16>(d.fileMenuItems.size());
}

void DrawMenuBar(void) {
    D().Enter("DrawMenuBar", {});
}

namespace {

// The menu ID is in the high 16 bits and the item in the low 16: 8454147 is 129 * 65536 + 3 and is
// logged as "129/3". An empty script gives 0, which means that nothing was chosen.
SInt32 NextChoice() {
    Double& d = D();
    SInt32 choice = 0;
    if (!d.config.menuChoices.empty()) {
        choice = d.config.menuChoices.front();
        d.config.menuChoices.pop_front();
    }
    d.Result(Num(choice >> 16) + "/" + Num(choice & 0xFFFF));
    return choice;
}

}  // namespace

SInt32 MenuSelect(Point startPt) {
    // The call must be logged before NextChoice records its result. The point does not affect the
    // choice.
    D().Enter("MenuSelect", {Num(startPt.v) + "," + Num(startPt.h)});
    return NextChoice();
}

SInt32 MenuKey(CharParameter ch) {
    // The character is only logged. The choice comes from the same script that MenuSelect uses, in
    // the order of the calls.
    D().Enter("MenuKey", {std::string(1, static_cast<char>(ch))});
    return NextChoice();
}

void HiliteMenu(MenuID menuID) {
    D().Enter("HiliteMenu", {Num(menuID)});
}
