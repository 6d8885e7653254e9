// Event Manager: scripted mouse-button states and events.
#include "Double.h"

using vldouble::D;
using vldouble::Double;

Boolean Button(void) {
    Double& d = D();
    d.Enter("Button", {});
    Boolean down = false;
    if (!d.config.buttons.empty()) {
        down = d.config.buttons.front();
        d.config.buttons.pop_front();
    }
    d.Result(down ? "down" : "up");
    return down;
}
