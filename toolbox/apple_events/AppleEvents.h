// Apple Event Manager: descriptors, lists, records, Apple events and their handlers.
//
// A descriptor's data lives in a Memory Manager handle. Lists, records and Apple events keep
// their items flattened in that handle, so copying a descriptor copies its bytes and every
// read checks them. The null descriptor (typeNull, nil handle) owns nothing.
#pragma once

#include "core/MacTypes.h"
#include "events/Events.h"

VL_EXTERN_C_BEGIN

typedef FourCharCode DescType;
typedef FourCharCode AEKeyword;
typedef FourCharCode AEEventClass;
typedef FourCharCode AEEventID;
typedef SInt16 AEReturnID;
typedef SInt32 AETransactionID;
typedef SInt32 AESendMode;
typedef SInt16 AESendPriority;
typedef Handle AEDataStorage;

#pragma pack(push, 2)
typedef struct AEDesc {
    DescType descriptorType;
    AEDataStorage dataHandle;
} AEDesc;
#pragma pack(pop)

typedef AEDesc AEDescList;
typedef AEDescList AERecord;
typedef AERecord AppleEvent;
typedef AEDesc AEAddressDesc;
typedef AppleEvent* AppleEventPtr;

typedef OSErr (*AEEventHandlerProcPtr)(const AppleEvent* theAppleEvent, AppleEvent* reply,
                                       SRefCon handlerRefcon);
typedef AEEventHandlerProcPtr AEEventHandlerUPP;
typedef Boolean (*AEIdleProcPtr)(EventRecord* theEvent, SInt32* sleepTime, RgnHandle* mouseRgn);
typedef AEIdleProcPtr AEIdleUPP;
typedef Boolean (*AEFilterProcPtr)(EventRecord* theEvent, SInt32 returnID, SInt32 transactionID,
                                   const AEAddressDesc* sender);
typedef AEFilterProcPtr AEFilterUPP;

// Descriptor types.
enum {
    typeNull = VL_FOURCC('n', 'u', 'l', 'l'),
    typeWildCard = VL_FOURCC('*', '*', '*', '*'),
    typeAEList = VL_FOURCC('l', 'i', 's', 't'),
    typeAERecord = VL_FOURCC('r', 'e', 'c', 'o'),
    typeAppleEvent = VL_FOURCC('a', 'e', 'v', 't'),
    typeFSS = VL_FOURCC('f', 's', 's', ' '),
    typeFileURL = VL_FOURCC('f', 'u', 'r', 'l'),
    typeChar = VL_FOURCC('T', 'E', 'X', 'T'),
    typeUTF8Text = VL_FOURCC('u', 't', 'f', '8'),
    typeProcessSerialNumber = VL_FOURCC('p', 's', 'n', ' '),
    typeType = VL_FOURCC('t', 'y', 'p', 'e'),
    typeSInt16 = VL_FOURCC('s', 'h', 'o', 'r'),
    typeSInt32 = VL_FOURCC('l', 'o', 'n', 'g'),
    typeBoolean = VL_FOURCC('b', 'o', 'o', 'l'),
    typeTrue = VL_FOURCC('t', 'r', 'u', 'e'),
    typeFalse = VL_FOURCC('f', 'a', 'l', 's'),
    typeEnumerated = VL_FOURCC('e', 'n', 'u', 'm'),
};

// Keywords of parameters and attributes.
enum {
    keyDirectObject = VL_FOURCC('-', '-', '-', '-'),
    keyErrorNumber = VL_FOURCC('e', 'r', 'r', 'n'),
    keyErrorString = VL_FOURCC('e', 'r', 'r', 's'),
    keyEventClassAttr = VL_FOURCC('e', 'v', 'c', 'l'),
    keyEventIDAttr = VL_FOURCC('e', 'v', 'i', 'd'),
    keyAddressAttr = VL_FOURCC('a', 'd', 'd', 'r'),
    keyReturnIDAttr = VL_FOURCC('r', 't', 'i', 'd'),
    keyTransactionIDAttr = VL_FOURCC('t', 'r', 'a', 'n'),
};

// The required events, and the reply event.
enum {
    kCoreEventClass = VL_FOURCC('a', 'e', 'v', 't'),
    kAEOpenApplication = VL_FOURCC('o', 'a', 'p', 'p'),
    kAEOpenDocuments = VL_FOURCC('o', 'd', 'o', 'c'),
    kAEPrintDocuments = VL_FOURCC('p', 'd', 'o', 'c'),
    kAEQuitApplication = VL_FOURCC('q', 'u', 'i', 't'),
    kAEReopenApplication = VL_FOURCC('r', 'a', 'p', 'p'),
    kAEAnswer = VL_FOURCC('a', 'n', 's', 'r'),
};

// Send modes (the low two bits choose the reply mode), priorities, time-outs, ids.
enum {
    kAENoReply = 0x00000001,
    kAEQueueReply = 0x00000002,
    kAEWaitReply = 0x00000003,
    kAENeverInteract = 0x00000010,
    kAECanInteract = 0x00000020,
    kAEAlwaysInteract = 0x00000030,
    kAECanSwitchLayer = 0x00000040,
    kAEDontRecord = 0x00001000,
    kAEDontExecute = 0x00002000,
};
enum {
    kAENormalPriority = 0,
    kAEHighPriority = 1,
};
enum {
    kAEDefaultTimeout = -1,
    kNoTimeOut = -2,
};
enum {
    kAutoGenerateReturnID = -1,
    kAnyTransactionID = 0,
};

enum {
    errAECoercionFail = -1700,   // the data cannot be had as the desired type
    errAEDescNotFound = -1701,   // no such parameter or attribute
    errAECorruptData = -1702,    // the descriptor's bytes are not a valid list/record/event
    errAEWrongDataType = -1703,  // the descriptor is not of a type the call accepts
    errAENotAEDesc = -1704,
    errAEBadListItem = -1705,  // the item cannot be put into or taken from the list
    errAENewerVersion = -1706,
    errAENotAppleEvent = -1707,    // the descriptor or event record is no Apple event
    errAEEventNotHandled = -1708,  // no handler took the event
    errAEReplyNotValid = -1709,
    errAEUnknownSendMode = -1710,
    errAEWaitCanceled = -1711,
    errAETimeout = -1712,
    errAENoUserInteraction = -1713,
    errAENotASpecialFunction = -1714,
    errAEParamMissed = -1715,
    errAEUnknownAddressType = -1716,
    errAEHandlerNotFound = -1717,
    errAEIllegalIndex = -1719,  // index 0, negative, or past the last item
    procNotFound = -600,        // no process with that serial number
};

// Handlers.
AEEventHandlerUPP NewAEEventHandlerUPP(AEEventHandlerProcPtr userRoutine);
void DisposeAEEventHandlerUPP(AEEventHandlerUPP userUPP);
// Installs (or replaces) the handler of (theAEEventClass, theAEEventID); typeWildCard in either
// matches any class or id when no exact handler is installed.
OSErr AEInstallEventHandler(AEEventClass theAEEventClass, AEEventID theAEEventID,
                            AEEventHandlerUPP handler, SRefCon handlerRefcon, Boolean isSysHandler);
OSErr AERemoveEventHandler(AEEventClass theAEEventClass, AEEventID theAEEventID,
                           AEEventHandlerUPP handler, Boolean isSysHandler);
OSErr AEGetEventHandler(AEEventClass theAEEventClass, AEEventID theAEEventID,
                        AEEventHandlerUPP* handler, SRefCon* handlerRefcon, Boolean isSysHandler);
// Calls the handler of the high-level event that theEventRecord stands for (the one that
// WaitNextEvent handed out last) and returns its result; errAEEventNotHandled without one.
OSErr AEProcessAppleEvent(const EventRecord* theEventRecord);

// Descriptors.
void AEInitializeDesc(AEDesc* desc);
OSErr AECreateDesc(DescType typeCode, const void* dataPtr, Size dataSize, AEDesc* result);
OSErr AEDisposeDesc(AEDesc* theAEDesc);
OSErr AEDuplicateDesc(const AEDesc* theAEDesc, AEDesc* result);
OSErr AECoerceDesc(const AEDesc* theAEDesc, DescType toType, AEDesc* result);
OSErr AECoercePtr(DescType typeCode, const void* dataPtr, Size dataSize, DescType toType,
                  AEDesc* result);
Size AEGetDescDataSize(const AEDesc* theAEDesc);
OSErr AEGetDescData(const AEDesc* theAEDesc, void* dataPtr, Size maximumSize);

// Lists and records. Items are numbered from 1.
OSErr AECreateList(const void* factoringPtr, Size factoredSize, Boolean isRecord,
                   AEDescList* resultList);
OSErr AECountItems(const AEDescList* theAEDescList, SInt32* theCount);
OSErr AEGetNthPtr(const AEDescList* theAEDescList, SInt32 index, DescType desiredType,
                  AEKeyword* theAEKeyword, DescType* typeCode, void* dataPtr, Size maximumSize,
                  Size* actualSize);
OSErr AEGetNthDesc(const AEDescList* theAEDescList, SInt32 index, DescType desiredType,
                   AEKeyword* theAEKeyword, AEDesc* result);
OSErr AESizeOfNthItem(const AEDescList* theAEDescList, SInt32 index, DescType* typeCode,
                      Size* dataSize);
// index 0 appends; an index up to the count replaces that item; count + 1 appends.
OSErr AEPutPtr(AEDescList* theAEDescList, SInt32 index, DescType typeCode, const void* dataPtr,
               Size dataSize);
OSErr AEPutDesc(AEDescList* theAEDescList, SInt32 index, const AEDesc* theAEDesc);
OSErr AEDeleteItem(AEDescList* theAEDescList, SInt32 index);

OSErr AEPutKeyPtr(AERecord* theAERecord, AEKeyword theAEKeyword, DescType typeCode,
                  const void* dataPtr, Size dataSize);
OSErr AEPutKeyDesc(AERecord* theAERecord, AEKeyword theAEKeyword, const AEDesc* theAEDesc);
OSErr AEGetKeyPtr(const AERecord* theAERecord, AEKeyword theAEKeyword, DescType desiredType,
                  DescType* typeCode, void* dataPtr, Size maximumSize, Size* actualSize);
OSErr AEGetKeyDesc(const AERecord* theAERecord, AEKeyword theAEKeyword, DescType desiredType,
                   AEDesc* result);

// Apple events: parameters and attributes.
OSErr AECreateAppleEvent(AEEventClass theAEEventClass, AEEventID theAEEventID,
                         const AEAddressDesc* target, AEReturnID returnID,
                         AETransactionID transactionID, AppleEvent* result);
OSErr AEPutParamPtr(AppleEvent* theAppleEvent, AEKeyword theAEKeyword, DescType typeCode,
                    const void* dataPtr, Size dataSize);
OSErr AEPutParamDesc(AppleEvent* theAppleEvent, AEKeyword theAEKeyword, const AEDesc* theAEDesc);
OSErr AEGetParamPtr(const AppleEvent* theAppleEvent, AEKeyword theAEKeyword, DescType desiredType,
                    DescType* actualType, void* dataPtr, Size maximumSize, Size* actualSize);
OSErr AEGetParamDesc(const AppleEvent* theAppleEvent, AEKeyword theAEKeyword, DescType desiredType,
                     AEDesc* result);
OSErr AEDeleteParam(AppleEvent* theAppleEvent, AEKeyword theAEKeyword);
OSErr AEPutAttributePtr(AppleEvent* theAppleEvent, AEKeyword theAEKeyword, DescType typeCode,
                        const void* dataPtr, Size dataSize);
OSErr AEPutAttributeDesc(AppleEvent* theAppleEvent, AEKeyword theAEKeyword,
                         const AEDesc* theAEDesc);
OSErr AEGetAttributePtr(const AppleEvent* theAppleEvent, AEKeyword theAEKeyword,
                        DescType desiredType, DescType* typeCode, void* dataPtr, Size maximumSize,
                        Size* actualSize);
OSErr AEGetAttributeDesc(const AppleEvent* theAppleEvent, AEKeyword theAEKeyword,
                         DescType desiredType, AEDesc* result);

// Sends theAppleEvent. To the own process (typeProcessSerialNumber {0, kCurrentProcess}):
// kAENoReply queues it as a high-level event for WaitNextEvent and leaves a null reply;
// kAEWaitReply calls its handler at once and returns the reply event. Other processes:
// procNotFound; other address types: errAEUnknownAddressType; kAEQueueReply:
// errAEUnknownSendMode.
OSErr AESend(const AppleEvent* theAppleEvent, AppleEvent* reply, AESendMode sendMode,
             AESendPriority sendPriority, SInt32 timeOutInTicks, AEIdleUPP idleProc,
             AEFilterUPP filterProc);

VL_EXTERN_C_END

#ifdef __cplusplus
static_assert(sizeof(AEDesc) == 4 + sizeof(Handle));
#endif
