// The menu bar: menu lists made from resources, the current bar, and what the UI backend
// shows and reports. All calls are made on the main thread.
//
// A menu list is a Memory Manager handle holding the MenuRefs of its menus, in order, as
// the classic menu list holds its menu handles. The menus themselves live until the process
// ends, so a MenuRef handed out never dangles, whatever the caller does with the list.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "diagnostics/Diagnostics.h"
#include "events/UiBackend.h"
#include "memory/Heap.h"
#include "memory/Memory.h"
#include "menus/MenuModel.h"
#include "resources/AppResources.h"

namespace vorlane::menus {
namespace {

constexpr ResType kMenuBarType = FourCC("MBAR");
constexpr ResType kMenuType = FourCC("MENU");

struct State {
    std::vector<std::unique_ptr<OpaqueMenuRef>> allMenus;
    std::unordered_set<const OpaqueMenuRef*> known;
    std::vector<MenuRef> current;  // the current menu bar, left to right
    bool drawn = false;            // the backend shows the current bar
};

State& TheState() {
    static State state;
    return state;
}

MenuRef Keep(OpaqueMenuRef menu) {
    State& s = TheState();
    s.allMenus.push_back(std::make_unique<OpaqueMenuRef>(std::move(menu)));
    MenuRef ref = s.allMenus.back().get();
    s.known.insert(ref);
    return ref;
}

bool IsKnown(MenuRef menu) {
    return menu && TheState().known.count(menu) != 0;
}

// The MenuRefs a menu list handle holds; nothing unless every one is a menu of ours.
std::optional<std::vector<MenuRef>> MenusOf(Handle list) {
    const Size size = GetHandleSize(list);
    if (MemError() != noErr || size % static_cast<Size>(sizeof(MenuRef)) != 0)
        return std::nullopt;
    std::vector<MenuRef> menus(static_cast<size_t>(size) / sizeof(MenuRef));
    if (!menus.empty())
        std::memcpy(menus.data(), *list, menus.size() * sizeof(MenuRef));
    for (MenuRef menu : menus) {
        if (!IsKnown(menu))
            return std::nullopt;
    }
    return menus;
}

std::optional<OpaqueMenuRef> LoadMenu(SInt16 menuBarID, SInt16 menuID) {
    auto resource = resources::GetAppResource(kMenuType, menuID);
    if (!resource)
        return std::nullopt;
    auto menu = ParseMenu(resource->data);
    if (!menu) {
        resources::SetResError(resources::mapReadErr);
        vorlane::diag::Linef("menu %d of menu bar %d is damaged", menuID, menuBarID);
    }
    return menu;
}

void Show() {
    State& s = TheState();
    std::vector<std::vector<VLUiMenuItem>> items;
    std::vector<VLUiMenu> menus;
    items.reserve(s.current.size());
    for (MenuRef menu : s.current) {
        auto& list = items.emplace_back();
        for (const auto& item : menu->items)
            list.push_back(VLUiMenuItem{item.text.c_str(), item.commandKey,
                                        Boolean(item.enabled && menu->enabled), item.separator});
        menus.push_back(VLUiMenu{menu->id, menu->title.c_str(), Boolean(menu->enabled), list.data(),
                                 static_cast<SInt32>(list.size())});
    }
    events::UiBackend().setMenuBar(menus.data(), static_cast<SInt32>(menus.size()));
    s.drawn = true;
}

bool InCurrentBar(MenuRef menu) {
    const auto& bar = TheState().current;
    return std::find(bar.begin(), bar.end(), menu) != bar.end();
}

// The choice when item is a live, enabled command of menuID in the current bar, else 0.
SInt32 ValidChoice(MenuID menuID, SInt32 item) {
    MenuRef menu = GetMenuHandle(menuID);
    if (!menu || !menu->enabled || item < 1 || item > static_cast<SInt32>(menu->items.size()))
        return 0;
    const auto& chosen = menu->items[static_cast<size_t>(item - 1)];
    if (!chosen.enabled || chosen.separator)
        return 0;
    return static_cast<SInt32>(static_cast<UInt32>(static_cast<UInt16>(menuID)) << 16 |
                               static_cast<UInt16>(item));
}

int FoldCase(int c) {
    return c < 0x80 ? std::toupper(c) : c;
}

}  // namespace
}  // namespace vorlane::menus

using namespace vorlane::menus;

Handle GetNewMBar(SInt16 menuBarID) {
    namespace res = vorlane::resources;
    auto resource = res::GetAppResource(kMenuBarType, menuBarID);
    if (!resource)
        return nullptr;
    auto ids = ParseMenuBar(resource->data);
    if (!ids) {
        res::SetResError(res::mapReadErr);
        vorlane::diag::Linef("menu bar %d is damaged", menuBarID);
        return nullptr;
    }
    std::vector<OpaqueMenuRef> loaded;
    for (MenuID id : *ids) {
        auto menu = LoadMenu(menuBarID, id);
        if (!menu)
            return nullptr;
        loaded.push_back(std::move(*menu));
    }
    Handle list = NewHandle(static_cast<Size>(loaded.size() * sizeof(MenuRef)));
    if (!list)
        return nullptr;
    std::vector<MenuRef> refs;
    for (auto& menu : loaded)
        refs.push_back(Keep(std::move(menu)));
    if (!refs.empty())
        std::memcpy(*list, refs.data(), refs.size() * sizeof(MenuRef));
    res::SetResError(noErr);
    return list;
}

void SetMenuBar(Handle menuList) {
    auto menus = MenusOf(menuList);
    if (!menus) {
        vorlane::memory::SetMemError(menuList ? memAdrErr : nilHandleErr);
        return;
    }
    TheState().current = std::move(*menus);
}

MenuHandle GetMenuHandle(SInt16 menuID) {
    for (MenuRef menu : TheState().current) {
        if (menu->id == menuID)
            return menu;
    }
    return nullptr;
}

MenuRef GetMenuRef(MenuID menuID) {
    return GetMenuHandle(menuID);
}

void DeleteMenuItem(MenuHandle theMenu, SInt16 item) {
    if (!IsKnown(theMenu) || item < 1 || item > static_cast<SInt32>(theMenu->items.size()))
        return;
    theMenu->items.erase(theMenu->items.begin() + (item - 1));
    // A menu is pulled down from what the backend holds: keep that in step.
    if (TheState().drawn && InCurrentBar(theMenu))
        Show();
}

UInt16 CountMenuItems(MenuRef theMenu) {
    return IsKnown(theMenu) ? static_cast<UInt16>(theMenu->items.size()) : 0;
}

void DrawMenuBar(void) {
    Show();
}

SInt32 MenuSelect(Point startPt) {
    const SInt32 reported = vorlane::events::UiBackend().menuSelect(startPt);
    const SInt32 choice =
        ValidChoice(static_cast<MenuID>(reported >> 16), static_cast<SInt16>(reported & 0xFFFF));
    if (choice == 0 && reported != 0)
        HiliteMenu(0);
    return choice;
}

SInt32 MenuKey(CharParameter ch) {
    const int wanted = FoldCase(static_cast<UInt8>(ch));
    if (wanted == 0)
        return 0;
    for (MenuRef menu : TheState().current) {
        for (size_t i = 0; i < menu->items.size(); ++i) {
            const UInt8 key = menu->items[i].commandKey;
            if (key == 0 || FoldCase(key) != wanted)
                continue;
            // A disabled item, or one in a disabled menu, answers no choice.
            const SInt32 choice = ValidChoice(menu->id, static_cast<SInt32>(i + 1));
            if (choice != 0)
                HiliteMenu(menu->id);
            return choice;
        }
    }
    return 0;
}

void HiliteMenu(MenuID menuID) {
    vorlane::events::UiBackend().hiliteMenu(menuID);
}
