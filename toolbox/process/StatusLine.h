// The status line: while a file plays and standard error is a terminal, one line shows its
// name and how far it has got ("Chord 16   0:03 / 0:12"), rewritten in place about four times
// a second (and at once when the terminal is resized), never wider than the terminal, and
// ended with a newline when the file ends. The platform's diagnostic lines appear
// above it. Nothing of it is written when standard error is not a terminal.
#pragma once

#include <string>

#include "nowplaying/NowPlaying.h"

namespace vorlane::process {

// Starts the line's own thread, when standard error is a terminal.
void StartStatusLine();

// Ends a line still open with its newline and stops drawing (the process is ending).
void FinishStatusLine();

// The line's text for state, at most columns - 1 terminal columns wide (TerminalColumns.h): the
// display name (escaped, shortened in its middle with "…" when it does not fit), three spaces,
// elapsed time, and " / " with the total when it is known; the times alone (cut to the width)
// when no column is left for the name. Times as M:SS, or H:MM:SS from an hour on.
std::string StatusText(const nowplaying::State& state, int columns);

}  // namespace vorlane::process
