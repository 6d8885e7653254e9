// Alerts, the open dialog, QuickDraw's screen, Gestalt and the end of the process.
#include <cstdio>
#include <cstring>

#include "dialogs/Dialogs.h"
#include "gestalt/Gestalt.h"
#include "navigation/Navigation.h"
#include "process/Processes.h"
#include "quickdraw/QuickDraw.h"

#include "Double.h"

using vldouble::D;
using vldouble::Double;

namespace {

std::string Num(long value) {
    return std::to_string(value);
}

// Answers with item 1 at once. The filter is logged but not called, and a result forced by Enter
// is ignored.
DialogItemIndex ShowAlert(const char* call, SInt16 alertID, ModalFilterUPP modalFilter) {
    Double& d = D();
    d.Enter(call, {Num(alertID), d.Fmt(reinterpret_cast<const void*>(modalFilter))});
    d.Result("1");
    return 1;
}

}  // namespace

DialogItemIndex Alert(SInt16 alertID, ModalFilterUPP modalFilter) {
    return ShowAlert("Alert", alertID, modalFilter);
}

DialogItemIndex StopAlert(SInt16 alertID, ModalFilterUPP modalFilter) {
    return ShowAlert("StopAlert", alertID, modalFilter);
}

OSErr NavGetDefaultDialogOptions(NavDialogOptions* dialogOptions) {
    Double& d = D();
    if (auto err = d.Enter("NavGetDefaultDialogOptions", {Double::Out(dialogOptions)})) {
        return *err;
    }
    // Clears the whole record first, so the fields not set below read as zero.
    std::memset(dialogOptions, 0, sizeof *dialogOptions);
    dialogOptions->version = kNavDialogOptionsVersion;
    dialogOptions->dialogOptionFlags = kNavDefaultNavDlogOptions;
    dialogOptions->location = {-1, -1};
    dialogOptions->preferenceKey = 0x5EED;
    return noErr;
}

// Plays the user's part from config.navChoice. With two files there, the reply is valid, lists
// both and logs "2 files"; without a choice the call counts as cancelled; a result forced by Enter
// overrides both.
OSErr NavGetFile(AEDesc* defaultLocation, NavReplyRecord* reply, NavDialogOptions* dialogOptions,
                 NavEventUPP eventProc, NavPreviewUPP previewProc, NavObjectFilterUPP filterProc,
                 NavTypeListHandle typeList, void* callBackUD) {
    Double& d = D();
    char flags[16];
    std::snprintf(flags, sizeof flags, "0x%X", dialogOptions->dialogOptionFlags);
    // The forced result is held back until the options are recorded and the reply is filled in,
    // since callers may look at the reply after an error too.
    auto forced = d.Enter(
        "NavGetFile",
        {d.Fmt(defaultLocation), Double::Out(reply), std::string("flags=") + flags,
         d.Fmt(reinterpret_cast<const void*>(eventProc)),
         d.Fmt(reinterpret_cast<const void*>(previewProc)),
         d.Fmt(reinterpret_cast<const void*>(filterProc)), d.Fmt(typeList), d.Fmt(callBackUD)});
    size_t self = d.log.size() - 1;
    d.navOptions.push_back(*dialogOptions);
    // The reply is filled in whatever the result.
    std::memset(reply, 0, sizeof *reply);
    reply->version = kNavReplyRecordVersion;
    std::vector<std::shared_ptr<vldouble::DescData>> items;
    // Only the presence of a choice counts: a choice with no files still gives a valid reply, with
    // an empty list.
    bool chosen = !forced && d.config.navChoice.has_value();
    if (chosen) {
        for (const FSSpec& spec : *d.config.navChoice) {
            items.push_back(Double::FileItem(spec));
        }
    }
    reply->validRecord = chosen;
    // The list is made on cancel and on error as well, so the reply has a selection to dispose of
    // in each case.
    reply->selection = d.MakeList(items);
    if (forced) {
        return *forced;
    }
    if (!chosen) {
        // A cancel can be reported as noErr, and then only validRecord tells the caller that
        // nothing was chosen.
        OSErr err = d.config.cancelReturnsNoErr ? OSErr{noErr} : OSErr{userCanceledErr};
        d.log[self].result = "cancelled " + Num(err);
        return err;
    }
    d.log[self].result = Num(static_cast<long>(items.size())) + " files, selection " +
                         d.Fmt(reply->selection.dataHandle);
    return noErr;
}

// The block is marked dead instead of being removed, so a second disposal of the same reply is
// recognised and answered with paramErr.
OSErr NavDisposeReply(NavReplyRecord* reply) {
    Double& d = D();
    d.Enter("NavDisposeReply", {"selection " + d.Fmt(reply->selection.dataHandle)});
    Double::HandleBlock* block = d.FindHandle(reply->selection.dataHandle);
    if (block == nullptr || !block->alive) {
        d.Violation("NavDisposeReply of a reply already disposed");
        return paramErr;
    }
    block->alive = false;
    return noErr;
}

void InitCursor(void) {
    D().Enter("InitCursor", {});
}

BitMap* GetQDGlobalsScreenBits(BitMap* screenBits) {
    Double& d = D();
    d.Enter("GetQDGlobalsScreenBits", {Double::Out(screenBits)});
    screenBits->baseAddr = nullptr;
    screenBits->rowBytes = 0;
    // A Rect is given as top, left, bottom, right, so this screen is 1024 pixels wide and 768
    // high.
    screenBits->bounds = {0, 0, 768, 1024};
    return screenBits;
}

OSErr Gestalt(OSType selector, SInt32* response) {
    Double& d = D();
    if (auto err = d.Enter("Gestalt", {Double::Code(selector), Double::Out(response)})) {
        return *err;
    }
    // A single selector is known. For others the response is left untouched, so callers must test
    // the error before reading it.
    if (selector != gestaltMenuMgrAttr) {
        return gestaltUndefSelectorErr;
    }
    *response = d.config.menuAttributes;
    d.Result(Num(*response));
    return noErr;
}

void ExitToShell(void) {
    D().Enter("ExitToShell", {});
    // The real call does not return to its caller. Throwing keeps that property while the stack
    // unwinds to whoever catches it.
    throw vldouble::ExitedToShell{};
}
