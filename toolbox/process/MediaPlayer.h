// The media-player interface on the session bus (MPRIS 2.2): what desktops' media controls and
// tools such as playerctl find by the name org.mpris.MediaPlayer2.vorlane. It shows the file
// playing and its state, and takes the stops, the quit and the files that its clients ask for.
#pragma once

#include <gio/gio.h>

namespace vorlane::process {

// Puts the interface on bus and takes its name. Call on the bus thread, once, by the running
// instance (the one that owns the application's name).
void PublishMediaPlayer(GDBusConnection* bus);

// Gives up the name: the process is about to end. On the bus thread.
void WithdrawMediaPlayer();

}  // namespace vorlane::process
