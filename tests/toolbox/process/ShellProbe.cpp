// A small program that runs the platform's start-up and event loop the way the program does,
// and prints every Apple event it handles, one line each, for LaunchTest to read.
//
// PROBE_HOLD=button: the open-documents handler waits until Button reports the button down.
// PROBE_HOLD=stuck:  as button, then never returns (a playback that does not end).
// PROBE_HOLD=file:P: the open-documents handler waits until the file P exists, polling the
//                    button meanwhile as playback does.
// PROBE_HOLD=busy:MS: the open-documents handler is busy for MS milliseconds and makes no
//                    platform call meanwhile, as playback does while it waits for a long buffer.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "apple_events/AppleEvents.h"
#include "events/Events.h"
#include "files/FilePaths.h"
#include "process/Processes.h"
#include "quickdraw/QuickDraw.h"

namespace {

bool gQuit = false;

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void WaitForButton() {
    while (!Button())
        usleep(1000);
    Say("button down");
}

OSErr HandleODoc(const AppleEvent* event, AppleEvent*, SRefCon) {
    AEDescList docs{typeNull, nullptr};
    OSErr err = AEGetParamDesc(event, keyDirectObject, typeAEList, &docs);
    SInt32 count = 0;
    if (!err)
        err = AECountItems(&docs, &count);
    Say("odoc " + std::to_string(err ? -1 : count));
    for (SInt32 i = 1; !err && i <= count; ++i) {
        FSSpec spec{};
        const OSErr itemErr =
            AEGetNthPtr(&docs, i, typeFSS, nullptr, nullptr, &spec, sizeof spec, nullptr);
        Say("item " + std::to_string(i) + " " +
            (itemErr ? "error " + std::to_string(itemErr)
                     : vorlane::files::PathFromSpec(spec).value_or("(unknown)")));
    }
    AEDisposeDesc(&docs);
    const char* hold = std::getenv("PROBE_HOLD");
    if (hold && std::strcmp(hold, "button") == 0)
        WaitForButton();
    if (hold && std::strcmp(hold, "stuck") == 0) {
        WaitForButton();
        for (;;)
            pause();
    }
    if (hold && std::strncmp(hold, "busy:", 5) == 0)
        usleep(static_cast<useconds_t>(std::atoi(hold + 5)) * 1000);
    if (hold && std::strncmp(hold, "file:", 5) == 0) {
        Say("holding");
        // Polls the button as playback does between buffers.
        while (access(hold + 5, F_OK) != 0) {
            Button();
            usleep(1000);
        }
        Say("released");
    }
    return err;
}

OSErr HandleOApp(const AppleEvent*, AppleEvent*, SRefCon) {
    Say("oapp");
    return noErr;
}

OSErr HandleQuit(const AppleEvent*, AppleEvent*, SRefCon) {
    Say("quit");
    gQuit = true;
    return noErr;
}

}  // namespace

int main() {
    InitCursor();
    BitMap screen{};
    GetQDGlobalsScreenBits(&screen);
    AEInstallEventHandler(kCoreEventClass, kAEOpenApplication, NewAEEventHandlerUPP(HandleOApp), 0,
                          false);
    AEInstallEventHandler(kCoreEventClass, kAEOpenDocuments, NewAEEventHandlerUPP(HandleODoc), 0,
                          false);
    AEInstallEventHandler(kCoreEventClass, kAEQuitApplication, NewAEEventHandlerUPP(HandleQuit), 0,
                          false);
    bool buttonSeen = false;
    while (!gQuit) {
        EventRecord event;
        if (WaitNextEvent(everyEvent, &event, 10, nullptr) && event.what == kHighLevelEvent) {
            AEProcessAppleEvent(&event);
        }
        if (!buttonSeen && Button()) {
            buttonSeen = true;
            Say("button down");
        }
    }
    // Left in the buffer on purpose: ExitToShell must flush it.
    std::printf("end");
    ExitToShell();
}
