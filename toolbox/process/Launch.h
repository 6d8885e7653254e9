// The launch of a program's process: what happens once, at its first platform call.
#pragma once

#include <string>
#include <vector>

namespace vorlane::process {

// The files named on the command line (its options read and left out; CommandLine.h).
std::vector<std::string> CommandLineFiles();

// SIGINT, SIGTERM and SIGHUP: the first asks for a quit (a quit event, and the button reads
// down from then on); a second ends the process at once by that signal's default action.
void InstallQuitSignals();

// Joins the running instance on the session bus, or becomes it. When another instance is
// running, hands files to it (or just activates it) and ends this process with status 0.
// Without a session bus the process runs alone.
void JoinOrBecomePrimary(const std::vector<std::string>& files);

// Gives up the application's names on the session bus, then takes in what was handed over
// before that (it is queued as usual) before returning. Later launches run on their own.
void LeaveSessionBus();

// Queues an open-documents event listing files, or open-application when there are none.
void QueueOpening(const std::vector<std::string>& files);

}  // namespace vorlane::process
