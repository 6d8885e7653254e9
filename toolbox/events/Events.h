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
    mDownMask = 1 << mouseDown,
    mUpMask = 1 << mouseUp,
    keyDownMask = 1 << keyDown,
    keyUpMask = 1 << keyUp,
    autoKeyMask = 1 << autoKey,
    updateMask = 1 << updateEvt,
    activMask = 1 << activateEvt,
    highLevelEventMask = 0x0400,
    osMask = (int)0x8000,
    everyEvent = 0xFFFF,
};

enum {
    activeFlag = 1 << 0,
    btnState = 1 << 7,  // set while the mouse button is up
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
// one was taken. A high-level event (kHighLevelEvent) carries its event class in message and
// its event id in where (v the high half, h the low half); hand it to AEProcessAppleEvent.
// While it waits, the process's GLib main context (D-Bus, the UI) is serviced.
Boolean WaitNextEvent(EventMask eventMask, EventRecord* theEvent, UInt32 sleep, RgnHandle mouseRgn);
// True while a mouse button is down; false where there is no pointer.
Boolean Button(void);
UInt32 TickCount(void);
// inMenuBar for a point in the menu bar that the UI shows, else inDesk; *window is set to nil.
SInt16 FindWindow(Point thePoint, WindowRef* window);
// Removes the events of whichMask (up to the first of stopMask) from the queue.
void FlushEvents(EventMask whichMask, EventMask stopMask);

VL_EXTERN_C_END

#ifdef __cplusplus
static_assert(sizeof(EventRecord) == 16);
#endif
