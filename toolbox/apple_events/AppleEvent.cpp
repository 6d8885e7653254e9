// Apple events: creation and attributes.
#include <atomic>

#include "apple_events/AEInternal.h"
#include "diagnostics/Guarded.h"

using namespace vorlane::ae;

namespace {

// The next id to hand out; atomic because events may be created on several threads.
std::atomic<SInt16> gNextReturnID{1};

// Hands out 1 to 32767 and then starts over. After 32767 the atomic add wraps to -32768; the next
// call sees that, returns 1 and stores 2 for the call after it. Staying positive keeps the ids
// clear of kAutoGenerateReturnID, which is -1.
AEReturnID NewReturnID() {
    SInt16 id = gNextReturnID.fetch_add(1);
    if (id <= 0) {  // wrapped: start again at 1
        gNextReturnID.store(2);
        id = 1;
    }
    return id;
}

// Stores the object's bytes as they lie in memory, so T must have the width that type stands for,
// such as SInt16 for typeSInt16.
template <typename T>
Item ValueItem(AEKeyword key, DescType type, const T& value) {
    const auto bytes = BytesOf(&value, sizeof value);
    return Item{key, type, {bytes.begin(), bytes.end()}};
}

// The type is checked here because OpenContainer also accepts lists and records. Changes made to
// the opened container reach the event only through SaveContainer.
OSErr OpenEvent(const AppleEvent* event, Container* c) {
    if (!event)
        return paramErr;
    if (event->descriptorType != typeAppleEvent)
        return errAENotAppleEvent;
    return OpenContainer(event, c);
}

}  // namespace

// Result is overwritten without being disposed of, so it must not own a handle on entry. It is
// cleared before target is read, so the two must be separate descriptors. A failure up to the
// final save leaves it null.
OSErr AECreateAppleEvent(AEEventClass theAEEventClass, AEEventID theAEEventID,
                         const AEAddressDesc* target, AEReturnID returnID,
                         AETransactionID transactionID, AppleEvent* result) {
    return vorlane::diag::GuardedErr("AECreateAppleEvent", [&]() -> OSErr {
        if (!result)
            return paramErr;
        *result = AEDesc{typeNull, nullptr};
        if (!target)
            return paramErr;
        Container c;
        c.type = typeAppleEvent;
        Item address;
        if (OSErr err = DescToItem(target, keyAddressAttr, &address))
            return err;
        // Only kAutoGenerateReturnID draws a new id; any other value, 0 and negative ones
        // included, is stored as given.
        const AEReturnID id = returnID == kAutoGenerateReturnID ? NewReturnID() : returnID;
        // The new event starts with these five attributes and no parameters.
        c.event.attributes = {
            ValueItem(keyEventClassAttr, typeType, theAEEventClass),
            ValueItem(keyEventIDAttr, typeType, theAEEventID),
            std::move(address),
            ValueItem(keyReturnIDAttr, typeSInt16, id),
            ValueItem(keyTransactionIDAttr, typeSInt32, transactionID),
        };
        return SaveContainer(result, c);
    });
}

OSErr AEPutAttributePtr(AppleEvent* theAppleEvent, AEKeyword theAEKeyword, DescType typeCode,
                        const void* dataPtr, Size dataSize) {
    return vorlane::diag::GuardedErr("AEPutAttributePtr", [&]() -> OSErr {
        // A negative size would turn into a huge size_t in BytesOf. A null pointer is accepted
        // with size 0 and stores an empty attribute.
        if (dataSize < 0 || (!dataPtr && dataSize > 0))
            return paramErr;
        Container c;
        if (OSErr err = OpenEvent(theAppleEvent, &c))
            return err;
        const auto data = BytesOf(dataPtr, dataSize);
        PutKey(c.event.attributes, Item{theAEKeyword, typeCode, {data.begin(), data.end()}});
        return SaveContainer(theAppleEvent, c);
    });
}

OSErr AEPutAttributeDesc(AppleEvent* theAppleEvent, AEKeyword theAEKeyword,
                         const AEDesc* theAEDesc) {
    return vorlane::diag::GuardedErr("AEPutAttributeDesc", [&]() -> OSErr {
        Container c;
        if (OSErr err = OpenEvent(theAppleEvent, &c))
            return err;
        Item item;
        // A descriptor that cannot be turned into an item ends the call before SaveContainer, so
        // the event keeps its old bytes.
        if (OSErr err = DescToItem(theAEDesc, theAEKeyword, &item))
            return err;
        PutKey(c.event.attributes, std::move(item));
        return SaveContainer(theAppleEvent, c);
    });
}

OSErr AEGetAttributePtr(const AppleEvent* theAppleEvent, AEKeyword theAEKeyword,
                        DescType desiredType, DescType* typeCode, void* dataPtr, Size maximumSize,
                        Size* actualSize) {
    return vorlane::diag::GuardedErr("AEGetAttributePtr", [&]() -> OSErr {
        Container c;
        if (OSErr err = OpenEvent(theAppleEvent, &c))
            return err;
        // Searches the attributes alone, so a parameter's keyword is not found here. The pointer
        // leads into c and is valid only while c lives.
        const Item* item = FindKey(c.event.attributes, theAEKeyword);
        if (!item)
            return errAEDescNotFound;
        return ItemToPtr(*item, desiredType, typeCode, dataPtr, maximumSize, actualSize);
    });
}

OSErr AEGetAttributeDesc(const AppleEvent* theAppleEvent, AEKeyword theAEKeyword,
                         DescType desiredType, AEDesc* result) {
    return vorlane::diag::GuardedErr("AEGetAttributeDesc", [&]() -> OSErr {
        if (!result)
            return paramErr;
        Container c;
        // Opened before result is cleared, so the event's items are still read when result is the
        // same descriptor. The error is checked only after the clearing, so result is null on that
        // failure too.
        OSErr err = OpenEvent(theAppleEvent, &c);
        *result = AEDesc{typeNull, nullptr};
        if (err)
            return err;
        const Item* item = FindKey(c.event.attributes, theAEKeyword);
        if (!item)
            return errAEDescNotFound;
        return ItemToDesc(*item, desiredType, result);
    });
}
