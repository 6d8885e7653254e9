// The sound outputs a channel can play through, behind one small interface.
//
// An output is opened once per channel (connecting to a server, creating a file), then started
// with a sample format for each run of sound in that format. The channel writes whole frames,
// asks how many have played, and drains before it closes the output. Outputs that have a thread
// of their own call the wake function whenever they can take more frames or have played more;
// the channel also wakes at the times WhenPlayed() estimates.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/MacTypes.h"

namespace vorlane::sound {

using Clock = std::chrono::steady_clock;

// Uncompressed interleaved samples: 1 byte = unsigned offset binary, 2/3/4 bytes = signed in
// the machine's byte order (3 bytes packed).
struct AudioFormat {
    uint32_t channels = 0;
    uint32_t rate = 0;  // frames per second
    uint32_t bytesPerSample = 0;

    size_t FrameBytes() const { return size_t{channels} * bytesPerSample; }
    bool operator==(const AudioFormat&) const = default;
};

std::string Describe(const AudioFormat& format);

// How far ahead of what has played a channel writes at first: the sounds it has handed to the
// output complete this long before they play. An output that buffers holds no more than this
// when it starts, so that it is full before it starts; it may ask for more once it plays.
inline constexpr uint32_t kChannelLeadMs = 400;

class Output {
  public:
    virtual ~Output() = default;  // closes the output

    // Begins a run of sound in this format; frame counts start again at 0.
    virtual OSErr Start(const AudioFormat& format) = 0;
    // Takes as many leading whole frames as there is room for now, without waiting, and returns
    // the number of bytes it took. moreFollows false says nothing else is ready to be written, so
    // what has been written should play even if the output would rather buffer more first.
    virtual size_t Write(std::span<const std::byte> frames, bool moreFollows) = 0;
    // Frames of the current run that have played.
    virtual uint64_t PlayedFrames() = 0;
    // How far ahead of what has played the output would be written now, in milliseconds: what it
    // holds when full. Never less than kChannelLeadMs.
    virtual uint32_t LeadMs() { return kChannelLeadMs; }
    // When frame `frame` of the current run should have played, as far as the output can tell.
    virtual Clock::time_point WhenPlayed(uint64_t frame) = 0;
    // Drops what has been written but not played yet.
    virtual void Stop() = 0;
    // Holds the play position where it is, silent, until it is resumed (paused false), when
    // it goes on from that frame. Nothing is written meanwhile.
    virtual void Pause(bool paused) = 0;
    // Returns once everything written has played.
    virtual OSErr Drain() = 0;
    // Returns once what has been written may be released, before the output closes. An output
    // that copies what it is given may let the rest play on after it has closed (and run on
    // into the next output of the same format); it still plays to its end.
    virtual OSErr Finish() { return Drain(); }
    // noErr while the output works; the error once it has failed for good.
    virtual OSErr Failure() = 0;
};

// What an output is opened with: the setting's argument (a path for the file output), whether
// it is paced in real time, and the function its own thread calls when something changed.
struct OutputRequest {
    std::string argument;
    bool paced = true;
    std::function<void()> wake;
};

using OpenOutputFn = std::unique_ptr<Output> (*)(const OutputRequest& request, OSErr& err);

struct OutputDriver {
    std::string_view name;
    std::string_view description;
    OpenOutputFn open;
};

// Every output, the default first.
std::span<const OutputDriver> OutputDrivers();

// Opens the output that VORLANE_SOUND_OUTPUT names (the first driver when unset). On failure
// returns null with err set, after one diagnostic line on standard error.
std::unique_ptr<Output> OpenConfiguredOutput(std::function<void()> wake, OSErr& err);

std::unique_ptr<Output> OpenPulseOutput(const OutputRequest& request, OSErr& err);
std::unique_ptr<Output> OpenFileOutput(const OutputRequest& request, OSErr& err);
std::unique_ptr<Output> OpenNullOutput(const OutputRequest& request, OSErr& err);

// One `vorlane: ...` line on standard error, written in one piece.
void ReportSoundProblem(std::string_view message);

}  // namespace vorlane::sound
