// Debugger messages: recorded, byte for byte.
#include "debugger/Debugger.h"

#include "Double.h"

using vldouble::D;
using vldouble::Double;

// Reads the message as a Pascal string: the first byte gives the length, so length + 1 bytes are
// kept, embedded zeros included.
void DebugStr(ConstStr255Param debuggerMsg) {
    Double& d = D();
    std::vector<UInt8> bytes(debuggerMsg, debuggerMsg + 1 + debuggerMsg[0]);
    d.debugMessages.push_back(bytes);
    d.Enter("DebugStr", {std::to_string(debuggerMsg[0]) + ":\"" +
                         std::string(bytes.begin() + 1, bytes.end()) + "\""});
}
