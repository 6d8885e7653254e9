// Event Manager and the Window Manager's FindWindow.
#pragma once

#include "core/MacTypes.h"

VL_EXTERN_C_BEGIN

typedef UInt16 EventKind;
typedef UInt16 EventMask;
typedef UInt16 EventModifiers;

enum {
    nullEvent = 0,
    mouseDown = 1,
    mouseUp = 2,
    keyDown = 3,
    keyUp = 4,
    autoKey = 5,
    updateEvt = 6,
    activateEvt = 8,
    osEvt = 15,
    kHighLevelEvent = 23,
};

enum {
    everyEvent = 0xFFFF,
};

enum {
    cmdKey = 1 << 8,
    shiftKey = 1 << 9,
    optionKey = 1 << 11,
    controlKey = 1 << 12,
};

enum {
    charCodeMask = 0x000000FF,
    keyCodeMask = 0x0000FF00,
};

#pragma pack(push, 2)
typedef struct EventRecord {
    EventKind what;
    UInt32 message;
    UInt32 when;
    Point where;
    EventModifiers modifiers;
} EventRecord;
#pragma pack(pop)

typedef struct OpaqueRgnHandle* RgnHandle;
typedef struct OpaqueWindowPtr* WindowRef;
typedef WindowRef WindowPtr;

enum {
    inDesk = 0,
    inNoWindow = 0,
    inMenuBar = 1,
    inSysWindow = 2,
    inContent = 3,
};

// Waits up to sleep ticks (1/60 s) for an event of eventMask; true with theEvent filled when
// one was taken.
Boolean WaitNextEvent(EventMask eventMask, EventRecord* theEvent, UInt32 sleep,
                      RgnHandle mouseRgn);
// True while a mouse button is down; false where there is no pointer.
Boolean Button(void);
UInt32 TickCount(void);
SInt16 FindWindow(Point thePoint, WindowRef* window);

VL_EXTERN_C_END

#ifdef __cplusplus
static_assert(sizeof(EventRecord) == 16);
#endif
