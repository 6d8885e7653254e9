// What the platform is doing for the user right now: which file the program works on, whether
// its sound is playing, how far it has got, and why the last file did not play. The File
// Manager, the movie toolbox and the sound channels report into it as the program calls them;
// whatever shows the state (the terminal's status line, the menu bar, the media-player
// interface on the session bus) reads it.
//
// Every call is safe from any thread. Listeners are called on the thread that made the change,
// without the lock held, and must return quickly.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vorlane::nowplaying {

struct State {
    // The file the program last began to work on ("" before the first).
    std::string path;
    std::string displayName;
    // A sound channel is playing the file's sound.
    bool playing = false;
    // Its sound is paused: it stands still where it stopped until it is resumed.
    bool paused = false;
    double elapsedSeconds = 0;
    double totalSeconds = 0;  // 0 while not known
    // Counts the files begun, so that a listener can tell a new file from an update.
    uint64_t fileNumber = 0;
    // Why the last file that failed did not play, in plain words ("" when none has, or once
    // another file began), and which file that was.
    std::string failure;
    std::string failedPath;
};

State Current();

// The program begins work on the file at path (it asks for its Finder information or opens
// it). Beginning the same path again, while nothing has been played since, changes nothing.
void BeginFile(std::string_view path);
// The length of the file's sound, once a movie of it is made.
void SetDuration(double seconds);
// A channel begins to play, has played frames at rate, or has finished.
void ChannelStarted();
void Played(uint64_t frames, uint32_t rate);
void ChannelEnded();

// Pauses or resumes the sound of the file playing (a pause asked for while nothing plays is
// refused); toggle does whichever it is not. Returns whether the sound is paused now. The sound
// channels follow through a listener; Paused is cheap enough for them to read at every turn.
bool SetPaused(bool paused);
bool TogglePause();
bool Paused();

// Changes that a display shows at once: a file begun, playing started, paused, resumed or
// ended, a failure.
// Progress (Played) is not announced; read Current about four times a second for it.
using Listener = std::function<void(const State&)>;
int AddListener(Listener listener);
void RemoveListener(int id);

// Test hook: back to the state of a new process, listeners gone.
void ResetForTest();

}  // namespace vorlane::nowplaying
