// Menu Manager: the menu bar built from the application's resources, shown by the UI backend.
#pragma once

#include "core/MacTypes.h"

VL_EXTERN_C_BEGIN

typedef struct OpaqueMenuRef* MenuRef;
typedef MenuRef MenuHandle;
typedef SInt16 MenuID;
typedef SInt16 MenuItemIndex;
typedef SInt16 CharParameter;
typedef Handle MenuBarHandle;

// A new menu list from menu-bar resource ("MBAR") menuBarID, every menu it names loaded from
// its "MENU" resource; nil when the resource or one of its menus cannot be had.
Handle GetNewMBar(SInt16 menuBarID);
// Makes menuList (from GetNewMBar) the current menu bar; the list stays the caller's.
void SetMenuBar(Handle menuList);
// The menu menuID of the current menu bar; nil when it has none.
MenuHandle GetMenuHandle(SInt16 menuID);
MenuRef GetMenuRef(MenuID menuID);
// Removes item (1-based); the items below it move up by one.
void DeleteMenuItem(MenuHandle theMenu, SInt16 item);
UInt16 CountMenuItems(MenuRef theMenu);
// Shows the current menu bar (again) through the UI backend.
void DrawMenuBar(void);
// Tracks the pointer through the menus from startPt until the button is released: the choice
// as (menu id << 16) | item, 0 when nothing was chosen; the chosen title stays highlighted.
SInt32 MenuSelect(Point startPt);
// The choice whose command-key equivalent is ch, 0 when none; its title highlighted.
SInt32 MenuKey(CharParameter ch);
// Highlights the title of menuID, or none for 0.
void HiliteMenu(MenuID menuID);

VL_EXTERN_C_END
