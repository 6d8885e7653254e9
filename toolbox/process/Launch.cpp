// Learns the command line before main runs, and launches the process at its first platform
// call. This file also holds ExitToShell, which every program calls, so that linking the
// Process Manager into a program is what gives it a launch.
#include "process/Launch.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "apple_events/AEPlatform.h"
#include "diagnostics/Diagnostics.h"
#include "events/EventQueue.h"
#include "events/UiBackend.h"
#include "movies/LaunchPreload.h"
#include "process/CommandLine.h"
#include "process/ExitStatus.h"
#include "process/Headroom.h"
#include "process/Processes.h"
#include "process/StatusLine.h"

namespace vorlane::process {
namespace {

// Constant-initialised, so safe to set from the initialisation hook below.
int gArgc = 0;
char** gArgv = nullptr;

std::vector<std::string> Arguments() {
    std::vector<std::string> args;
    for (int i = 1; i < gArgc && gArgv && gArgv[i]; ++i)
        args.emplace_back(gArgv[i]);
    return args;
}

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

// --help, --version and usage errors end the process before anything else happens; so does a
// launch without files that nobody asked to wait: from a script, a pipe or a cron job (standard
// input not a terminal) it would wait in silence for ever, with or without a display, and
// from a terminal without a display it has nothing to show. The desktop's launcher passes
// --wait, and a launch typed in a terminal on a desktop shows the menu bar.
void AnswerTheCommandLine(const CommandLine& line) {
    switch (line.action) {
        case CommandLine::Action::kHelp:
            diag::WriteWhole(STDOUT_FILENO, UsageText());
            ExitWith(0);
        case CommandLine::Action::kVersion:
            diag::WriteWhole(STDOUT_FILENO, VersionText() + "\n");
            ExitWith(0);
        case CommandLine::Action::kUsageError:
            diag::Line(line.error);
            ExitWith(2);
        case CommandLine::Action::kPlay:
            break;
    }
    if (line.files.empty() && !line.wait &&
        (!isatty(STDIN_FILENO) || events::InterfaceWillBeHeadless())) {
        diag::Line("no files given");
        diag::WriteWhole(STDERR_FILENO, UsageText());
        ExitWith(2);
    }
}

void Launch() {
    DecideExitStatus();
    events::SetQuitRequester(ae::QueueQuit);
    events::SetDocumentOpener(QueueOpening);
    const CommandLine line = ParseCommandLine(Arguments());
    if (line.verbose)
        diag::SetVerbose(true);
    AnswerTheCommandLine(line);
    if (!PrepareForLimits())
        ExitWith(1);
    const std::vector<std::string>& files = line.files;
    // Typed in a terminal with files, the program plays them there and ends, as a
    // command-line player does, even on a desktop (unless an instance is running already:
    // it is handed the files below).
    if (!files.empty() && isatty(STDIN_FILENO))
        events::PreferHeadlessForAuto();
    JoinOrBecomePrimary(files);
    InstallQuitSignals();
    StartStatusLine();
    QueueOpening(files);
    if (!files.empty()) {
        if (!line.wait)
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
    return ParseCommandLine(Arguments()).files;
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
    // and says so in its exit status; otherwise the run decides it (ExitStatus.h).
    std::fflush(nullptr);
    std::exit(vorlane::events::EventLoopStarted() ? EXIT_SUCCESS : EXIT_FAILURE);
}
