// The open dialog: the UI backend shows it, and the chosen paths come back as file
// specs in an Apple Event Manager list, in the dialog's order.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "diagnostics/Diagnostics.h"
#include "events/UiBackend.h"
#include "files/FilePaths.h"
#include "navigation/Navigation.h"
#include "resources/MacRoman.h"

namespace {

void ClearReply(NavReplyRecord* reply) {
    std::memset(reply, 0, sizeof *reply);
    reply->version = kNavReplyRecordVersion;
    AEInitializeDesc(&reply->selection);
}

// A Pascal string of Mac Roman text (the title the program gives), as UTF-8 for the backend.
std::string Utf8FromMacRomanPascal(const unsigned char* text) {
    return vorlane::resources::MacRomanToUtf8(std::span<const uint8_t>(text + 1, text[0]));
}

// The chosen paths as a list of typeFSS items; files whose folder has gone since the choice
// are left out.
OSErr SelectionOf(const std::vector<std::string>& paths, AEDescList* selection) {
    AEDescList list;
    AEInitializeDesc(&list);
    OSErr err = AECreateList(nullptr, 0, false, &list);
    for (const std::string& path : paths) {
        if (err != noErr)
            break;
        FSSpec spec{};
        if (vorlane::files::SpecFromPath(path, &spec) != noErr) {
            vorlane::diag::Linef("%s cannot be opened: its folder is gone",
                                 vorlane::diag::Printable(path).c_str());
            continue;
        }
        err = AEPutPtr(&list, 0, typeFSS, &spec, sizeof spec);
    }
    SInt32 count = 0;
    if (err == noErr)
        err = AECountItems(&list, &count);
    if (err != noErr || count == 0) {
        AEDisposeDesc(&list);
        return err != noErr ? err : static_cast<OSErr>(userCanceledErr);
    }
    *selection = list;
    return noErr;
}

}  // namespace

OSErr NavGetDefaultDialogOptions(NavDialogOptions* dialogOptions) {
    if (!dialogOptions)
        return paramErr;
    std::memset(dialogOptions, 0, sizeof *dialogOptions);
    dialogOptions->version = kNavDialogOptionsVersion;
    dialogOptions->dialogOptionFlags = kNavDefaultNavDlogOptions;
    dialogOptions->location = Point{-1, -1};
    return noErr;
}

// Type lists and filter, event and preview procedures are not offered to the backend: the
// program passes none, and every file can be chosen.
OSErr NavGetFile(AEDesc* /*defaultLocation*/, NavReplyRecord* reply,
                 NavDialogOptions* dialogOptions, NavEventUPP, NavPreviewUPP, NavObjectFilterUPP,
                 NavTypeListHandle, void*) {
    if (!reply)
        return paramErr;
    ClearReply(reply);
    NavDialogOptions defaults;
    if (!dialogOptions) {
        NavGetDefaultDialogOptions(&defaults);
        dialogOptions = &defaults;
    }
    const std::string title = Utf8FromMacRomanPascal(dialogOptions->windowTitle);
    std::vector<std::string> paths;
    const VLUiChooseFiles request{
        title.empty() ? nullptr : title.c_str(),
        Boolean((dialogOptions->dialogOptionFlags & kNavAllowMultipleFiles) != 0),
        Boolean((dialogOptions->dialogOptionFlags & kNavAllFilesInPopup) != 0),
        [](void* context, const char* path) {
            if (path && *path)
                static_cast<std::vector<std::string>*>(context)->emplace_back(path);
        },
        &paths,
    };
    if (!vorlane::events::UiBackend().chooseFiles(&request) || paths.empty())
        return userCanceledErr;
    const OSErr err = SelectionOf(paths, &reply->selection);
    if (err != noErr)
        return err;
    reply->validRecord = true;
    return noErr;
}

OSErr NavDisposeReply(NavReplyRecord* reply) {
    if (!reply)
        return paramErr;
    const OSErr err = AEDisposeDesc(&reply->selection);
    AEInitializeDesc(&reply->selection);
    reply->validRecord = false;
    return err;
}
