// The headless UI: no menu bar, no pointer, alerts written to standard error, and an open
// dialog that is always cancelled. Runs anywhere, so it is the last entry of the table.
#include <cstdio>

#include "diagnostics/Diagnostics.h"
#include "events/UiBackends.h"

namespace vorlane::events {
namespace {

Boolean Open(const VLUiHost*) {
    return true;
}
void Teardown() {}
Boolean NoButton() {
    return false;
}
Boolean NoMenuBar(Point) {
    return false;
}
void NoScreen(SInt16* width, SInt16* height) {
    if (width)
        *width = 0;
    if (height)
        *height = 0;
}
void NoMenus(const VLUiMenu*, SInt32) {}
SInt32 NoChoice(Point) {
    return 0;
}
void NoHilite(SInt16) {}

// Nobody can dismiss the alert, so it answers with its default button.
SInt16 AlertToStderr(const VLUiAlert* alert) {
    if (!alert)
        return -1;
    diag::Line(alert->text && *alert->text ? alert->text : "(alert)");
    std::fflush(stderr);
    return alert->defaultItem;
}

Boolean Cancelled(const VLUiChooseFiles*) {
    return false;
}

const VLUiBackend kHeadless = {
    kVLUiBackendAbiVersion,
    "headless",
    "no menu bar; alerts on standard error; the open dialog is cancelled",
    Open,
    Teardown,
    NoButton,
    NoMenuBar,
    NoScreen,
    NoMenus,
    NoChoice,
    NoHilite,
    AlertToStderr,
    Cancelled,
    nullptr,
};

}  // namespace

const VLUiBackend* LoadHeadlessBackend() {
    return &kHeadless;
}

}  // namespace vorlane::events
