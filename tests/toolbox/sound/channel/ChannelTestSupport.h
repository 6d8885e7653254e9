// Helpers for channel tests: scheduled sounds with their own sample buffers, a recorder of
// callbacks, and a decode of a written WAV file by the ffmpeg command-line tool.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sound/Sound.h"

namespace channel_test {

struct Format {
    UInt32 channels;
    UnsignedFixed rate;  // 16.16
    UInt16 bits;
};

// One scheduled sound: samples, header and command, kept at fixed addresses.
struct Sound {
    std::vector<unsigned char> samples;
    ScheduledSoundHeader header{};
    SndCommand command{};
};

inline std::unique_ptr<Sound> makeSound(const Format& f, UInt32 frames, unsigned seed,
                                        bool callBack = true) {
    auto s = std::make_unique<Sound>();
    s->samples.resize(size_t{frames} * f.channels * (f.bits / 8));
    std::mt19937 random(seed);
    for (auto& b : s->samples)
        b = static_cast<unsigned char>(random());
    CmpSoundHeader& h = s->header.u.cmpHeader;
    h.samplePtr = reinterpret_cast<Ptr>(s->samples.data());
    h.numChannels = f.channels;
    h.sampleRate = f.rate;
    h.encode = cmpSH;
    h.baseFrequency = kMiddleC;
    h.numFrames = frames;
    h.format = kSoundNotCompressed;
    h.compressionID = fixedCompression;
    h.sampleSize = f.bits;
    s->header.flags = callBack ? kScheduledSoundDoCallBack : 0;
    s->command.cmd = scheduledSoundCmd;
    s->command.param2 = reinterpret_cast<long>(&s->header);
    return s;
}

// A command's param2 by value: the record is packed, so the field cannot be bound by reference.
inline long param2(const SndCommand& command) {
    return command.param2;
}

// Every callback of every channel, in the order they came.
struct Recorder {
    struct Call {
        SndChannelPtr channel;
        SndCommand command;
        std::thread::id thread;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Call> calls;

    static Recorder& get() {
        static Recorder recorder;
        return recorder;
    }
    static void callBack(SndChannelPtr chan, SndCommand* cmd) {
        Recorder& r = get();
        std::lock_guard lock(r.mutex);
        r.calls.push_back({chan, *cmd, std::this_thread::get_id()});
        r.changed.notify_all();
    }
    void reset() {
        std::lock_guard lock(mutex);
        calls.clear();
    }
    std::vector<Call> snapshot() {
        std::lock_guard lock(mutex);
        return calls;
    }
    // Waits (bounded) until at least n calls have come.
    bool waitFor(size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return calls.size() >= n; });
    }
};

inline std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

// The samples of a WAV file as ffmpeg decodes them, in the file's own sample format.
inline std::vector<unsigned char> decodeWav(const std::string& path, int bits) {
    const char* raw = bits == 8 ? "u8" : bits == 16 ? "s16le" : bits == 24 ? "s24le" : "s32le";
    std::string out = run("ffmpeg -nostdin -v error -i '" + path + "' -f " + raw + " -");
    return {out.begin(), out.end()};
}

// "channels,sample_rate,bits" as ffprobe reads the file.
inline std::string probeWav(const std::string& path) {
    std::string out =
        run("ffprobe -v error -show_entries stream=channels,sample_rate,"
            "bits_per_sample -of csv=p=0 '" +
            path + "'");
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// A fresh folder for one test's files.
inline std::filesystem::path scratchFolder() {
    auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (auto& c : name) {
        if (c == '/')
            c = '_';
    }
    auto dir = std::filesystem::path(VORLANE_BINARY_DIR) / "test-output" / "channel" / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

inline void setOutput(const std::string& setting) {
    setenv("VORLANE_SOUND_OUTPUT", setting.c_str(), 1);
}

}  // namespace channel_test
