// File Manager: file specs and Finder information.
//
// An FSSpec names a Linux file: one volume reference stands for the local file system, and
// each directory gets a directory ID from a table kept for the life of the process. Names
// longer than 63 bytes, or holding a ':' (the classic path separator), are mangled reversibly.
#pragma once

#include "core/MacTypes.h"

VL_EXTERN_C_BEGIN

enum {
    fsCurPerm = 0,
    fsRdPerm = 1,
    fsWrPerm = 2,
    fsRdWrPerm = 3,
};

enum {
    fsRtParID = 1,  // parent of the root directory
    fsRtDirID = 2,  // the root directory "/"
};

#pragma pack(push, 2)
typedef struct FSSpec {
    SInt16 vRefNum;
    SInt32 parID;
    Str63 name;
} FSSpec;
typedef FSSpec* FSSpecPtr;

typedef struct FInfo {
    OSType fdType;
    OSType fdCreator;
    UInt16 fdFlags;
    Point fdLocation;
    SInt16 fdFldr;
} FInfo;

typedef struct FXInfo {
    SInt16 fdIconID;
    SInt16 fdReserved[3];
    SInt8 fdScript;
    SInt8 fdXFlags;
    SInt16 fdComment;
    SInt32 fdPutAway;
} FXInfo;

typedef void* QElemPtr;
typedef void (*IOCompletionProcPtr)(void* paramBlock);
typedef IOCompletionProcPtr IOCompletionUPP;

typedef struct HFileParam {
    QElemPtr qLink;
    SInt16 qType;
    SInt16 ioTrap;
    Ptr ioCmdAddr;
    IOCompletionUPP ioCompletion;
    volatile OSErr ioResult;
    StringPtr ioNamePtr;
    SInt16 ioVRefNum;
    SInt16 ioFRefNum;
    SInt8 ioFVersNum;
    SInt8 filler1;
    SInt16 ioFDirIndex;
    SInt8 ioFlAttrib;
    SInt8 ioFlVersNum;
    FInfo ioFlFndrInfo;
    SInt32 ioDirID;
    UInt16 ioFlStFBlk;
    SInt32 ioFlLgLen;
    SInt32 ioFlPyLen;
    UInt16 ioFlRStBlk;
    SInt32 ioFlRLgLen;
    SInt32 ioFlRPyLen;
    UInt32 ioFlCrDat;
    UInt32 ioFlMdDat;
} HFileParam;

typedef union HParamBlockRec {
    HFileParam fileParam;
} HParamBlockRec;
typedef HParamBlockRec* HParmBlkPtr;
#pragma pack(pop)

// Makes a spec of fileName (a length-prefixed name or a ':'-separated relative
// path) in the directory dirID of volume vRefNum. fnfErr when the file does not exist: the
// spec is still made, so that a caller can go on to create the file it names.
OSErr FSMakeFSSpec(SInt16 vRefNum, SInt32 dirID, ConstStr255Param fileName, FSSpec* spec);
OSErr FSpGetFInfo(const FSSpec* spec, FInfo* fndrInfo);
// The fileParam form: ioNamePtr, ioVRefNum, ioDirID and ioFDirIndex 0 (look up by name).
OSErr PBHGetFInfoSync(HParmBlkPtr paramBlock);

VL_EXTERN_C_END

#ifdef __cplusplus
static_assert(sizeof(FSSpec) == 70);
static_assert(sizeof(FInfo) == 16);
#endif
