// QuickDraw: the little of it a program without windows needs.
#pragma once

#include "core/MacTypes.h"

VL_EXTERN_C_BEGIN

#pragma pack(push, 2)
typedef struct BitMap {
    Ptr baseAddr;
    SInt16 rowBytes;
    Rect bounds;
} BitMap;
#pragma pack(pop)
typedef BitMap* BitMapPtr;

// The standard arrow cursor, shown.
void InitCursor(void);
// Copies the screen's bitmap record into screenBits and returns screenBits. bounds is the
// main screen's size from the UI backend (0, 0, 0, 0 without a screen); baseAddr is nil,
// because no program draws into the screen directly here.
BitMap* GetQDGlobalsScreenBits(BitMap* screenBits);

VL_EXTERN_C_END

#ifdef __cplusplus
static_assert(sizeof(BitMap) == sizeof(Ptr) + 2 + 8);
#endif
