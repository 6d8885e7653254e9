// Event Manager: scripted mouse-button states and events.
#include "Double.h"

using vldouble::D;
using vldouble::Double;

Boolean Button(void) {
    Double& d = D();
    d.Enter("Button", {});
    Boolean down = false;
    // Each call takes one state off the front of the script. With the script [true, false], the
    // calls give down, then up, and once it is empty each further call gives up, so a loop that
    // waits for the release ends.
    if (!d.config.buttons.empty()) {
        down = d.config.buttons.front();
        d.config.buttons.pop_front();
    }
    d.Result(down ? "down" : "up");
    return down;
}

Boolean WaitNextEvent(EventMask eventMask, EventRecord* theEvent, UInt32 sleep,
                      RgnHandle mouseRgn) {
    Double& d = D();
    d.Enter("WaitNextEvent", {std::to_string(eventMask), Double::Out(theEvent),
                              std::to_string(sleep), d.Fmt(mouseRgn)});
    if (d.config.events.empty()) {
        // A loop that never ends would hang the test: end the process instead.
        if (++d.idleWaits > 100) {
            // The count grows only once the script is empty, so scripted entries that carry no
            // event do not add to it.
            d.Violation("the event loop goes on after every scripted event");
            throw vldouble::ExitedToShell{};
        }
        d.Result("none");
        return false;
    }
    vldouble::ScriptedEvent next = d.config.events.front();
    d.config.events.pop_front();
    // An entry without an event still uses up its turn, and the caller's record stays as it was.
    if (!next.got) {
        d.Result("none");
        return false;
    }
    *theEvent = next.event;
    d.Result("what=" + std::to_string(theEvent->what));
    return true;
}

// Only the vertical coordinate decides: v=21 is in the menu bar, v=22 on the desk.
SInt16 FindWindow(Point thePoint, WindowRef* window) {
    Double& d = D();
    d.Enter("FindWindow",
            {std::to_string(thePoint.v) + "," + std::to_string(thePoint.h), Double::Out(window)});
    *window = nullptr;
    // The menu bar is the top 22 pixels of the screen.
    SInt16 part = thePoint.v >= 0 && thePoint.v < 22 ? inMenuBar : inDesk;
    d.Result(part == inMenuBar ? "inMenuBar" : "inDesk");
    return part;
}
