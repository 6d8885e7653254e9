#include "quickdraw/QuickDraw.h"

#include "events/EventQueue.h"
#include "events/UiBackend.h"

// The pointer belongs to the desktop: its cursor is already the arrow.
void InitCursor(void) {
    vorlane::events::EnsureLaunched();
}

BitMap* GetQDGlobalsScreenBits(BitMap* screenBits) {
    vorlane::events::EnsureLaunched();
    if (!screenBits)
        return nullptr;
    SInt16 width = 0;
    SInt16 height = 0;
    vorlane::events::UiBackend().screenSize(&width, &height);
    *screenBits = BitMap{nullptr, 0, Rect{0, 0, height, width}};
    return screenBits;
}
