#include "gestalt/Gestalt.h"
#include "diagnostics/Diagnostics.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// VORLANE_MENU_LAYOUT: "classic" (Quit in the File menu, as Linux desktops have it) unless
// "aqua" is asked for.
SInt32 MenuAttributes() {
    const char* layout = std::getenv("VORLANE_MENU_LAYOUT");
    if (!layout || !*layout || std::strcmp(layout, "classic") == 0)
        return 0;
    if (std::strcmp(layout, "aqua") == 0)
        return gestaltMenuMgrAquaLayoutMask;
    static bool warned = false;
    if (!warned) {
        warned = true;
        vorlane::diag::Linef("VORLANE_MENU_LAYOUT=%s is not known (classic, aqua)", layout);
    }
    return 0;
}

}  // namespace

OSErr Gestalt(OSType selector, SInt32* response) {
    if (!response)
        return paramErr;
    switch (selector) {
        case gestaltMenuMgrAttr:
            *response = MenuAttributes();
            return noErr;
        default:
            return gestaltUndefSelectorErr;
    }
}
