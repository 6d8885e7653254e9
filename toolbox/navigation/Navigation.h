// Navigation Services: the standard open dialog, shown by the UI backend (headless: the
// dialog answers as if cancelled).
#pragma once

#include "apple_events/AppleEvents.h"
#include "core/MacTypes.h"

VL_EXTERN_C_BEGIN

typedef UInt32 NavDialogOptionFlags;
typedef SInt32 NavEventCallbackMessage;
typedef UInt32 NavFilterModes;
typedef struct NavCBRec* NavCBRecPtr;
typedef Handle NavMenuItemSpecArrayHandle;
typedef Handle FileTranslationSpecArrayHandle;
typedef SInt16 ScriptCode;

enum {
    kNavNoTypePopup = 0x00000001,
    kNavDontAutoTranslate = 0x00000002,
    kNavDontAddTranslateItems = 0x00000004,
    kNavAllFilesInPopup = 0x00000010,
    kNavAllowStationery = 0x00000020,
    kNavAllowPreviews = 0x00000040,
    kNavAllowMultipleFiles = 0x00000080,
    kNavAllowInvisibleFiles = 0x00000100,
    kNavDontResolveAliases = 0x00000200,
    kNavSelectDefaultLocation = 0x00000400,
    kNavSelectAllReadableItem = 0x00000800,
    kNavSupportPackages = 0x00001000,
    kNavAllowOpenPackages = 0x00002000,
    kNavDontAddRecents = 0x00004000,
    kNavDontUseCustomFrame = 0x00008000,
    kNavDontConfirmReplacement = 0x00010000,
    kNavDefaultNavDlogOptions = kNavDontAddTranslateItems | kNavAllowStationery |
                                kNavAllowPreviews | kNavAllowMultipleFiles,
};

enum {
    kNavDialogOptionsVersion = 0,
    kNavReplyRecordVersion = 2,
};

#pragma pack(push, 2)
typedef struct NavDialogOptions {
    UInt16 version;
    NavDialogOptionFlags dialogOptionFlags;
    Point location;  // -1, -1: the dialog's default place
    Str255 clientName;
    Str255 windowTitle;
    Str255 actionButtonLabel;
    Str255 cancelButtonLabel;
    Str255 savedFileName;
    Str255 message;
    UInt32 preferenceKey;
    NavMenuItemSpecArrayHandle popupExtension;
    char reserved[494];
} NavDialogOptions;

typedef struct NavReplyRecord {
    UInt16 version;
    Boolean validRecord;  // true when the user confirmed a choice
    Boolean replacing;
    Boolean isStationery;
    Boolean translationNeeded;
    AEDescList selection;  // one typeFSS item per chosen file, in the dialog's order
    ScriptCode keyScript;
    FileTranslationSpecArrayHandle fileTranslation;
    UInt32 reserved1;
    char reserved[231];
} NavReplyRecord;

typedef struct NavTypeList {
    OSType componentSignature;
    SInt16 reserved;
    SInt16 osTypeCount;
    OSType osType[1];
} NavTypeList;
#pragma pack(pop)
typedef NavTypeList* NavTypeListPtr;
typedef NavTypeListPtr* NavTypeListHandle;

typedef void (*NavEventProcPtr)(NavEventCallbackMessage callBackSelector, NavCBRecPtr callBackParms,
                                void* callBackUD);
typedef NavEventProcPtr NavEventUPP;
typedef Boolean (*NavPreviewProcPtr)(NavCBRecPtr callBackParms, void* callBackUD);
typedef NavPreviewProcPtr NavPreviewUPP;
typedef Boolean (*NavObjectFilterProcPtr)(AEDesc* theItem, void* info, void* callBackUD,
                                          NavFilterModes filterMode);
typedef NavObjectFilterProcPtr NavObjectFilterUPP;

// Fills dialogOptions with the defaults (flags kNavDefaultNavDlogOptions, empty strings,
// location -1, -1).
OSErr NavGetDefaultDialogOptions(NavDialogOptions* dialogOptions);
// Shows the open dialog until the user confirms or cancels. reply is filled in whatever the
// result: validRecord true and selection listing the chosen files on a choice; on cancel
// userCanceledErr (or noErr with validRecord false) and an empty selection.
OSErr NavGetFile(AEDesc* defaultLocation, NavReplyRecord* reply, NavDialogOptions* dialogOptions,
                 NavEventUPP eventProc, NavPreviewUPP previewProc, NavObjectFilterUPP filterProc,
                 NavTypeListHandle typeList, void* callBackUD);
// Releases what reply holds (its selection); the record itself stays the caller's.
OSErr NavDisposeReply(NavReplyRecord* reply);

VL_EXTERN_C_END
