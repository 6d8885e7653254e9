// DebugStr: the message goes to standard error as one line, through the diagnostic writer (so
// that the terminal's status line makes way for it), and the program carries on.
#include <string>

#include "debugger/Debugger.h"
#include "diagnostics/Diagnostics.h"

extern "C" void DebugStr(ConstStr255Param debuggerMsg) {
    try {
        std::string text = "debugger: ";
        if (debuggerMsg) {
            for (int i = 1; i <= debuggerMsg[0]; ++i) {
                char c = char(debuggerMsg[i]);
                // Control characters would break the one-line form.
                text += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? ' ' : c;
            }
        }
        vorlane::diag::Line(text);
    } catch (...) {
        // Without memory for the line the message is lost; the caller, C, carries on.
    }
}
