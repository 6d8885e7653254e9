// Learns the command line before main runs, and launches the process at its first platform
// call. This file also holds ExitToShell, which every program calls, so that linking the
// Process Manager into a program is what gives it a launch.
#include "process/Launch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "apple_events/AEPlatform.h"
#include "diagnostics/Diagnostics.h"
#include "events/EventQueue.h"
#include "events/UiBackend.h"
#include "movies/LaunchPreload.h"
#include "process/Processes.h"

namespace vorlane::process {
namespace {

// Constant-initialised, so safe to set from the initialisation hook below.
int gArgc = 0;
char** gArgv = nullptr;

// A headless process has no menu to quit from: once the documents it was launched with (and
// whatever was handed over meanwhile) have been handled, it ends as a command-line player does.
void EndWhenIdleIfHeadless() {
    if (std::strcmp(events::UiBackend().name, "headless") != 0)
        return;
    LeaveSessionBus();
    if (!events::QueueIsEmpty()) {
        events::SetIdleHook(EndWhenIdleIfHeadless);
        return;
    }
    ae::QueueQuit();
}

// FFmpeg loads while the interface comes up, not after it and not beside the loading of the
// interface's own module (the two would only take turns).
void PreloadForLaunchFiles() {
    movies::PreloadFor(CommandLineFiles());
}

void Launch() {
    events::SetQuitRequester(ae::QueueQuit);
    const std::vector<std::string> files = CommandLineFiles();
    JoinOrBecomePrimary(files);
    InstallQuitSignals();
    QueueOpening(files);
    if (!files.empty()) {
        events::SetIdleHook(EndWhenIdleIfHeadless);
        events::WhenUiModuleLoaded(PreloadForLaunchFiles);
    }
}

// glibc calls the functions of .init_array with (argc, argv, envp) before main. Nothing else
// may be touched here: other files' static objects may not be constructed yet.
void CaptureCommandLine(int argc, char** argv, char** /*envp*/) {
    gArgc = argc;
    gArgv = argv;
    events::SetLaunchHook(Launch);
}

__attribute__((section(".init_array"),
               used)) void (*const kCaptureCommandLine)(int, char**, char**) = CaptureCommandLine;

}  // namespace

std::vector<std::string> CommandLineFiles() {
    std::vector<std::string> files;
    for (int i = 1; i < gArgc && gArgv && gArgv[i]; ++i)
        files.emplace_back(gArgv[i]);
    return files;
}

void QueueOpening(const std::vector<std::string>& files) {
    AEDescList list{typeNull, nullptr};
    AppleEvent event{typeNull, nullptr};
    OSErr err = noErr;
    if (files.empty()) {
        err = ae::NewCoreEventToSelf(kAEOpenApplication, nullptr, &event);
    } else if (!(err = ae::NewFileList(files, &list))) {
        err = ae::NewCoreEventToSelf(kAEOpenDocuments, &list, &event);
    }
    if (!err)
        err = ae::QueueToSelf(&event);
    if (err)
        vorlane::diag::Linef("cannot queue the opening event (error %d)", err);
    AEDisposeDesc(&event);
    AEDisposeDesc(&list);
}

}  // namespace vorlane::process

void ExitToShell(void) {
    // exit runs the process's exit handlers: the UI is taken down and sound outputs close. A
    // program that leaves before it ever waited for an event is one whose start-up failed,
    // and says so in its exit status.
    std::fflush(nullptr);
    std::exit(vorlane::events::EventLoopStarted() ? EXIT_SUCCESS : EXIT_FAILURE);
}
