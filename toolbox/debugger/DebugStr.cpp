// DebugStr: the message goes to standard error as one line and the program carries on.
#include <unistd.h>

#include <cerrno>
#include <string>

#include "debugger/Debugger.h"
#include "diagnostics/Diagnostics.h"

extern "C" void DebugStr(ConstStr255Param debuggerMsg) {
    std::string line = "vorlane: debugger: ";
    if (debuggerMsg) {
        for (int i = 1; i <= debuggerMsg[0]; ++i) {
            char c = char(debuggerMsg[i]);
            // Control characters would break the one-line form.
            line += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? ' ' : c;
        }
    }
    line += '\n';
    // One write, so that lines from several threads do not interleave.
    vorlane::diag::WriteWhole(STDERR_FILENO, line);
}
