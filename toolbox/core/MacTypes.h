// Basic types shared by every manager of the platform.
//
// Integer widths follow the classic toolbox: a "long" of the original API is 32 bits here
// (SInt32), except where a field or parameter carries an address (SndCommand.param2, refcons),
// which is pointer-sized. Records that the API documents with a fixed layout are packed to
// 2-byte alignment, as the original 68K/PowerPC compilers laid them out; each header checks
// the sizes it relies on.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define VL_EXTERN_C_BEGIN extern "C" {
#define VL_EXTERN_C_END }
#else
#define VL_EXTERN_C_BEGIN
#define VL_EXTERN_C_END
#endif

typedef uint8_t UInt8;
typedef int8_t SInt8;
typedef uint16_t UInt16;
typedef int16_t SInt16;
typedef uint32_t UInt32;
typedef int32_t SInt32;
typedef uint64_t UInt64;
typedef int64_t SInt64;

typedef UInt8 Byte;
typedef SInt8 SignedByte;
typedef unsigned char Boolean;  // one byte, 0 or 1
typedef SInt16 OSErr;
typedef SInt32 OSStatus;
typedef SInt32 Fixed;          // 16.16 signed
typedef UInt32 UnsignedFixed;  // 16.16 unsigned
typedef UInt32 FourCharCode;
typedef FourCharCode OSType;
typedef FourCharCode ResType;
typedef SInt32 Size;  // block sizes are 32-bit, as on the original platform
typedef char* Ptr;
typedef Ptr* Handle;  // a relocatable block: the address of its master pointer
typedef void* LogicalAddress;
typedef long SRefCon;  // pointer-sized reference constant

typedef unsigned char Str255[256];
typedef unsigned char Str63[64];
typedef unsigned char Str31[32];
typedef unsigned char Str15[16];
typedef unsigned char* StringPtr;
typedef const unsigned char* ConstStringPtr;
typedef const unsigned char* ConstStr255Param;

typedef struct wide {
    SInt32 hi;
    UInt32 lo;
} wide;

#pragma pack(push, 2)
typedef struct Point {
    SInt16 v;
    SInt16 h;
} Point;

typedef struct Rect {
    SInt16 top;
    SInt16 left;
    SInt16 bottom;
    SInt16 right;
} Rect;

// 80-bit IEEE extended, big-endian words, as AIFF stores rates.
typedef struct extended80 {
    UInt16 exp;
    UInt16 man[4];
} extended80;
#pragma pack(pop)

#include "core/MacErrors.h"

enum {
    kVLFalse = 0,
    kVLTrue = 1,
};
#ifndef __cplusplus
#define false 0
#define true 1
#endif

// A four-character code from its four characters, first character in the high byte.
#define VL_FOURCC(a, b, c, d)                                           \
    ((OSType)(((UInt32)(UInt8)(a) << 24) | ((UInt32)(UInt8)(b) << 16) | \
              ((UInt32)(UInt8)(c) << 8) | (UInt32)(UInt8)(d)))

#ifdef __cplusplus
// FourCC("soun") == 'soun', without relying on multi-character literals.
constexpr OSType FourCC(const char (&code)[5]) {
    return VL_FOURCC(code[0], code[1], code[2], code[3]);
}
static_assert(sizeof(Point) == 4 && sizeof(Rect) == 8 && sizeof(extended80) == 10);
#endif
