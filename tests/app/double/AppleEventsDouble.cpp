// Apple Event Manager: descriptors whose handles are tracked like any other block, lists of
// file specs, self-addressed events queued for the event loop, and handlers.
#include <cstdio>
#include <cstring>

#include "Double.h"

using vldouble::D;
using vldouble::DescData;
using vldouble::Double;

namespace {

// Models a descriptor as a DescData record kept in the double's descs map under the descriptor's
// handle, so a descriptor is valid just as long as that handle is alive. A call logs itself
// through Enter, which also tells whether a scripted failure applies, and finds its data through
// DataOf. Data put into an event, read from it or sent is copied at the top level, while nested
// items and parameters stay shared. An event goes from AECreateAppleEvent through AEPutParamDesc
// to AESend, which queues a copy; AEProcessAppleEvent takes the oldest one and calls the handler
// installed for its class and ID.
std::string Num(long value) {
    return std::to_string(value);
}

// Two digits per byte, so 0x0A 0xFF reads "0aff"; the three-byte buffer holds the digits and the
// terminator. A size of zero gives an empty string and never reads data.
std::string Hex(const void* data, Size size) {
    std::string text;
    for (Size i = 0; i < size; ++i) {
        char byte[3];
        std::snprintf(byte, sizeof byte, "%02x", static_cast<const UInt8*>(data)[i]);
        text += byte;
    }
    return text;
}

// A descriptor as the log shows it: "null" or its handle's name.
std::string DescName(const AEDesc* desc) {
    if (desc == nullptr) {
        return "nil";
    }
    return desc->dataHandle ? D().Fmt(desc->dataHandle) : "null";
}

// Parameters are searched in the order they were added, so the earliest one wins when a key occurs
// twice.
std::shared_ptr<DescData> Param(const DescData& event, AEKeyword key) {
    for (const auto& [k, v] : event.params) {
        if (k == key) {
            return v;
        }
    }
    return nullptr;
}

}  // namespace

namespace vldouble {

// Stores the whole record as raw bytes; FileNames relies on that exact size to read it back.
std::shared_ptr<DescData> Double::FileItem(const FSSpec& spec) {
    auto item = std::make_shared<DescData>();
    item->type = typeFSS;
    auto* bytes = reinterpret_cast<const UInt8*>(&spec);
    item->bytes.assign(bytes, bytes + sizeof spec);
    return item;
}

// The bytes are the characters alone, with neither a length byte nor a terminator.
std::shared_ptr<DescData> Double::TextItem(const std::string& text) {
    auto item = std::make_shared<DescData>();
    item->type = typeChar;
    item->bytes.assign(text.begin(), text.end());
    return item;
}

// The handle is empty and serves only as an identity for the entry in descs. The type is read from
// the map because data has been moved from by then; data must not be null.
AEDesc Double::NewDesc(std::shared_ptr<DescData> data) {
    Handle h = AllocHandle(0);
    descs[h] = std::move(data);
    return AEDesc{descs[h]->type, h};
}

AEDesc Double::MakeList(std::vector<std::shared_ptr<DescData>> items) {
    auto list = std::make_shared<DescData>();
    list->type = typeAEList;
    list->items = std::move(items);
    return NewDesc(list);
}

// The event gets its own copy of the direct object, so the caller still has to dispose the one it
// passed. A directObject that is given must be live, because the result of DataOf is dereferenced.
AppleEvent Double::MakeEvent(AEEventID id, const AEDesc* directObject) {
    auto event = std::make_shared<DescData>();
    event->type = typeAppleEvent;
    event->eventClass = kCoreEventClass;
    event->eventID = id;
    if (directObject) {
        event->params.push_back(
            {keyDirectObject, std::make_shared<DescData>(*DataOf(directObject))});
    }
    return NewDesc(event);
}

std::shared_ptr<DescData> Double::DataOf(const AEDesc* desc) const {
    if (desc == nullptr || desc->dataHandle == nullptr) {
        return nullptr;
    }
    Handle h = desc->dataHandle;  // the record is packed: read the field by value
    auto it = descs.find(h);
    if (it == descs.end()) {
        return nullptr;
    }
    // AEDisposeDesc leaves the entry in descs, so finding it is not enough: the block's alive flag
    // decides whether the descriptor still counts.
    HandleBlock* block = FindHandle(h);
    return block && block->alive ? it->second : nullptr;
}

std::vector<std::string> Double::FileNames(const DescData& list) {
    std::vector<std::string> names;
    for (const auto& item : list.items) {
        if (item->type == typeFSS && item->bytes.size() == sizeof(FSSpec)) {
            FSSpec spec;
            // Copied rather than cast, since a byte vector promises no alignment for an FSSpec.
            std::memcpy(&spec, item->bytes.data(), sizeof spec);
            // Drops the five characters of "spec:", so "spec:a.wav" becomes "a.wav".
            names.push_back(Spec(&spec).substr(5));
        } else {
            // A placeholder keeps the names at the same positions as the list's items.
            names.push_back("?");
        }
    }
    return names;
}

}  // namespace vldouble

// The routine's own address serves as the UPP, so AEProcessAppleEvent can call it directly and a
// name given with NameFunction fits both.
AEEventHandlerUPP NewAEEventHandlerUPP(AEEventHandlerProcPtr userRoutine) {
    Double& d = D();
    d.Enter("NewAEEventHandlerUPP", {d.Fmt(reinterpret_cast<const void*>(userRoutine))});
    return userRoutine;
}

OSErr AEInstallEventHandler(AEEventClass theAEEventClass, AEEventID theAEEventID,
                            AEEventHandlerUPP handler, SRefCon handlerRefcon,
                            Boolean isSysHandler) {
    Double& d = D();
    if (auto err = d.Enter("AEInstallEventHandler",
                           {Double::Code(theAEEventClass), Double::Code(theAEEventID),
                            d.Fmt(reinterpret_cast<const void*>(handler)), Num(handlerRefcon),
                            Num(isSysHandler)})) {
        return *err;
    }
    // Installing again for the same class and ID replaces the earlier handler and its refcon.
    d.handlers[{theAEEventClass, theAEEventID}] = {handler, handlerRefcon};
    return noErr;
}

OSErr AEProcessAppleEvent(const EventRecord* theEventRecord) {
    Double& d = D();
    d.Enter("AEProcessAppleEvent", {"what=" + Num(theEventRecord->what)});
    // The handler may log calls of its own, after which Result would write to the wrong entry. An
    // index also stays valid when the log reallocates, which a reference would not.
    size_t self = d.log.size() - 1;
    if (d.pendingAppleEvents.empty()) {
        d.Violation("AEProcessAppleEvent without a pending Apple event");
        return errAENotAppleEvent;
    }
    AppleEvent event = d.pendingAppleEvents.front();
    // Removed before the handler runs, so a nested call cannot take the same event again, and
    // events the handler sends join the queue behind the others.
    d.pendingAppleEvents.pop_front();
    std::shared_ptr<DescData> data = d.DataOf(&event);
    // This answer stands when no handler is installed for the event, or when the queued descriptor
    // is no longer live.
    OSErr err = errAEEventNotHandled;
    auto it = data ? d.handlers.find({data->eventClass, data->eventID}) : d.handlers.end();
    if (it != d.handlers.end()) {
        AppleEvent reply{typeNull, nullptr};
        err = it->second.handler(&event, &reply, it->second.refcon);
    }
    // The queue owned this event, so the double releases it once the handler returns; a handler
    // must not dispose it.
    d.ReleaseHandle(event.dataHandle);
    d.log[self].result = Num(err);
    return err;
}

OSErr AEDisposeDesc(AEDesc* theAEDesc) {
    Double& d = D();
    d.Enter("AEDisposeDesc", {DescName(theAEDesc)});
    if (theAEDesc->dataHandle) {
        Double::HandleBlock* block = d.FindHandle(theAEDesc->dataHandle);
        // Reached when a second copy of the same AEDesc is disposed, since each copy carries the
        // handle. Disposing one record twice does not get here, because the first call clears its
        // handle.
        if (block == nullptr || !block->alive) {
            d.Violation("AEDisposeDesc of a descriptor already disposed");
        } else {
            block->alive = false;
        }
    }
    theAEDesc->descriptorType = typeNull;
    theAEDesc->dataHandle = nullptr;
    return noErr;
}

// A scripted failure returns before *result is touched, so the caller's descriptor keeps its
// earlier contents.
OSErr AECreateDesc(DescType typeCode, const void* dataPtr, Size dataSize, AEDesc* result) {
    Double& d = D();
    if (auto err = d.Enter("AECreateDesc", {Double::Code(typeCode), Hex(dataPtr, dataSize),
                                            Num(dataSize), Double::Out(result)})) {
        return *err;
    }
    auto data = std::make_shared<DescData>();
    data->type = typeCode;
    data->bytes.assign(static_cast<const UInt8*>(dataPtr),
                       static_cast<const UInt8*>(dataPtr) + dataSize);
    *result = d.NewDesc(data);
    // Logged only now because the new handle has no name until NewDesc has made it.
    d.Result(DescName(result));
    return noErr;
}

OSErr AECreateAppleEvent(AEEventClass theAEEventClass, AEEventID theAEEventID,
                         const AEAddressDesc* target, AEReturnID returnID,
                         AETransactionID transactionID, AppleEvent* result) {
    Double& d = D();
    if (auto err =
            d.Enter("AECreateAppleEvent",
                    {Double::Code(theAEEventClass), Double::Code(theAEEventID), DescName(target),
                     Num(returnID), Num(transactionID), Double::Out(result)})) {
        return *err;
    }
    // The target must still be live at this point; it is copied into the event, so the caller may
    // dispose it afterwards.
    std::shared_ptr<DescData> address = d.DataOf(target);
    if (address == nullptr) {
        d.Violation("AECreateAppleEvent with a target that is not a live descriptor");
        return errAENotAEDesc;
    }
    auto event = std::make_shared<DescData>();
    event->type = typeAppleEvent;
    event->eventClass = theAEEventClass;
    event->eventID = theAEEventID;
    // The address is stored like any parameter, under keyAddressAttr. The return and transaction
    // IDs appear in the log but are not kept in the event.
    event->params.push_back({keyAddressAttr, std::make_shared<DescData>(*address)});
    *result = d.NewDesc(event);
    d.Result(DescName(result));
    return noErr;
}

OSErr AEPutParamDesc(AppleEvent* theAppleEvent, AEKeyword theAEKeyword, const AEDesc* theAEDesc) {
    Double& d = D();
    if (auto err = d.Enter("AEPutParamDesc", {DescName(theAppleEvent), Double::Code(theAEKeyword),
                                              DescName(theAEDesc)})) {
        return *err;
    }
    // This pointer shares the record held in descs, so adding to it changes the event that the
    // caller's descriptor stands for.
    std::shared_ptr<DescData> event = d.DataOf(theAppleEvent);
    std::shared_ptr<DescData> value = d.DataOf(theAEDesc);
    if (event == nullptr || value == nullptr) {
        d.Violation("AEPutParamDesc with a descriptor that is not live");
        return errAENotAEDesc;
    }
    // The event keeps a copy of its own.
    event->params.push_back({theAEKeyword, std::make_shared<DescData>(*value)});
    return noErr;
}

OSErr AEGetParamDesc(const AppleEvent* theAppleEvent, AEKeyword theAEKeyword, DescType desiredType,
                     AEDesc* result) {
    Double& d = D();
    if (auto err = d.Enter("AEGetParamDesc", {DescName(theAppleEvent), Double::Code(theAEKeyword),
                                              Double::Code(desiredType), Double::Out(result)})) {
        return *err;
    }
    std::shared_ptr<DescData> event = d.DataOf(theAppleEvent);
    std::shared_ptr<DescData> value = event ? Param(*event, theAEKeyword) : nullptr;
    // An event that is not live and a key that is absent give the same answer.
    if (value == nullptr) {
        d.Result("errAEDescNotFound");
        return errAEDescNotFound;
    }
    // Nothing is converted: a typeChar value asked for as typeFSS fails, and typeWildCard accepts
    // whatever is stored.
    if (desiredType != typeWildCard && value->type != desiredType) {
        d.Result("errAECoercionFail");
        return errAECoercionFail;
    }
    *result = d.NewDesc(std::make_shared<DescData>(*value));
    // The result is a new descriptor with a handle of its own, which the caller has to dispose or
    // it shows up among the leaks.
    d.Result(DescName(result));
    return noErr;
}

OSErr AECountItems(const AEDescList* theAEDescList, SInt32* theCount) {
    Double& d = D();
    if (auto err = d.Enter("AECountItems", {DescName(theAEDescList), Double::Out(theCount)})) {
        return *err;
    }
    std::shared_ptr<DescData> list = d.DataOf(theAEDescList);
    // Only a list can be counted; a disposed descriptor gets the same error, and *theCount is left
    // as it was.
    if (list == nullptr || list->type != typeAEList) {
        return errAEWrongDataType;
    }
    *theCount = static_cast<SInt32>(list->items.size());
    d.Result(Num(*theCount));
    return noErr;
}

OSErr AEGetNthPtr(const AEDescList* theAEDescList, SInt32 index, DescType desiredType,
                  AEKeyword* theAEKeyword, DescType* typeCode, void* dataPtr, Size maximumSize,
                  Size* actualSize) {
    Double& d = D();
    if (auto err =
            d.Enter("AEGetNthPtr", {DescName(theAEDescList), Num(index), Double::Code(desiredType),
                                    Double::Out(theAEKeyword), Double::Out(typeCode),
                                    d.Fmt(dataPtr), Num(maximumSize), Double::Out(actualSize)})) {
        return *err;
    }
    std::shared_ptr<DescData> list = d.DataOf(theAEDescList);
    // Indexes start at 1: with two items, 1 reads items[0], 2 reads items[1], and 0 or 3 is
    // refused.
    if (list == nullptr || index < 1 || index > static_cast<SInt32>(list->items.size())) {
        return errAEIllegalIndex;
    }
    const DescData& item = *list->items[static_cast<size_t>(index - 1)];
    if (desiredType != typeWildCard && item.type != desiredType) {
        d.Result("errAECoercionFail");
        return errAECoercionFail;
    }
    Size size = static_cast<Size>(item.bytes.size());
    // Copies no more than the buffer holds but reports the full size, so a caller can notice
    // truncation: a 70-byte item with maximumSize 32 copies 32 bytes and reports 70.
    std::memcpy(dataPtr, item.bytes.data(), static_cast<size_t>(std::min(size, maximumSize)));
    *theAEKeyword = typeWildCard;
    *typeCode = item.type;
    *actualSize = size;
    return noErr;
}

OSErr AESend(const AppleEvent* theAppleEvent, AppleEvent* reply, AESendMode sendMode,
             AESendPriority sendPriority, SInt32 timeOutInTicks, AEIdleUPP idleProc,
             AEFilterUPP filterProc) {
    Double& d = D();
    // Cleared before Enter, so the reply is a null descriptor that can be disposed even when the
    // send is made to fail.
    reply->descriptorType = typeNull;
    reply->dataHandle = nullptr;
    if (auto err = d.Enter("AESend", {DescName(theAppleEvent), Double::Out(reply), Num(sendMode),
                                      Num(sendPriority), Num(timeOutInTicks),
                                      d.Fmt(reinterpret_cast<const void*>(idleProc)),
                                      d.Fmt(reinterpret_cast<const void*>(filterProc))})) {
        return *err;
    }
    std::shared_ptr<DescData> event = d.DataOf(theAppleEvent);
    if (event == nullptr) {
        d.Violation("AESend of a descriptor that is not live");
        return errAENotAEDesc;
    }
    // Kept apart from the queued copy, so a test can still inspect what was sent after the event
    // loop has consumed and released the event.
    d.sentEvents.push_back(std::make_shared<DescData>(*event));
    // Addressed to this process without a reply: queued for the event loop.
    d.pendingAppleEvents.push_back(d.NewDesc(std::make_shared<DescData>(*event)));
    return noErr;
}
