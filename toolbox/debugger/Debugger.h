// Debugger messages: one line on standard error.
#pragma once

#include "core/MacTypes.h"

VL_EXTERN_C_BEGIN
// debuggerMsg is a length-prefixed string; it is written as "vorlane: debugger: <text>".
void DebugStr(ConstStr255Param debuggerMsg);
VL_EXTERN_C_END
