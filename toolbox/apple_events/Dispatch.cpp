// The handler table, the delivery of queued events, and sending to the own process.
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "apple_events/AEInternal.h"
#include "apple_events/AEPlatform.h"
#include "core/ProcessSerialNumber.h"
#include "diagnostics/Guarded.h"
#include "events/EventQueue.h"

using namespace vorlane::ae;

namespace {

// Maps pairs of event class and ID to handlers and brings Apple events to them. AESend either
// queues a copy of the event through QueueToSelf or, when a reply is awaited, calls Dispatch at
// once; queued events reach Dispatch later through AEProcessAppleEvent. Dispatch reads the class
// and ID from the event's attributes, looks up the handler and calls it with a fresh reply. The
// application and system tables are shared and guarded by one lock, which is not held while a
// handler runs.
struct Handler {
    AEEventHandlerUPP upp;
    SRefCon refcon;
};

using HandlerKey = std::pair<AEEventClass, AEEventID>;

struct HandlerTables {
    std::mutex lock;
    std::map<HandlerKey, Handler> application;
    std::map<HandlerKey, Handler> system;
};

HandlerTables& Tables() {
    static HandlerTables* tables = new HandlerTables;  // lives until the process ends
    return *tables;
}

std::map<HandlerKey, Handler>& TableOf(HandlerTables& t, Boolean isSys) {
    return isSys ? t.system : t.application;
}

// The handler for (cls, id): application handlers before system ones, exact matches before
// wildcards.
bool FindHandler(AEEventClass cls, AEEventID id, Handler* out) {
    HandlerTables& t = Tables();
    std::lock_guard guard(t.lock);
    const HandlerKey keys[] = {
        {cls, id}, {cls, typeWildCard}, {typeWildCard, id}, {typeWildCard, typeWildCard}};
    // The table is the outer loop, so an application handler installed for {typeWildCard,
    // typeWildCard} wins over a system handler for the exact pair. The four keys run from most to
    // least specific.
    for (auto* table : {&t.application, &t.system}) {
        for (const HandlerKey& key : keys) {
            if (auto it = table->find(key); it != table->end()) {
                *out = it->second;
                // The entry was copied out under the lock. The caller can therefore run the
                // handler unlocked, and that handler may install or remove handlers without
                // deadlocking.
                return true;
            }
        }
    }
    return false;
}

// A queued Apple event, released when nothing refers to it any more.
struct QueuedEvent {
    AppleEvent event{typeNull, nullptr};
    AEEventClass cls = 0;
    AEEventID id = 0;
    // The event starts as the null descriptor, so this does nothing harmful when QueueToSelf gives
    // up before the duplicate is made.
    ~QueuedEvent() { AEDisposeDesc(&event); }
};

OSErr ClassAndID(const AppleEvent* event, AEEventClass* cls, AEEventID* id) {
    if (OSErr err = AEGetAttributePtr(event, keyEventClassAttr, typeType, nullptr, cls, sizeof *cls,
                                      nullptr)) {
        return err;
    }
    return AEGetAttributePtr(event, keyEventIDAttr, typeType, nullptr, id, sizeof *id, nullptr);
}

// Calls the handler of event with a fresh reply; the reply is handed back in *reply when asked
// for, else released.
OSErr Dispatch(const AppleEvent* event, AppleEvent* replyOut, OSErr* handlerResult) {
    AEEventClass cls;
    AEEventID id;
    if (OSErr err = ClassAndID(event, &cls, &id))
        return err;
    Handler handler;
    // The lookup comes before the reply is created, so an event without a handler leaves nothing
    // to release. The return value covers only finding and preparing; the handler's own error
    // travels in *handlerResult.
    if (!FindHandler(cls, id, &handler))
        return errAEEventNotHandled;
    AEAddressDesc nobody{typeNull, nullptr};
    AppleEvent reply;
    if (OSErr err = AECreateAppleEvent(kCoreEventClass, kAEAnswer, &nobody, 0, 0, &reply)) {
        return err;
    }
    // The call is wrapped so that DispatchOpenDocuments can do its bookkeeping immediately before
    // and after the handler runs.
    auto call = [&] { return handler.upp(event, &reply, handler.refcon); };
    *handlerResult = (cls == kCoreEventClass && id == kAEOpenDocuments)
                         ? DispatchOpenDocuments(event, call)
                         : call();
    if (replyOut) {
        *replyOut = reply;
    } else {
        AEDisposeDesc(&reply);
    }
    return noErr;
}

// The process's own serial number is {0, its process id}, as GetCurrentProcess reports it.
bool IsOwnProcess(const ProcessSerialNumber& psn) {
    // The high half must be 0; the low half may be either the constant kCurrentProcess or the real
    // process ID.
    if (psn.highLongOfPSN != 0)
        return false;
    return psn.lowLongOfPSN == kCurrentProcess || psn.lowLongOfPSN == static_cast<UInt32>(getpid());
}

}  // namespace

namespace vorlane::ae {

OSErr QueueToSelf(const AppleEvent* theAppleEvent) {
    auto queued = std::make_shared<QueuedEvent>();
    if (OSErr err = ClassAndID(theAppleEvent, &queued->cls, &queued->id))
        return err;
    // The queue gets its own duplicate, so the caller keeps its event and may dispose of it as
    // soon as this returns.
    if (OSErr err = AEDuplicateDesc(theAppleEvent, &queued->event))
        return err;
    // The class and ID are copied out first because function arguments have no fixed order of
    // evaluation: queued could already be moved from when queued->cls is read.
    const AEEventClass cls = queued->cls;
    const AEEventID id = queued->id;
    vorlane::events::PostHighLevelEvent(cls, id, std::move(queued));
    return noErr;
}

OSErr NewCoreEventToSelf(AEEventID eventID, const AEDescList* directObject, AppleEvent* result) {
    const ProcessSerialNumber self{0, kCurrentProcess};
    AEAddressDesc target;
    if (OSErr err = AECreateDesc(typeProcessSerialNumber, &self, sizeof self, &target)) {
        return err;
    }
    OSErr err = AECreateAppleEvent(kCoreEventClass, eventID, &target, kAutoGenerateReturnID,
                                   kAnyTransactionID, result);
    // The address is needed only while the event is being created, so it is released here whether
    // or not that worked.
    AEDisposeDesc(&target);
    if (!err && directObject)
        err = AEPutParamDesc(result, keyDirectObject, directObject);
    // An event whose direct object could not be added is not handed out half built; AEDisposeDesc
    // leaves the null descriptor in *result. On success the caller owns the event.
    if (err)
        AEDisposeDesc(result);
    return err;
}

void QueueQuit() {
    AppleEvent quit;
    if (NewCoreEventToSelf(kAEQuitApplication, nullptr, &quit) != noErr)
        return;
    // The function returns nothing, so a failure to queue is dropped. The local event is disposed
    // of either way, since the queue holds a duplicate.
    QueueToSelf(&quit);
    AEDisposeDesc(&quit);
}

}  // namespace vorlane::ae

// The UPP is the routine's pointer itself. Nothing is allocated, which is why disposing of one has
// nothing to do.
AEEventHandlerUPP NewAEEventHandlerUPP(AEEventHandlerProcPtr userRoutine) {
    return userRoutine;
}

void DisposeAEEventHandlerUPP(AEEventHandlerUPP) {}

OSErr AEInstallEventHandler(AEEventClass theAEEventClass, AEEventID theAEEventID,
                            AEEventHandlerUPP handler, SRefCon handlerRefcon,
                            Boolean isSysHandler) {
    return vorlane::diag::GuardedErr("AEInstallEventHandler", [&]() -> OSErr {
        // A program installs its handlers at start-up: the process's launch comes first, and from
        // now on a quit asked for from outside arrives as a quit event.
        vorlane::events::SetQuitRequester(QueueQuit);
        // Done before the table lock is taken, and before the check for a null handler, so a call
        // that ends in paramErr has still run it.
        vorlane::events::EnsureLaunched();
        if (!handler)
            return paramErr;
        HandlerTables& t = Tables();
        std::lock_guard guard(t.lock);
        // Installing for a pair that is already in the table replaces the earlier handler and
        // refcon.
        TableOf(t, isSysHandler)[{theAEEventClass, theAEEventID}] = Handler{handler, handlerRefcon};
        return noErr;
    });
}

OSErr AERemoveEventHandler(AEEventClass theAEEventClass, AEEventID theAEEventID,
                           AEEventHandlerUPP handler, Boolean isSysHandler) {
    return vorlane::diag::GuardedErr("AERemoveEventHandler", [&]() -> OSErr {
        HandlerTables& t = Tables();
        std::lock_guard guard(t.lock);
        auto& table = TableOf(t, isSysHandler);
        auto it = table.find({theAEEventClass, theAEEventID});
        // A null handler removes whatever is installed for the pair; otherwise the entry goes only
        // if it is that very handler.
        if (it == table.end() || (handler && it->second.upp != handler))
            return errAEHandlerNotFound;
        table.erase(it);
        return noErr;
    });
}

OSErr AEGetEventHandler(AEEventClass theAEEventClass, AEEventID theAEEventID,
                        AEEventHandlerUPP* handler, SRefCon* handlerRefcon, Boolean isSysHandler) {
    return vorlane::diag::GuardedErr("AEGetEventHandler", [&]() -> OSErr {
        HandlerTables& t = Tables();
        std::lock_guard guard(t.lock);
        auto& table = TableOf(t, isSysHandler);
        // Looks for the exact pair in the one table asked for. Unlike FindHandler it does not fall
        // back to wildcard entries or to the other table.
        auto it = table.find({theAEEventClass, theAEEventID});
        if (it == table.end())
            return errAEHandlerNotFound;
        if (handler)
            *handler = it->second.upp;
        if (handlerRefcon)
            *handlerRefcon = it->second.refcon;
        return noErr;
    });
}

OSErr AEProcessAppleEvent(const EventRecord* theEventRecord) {
    return vorlane::diag::GuardedErr("AEProcessAppleEvent", [&]() -> OSErr {
        if (!theEventRecord)
            return paramErr;
        if (theEventRecord->what != kHighLevelEvent)
            return errAENotAppleEvent;
        // This shared pointer keeps the event alive until the handler has returned, even if the
        // queue lets go of it meanwhile.
        auto queued =
            std::static_pointer_cast<QueuedEvent>(vorlane::events::DeliveredHighLevelPayload());
        // The event ID is split over the point: v holds the high 16 bits, h the low ones, so v =
        // 0x6F64 and h = 0x6F63 give 0x6F646F63. The UInt16 casts prevent sign extension; without
        // them h = -1 would set the upper half to ones as well.
        const AEEventID id =
            (static_cast<UInt32>(static_cast<UInt16>(theEventRecord->where.v)) << 16) |
            static_cast<UInt16>(theEventRecord->where.h);
        // Guards against a record that does not belong to the payload last delivered, such as one
        // the program kept from earlier or altered.
        if (!queued || queued->cls != theEventRecord->message || queued->id != id) {
            return errAENotAppleEvent;
        }
        OSErr handlerResult = noErr;
        const OSErr err = Dispatch(&queued->event, nullptr, &handlerResult);
        // Reported after failures too, including when no handler was found. A dispatch error then
        // takes precedence over the handler's result.
        vorlane::events::EventHandled();
        return err ? err : handlerResult;
    });
}

OSErr AESend(const AppleEvent* theAppleEvent, AppleEvent* reply, AESendMode sendMode,
             AESendPriority /*sendPriority*/, SInt32 /*timeOutInTicks*/, AEIdleUPP /*idleProc*/,
             AEFilterUPP /*filterProc*/) {
    return vorlane::diag::GuardedErr("AESend", [&]() -> OSErr {
        if (reply)
            *reply = AEDesc{typeNull, nullptr};
        if (!theAppleEvent)
            return paramErr;
        if (theAppleEvent->descriptorType != typeAppleEvent)
            return errAENotAppleEvent;
        DescType addressType = typeNull;
        ProcessSerialNumber psn{};
        Size size = 0;
        // Asking with typeWildCard lets the address type be checked afterwards instead of being
        // forced into a serial number.
        OSErr err = AEGetAttributePtr(theAppleEvent, keyAddressAttr, typeWildCard, &addressType,
                                      &psn, sizeof psn, &size);
        if (err == errAEDescNotFound || (!err && addressType != typeProcessSerialNumber)) {
            return errAEUnknownAddressType;
        }
        if (err)
            return err;
        // The copy is limited to sizeof psn, so the reported size is what reveals an address that
        // is too short or too long.
        if (size != sizeof psn)
            return errAECorruptData;
        if (!IsOwnProcess(psn))
            return procNotFound;
        // Keeps just the reply bits, so flags for interaction and the like do not matter:
        // kAENoReply (1) with kAENeverInteract (0x10) is 0x11, and 0x11 & 3 gives 1. A queued
        // reply ends in the default case.
        switch (sendMode & kAEWaitReply) {
            case kAENoReply:
                // noErr here means only that the event was queued; the handler's result is never
                // seen by the sender.
                return QueueToSelf(theAppleEvent);
            case kAEWaitReply: {
                OSErr handlerResult = noErr;
                AppleEvent answer;
                if ((err = Dispatch(theAppleEvent, &answer, &handlerResult)))
                    return err;
                // The handler's error does not become the result of AESend; it is put into the
                // reply as keyErrorNumber, widened to 32 bits to match typeSInt32. A sender has to
                // look there.
                if (handlerResult != noErr) {
                    const SInt32 number = handlerResult;
                    AEPutParamPtr(&answer, keyErrorNumber, typeSInt32, &number, sizeof number);
                }
                if (reply) {
                    *reply = answer;
                } else {
                    AEDisposeDesc(&answer);
                }
                return noErr;
            }
            default:
                return errAEUnknownSendMode;
        }
    });
}
