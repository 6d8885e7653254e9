// The status the process ends with. The program ends by returning from main or through
// ExitToShell, both with status 0; the platform decides what the shell is told:
//   2        a usage error (set before anything ran)
//   1        the start-up failed, or a file given could not be opened or played
//   128 + N  a quit asked for by signal N, as shells report a program ended by it
//   0        every file played (to its end or until stopped)
#pragma once

namespace vorlane::process {

// From now on the process ends with the status chosen as above, whatever status exit is
// given: the other exit handlers (the interface's teardown, the session bus) run first.
void DecideExitStatus();

// A status fixed by the platform itself: a usage error, a failed start-up.
void SetExitStatus(int status);

// The first quit signal received (0 while none).
void NoteQuitSignal(int sig);

// Ends the process with status (exit handlers run).
[[noreturn]] void ExitWith(int status);

}  // namespace vorlane::process
