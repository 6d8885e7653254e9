// The status the process ends with. The program ends by returning from main or through
// ExitToShell, both with status 0; the platform decides what the shell is told:
//   2        a usage error (set before anything ran)
//   1        the start-up failed, or a file given could not be opened or played
//   128 + N  a quit asked for by signal N, as shells report a program ended by it
//   0        every file played (to its end or until stopped)
#pragma once

namespace vorlane::process {

// From now on a process that exits with status 0 ends with the status chosen as above (a
// status other than 0 given to exit is kept); the other exit handlers (the interface's
// teardown, the session bus) run first.
void DecideExitStatus();

// A quit signal was received (the first one counts); safe in a signal handler.
void NoteQuitSignal(int sig);

// Ends the process with status (exit handlers run).
[[noreturn]] void ExitWith(int status);

}  // namespace vorlane::process
