// Gestalt Manager: what the platform reports about itself.
#pragma once

#include "core/MacTypes.h"

VL_EXTERN_C_BEGIN

enum {
    gestaltMenuMgrAttr = VL_FOURCC('m', 'e', 'n', 'u'),
    gestaltMenuMgrPresent = 1 << 0,
    gestaltMenuMgrAquaLayoutBit = 1,
    gestaltMenuMgrAquaLayoutMask = 1 << gestaltMenuMgrAquaLayoutBit,
};

enum {
    gestaltUnknownErr = -5550,
    gestaltUndefSelectorErr = -5551,
};

// The answer for selector in *response. "menu": 0 for the classic menu layout (the default),
// gestaltMenuMgrAquaLayoutMask when VORLANE_MENU_LAYOUT=aqua. Unknown selectors:
// gestaltUndefSelectorErr. A nil response: paramErr.
OSErr Gestalt(OSType selector, SInt32* response);

VL_EXTERN_C_END
