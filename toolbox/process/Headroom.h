// What the process needs of the system's limits before it starts its threads: descriptors for
// its connections and files, address space for its threads. GLib ends the process when it cannot
// make the descriptor a main context wakes on, or a thread of its own; those are made here, at
// launch, while they are least likely to fail, and a descriptor limit that leaves too few is
// refused with a line rather than met part way through a file.
#pragma once

namespace vorlane::process {

// The least number of descriptors that must be free at launch: the measured peak of a play on
// the sound server (the main and bus contexts' wakeups, the server's socket, its memfd and
// its main loop's pipe and eventfd, the file read and the quit watch) is 14 beyond the three
// standard ones.
inline constexpr int kLeastFreeDescriptors = 16;

// False, after one line naming the limit, when the process cannot go on. Call once, at launch,
// before any thread is started.
bool PrepareForLimits();

}  // namespace vorlane::process
