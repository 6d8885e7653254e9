// What the hardening tests share: byte helpers, a scratch folder, the ffmpeg command, playing a
// file through the program's PlaySound with a bound on the time it may take, and a measure of
// what the Memory Manager still has to give.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "Vorlane.h"
#include "files/FilePaths.h"
#include "memory/Memory.h"

namespace hardening {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

inline Bytes ReadBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}
inline void WriteBytes(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

inline uint32_t Get32BE(const Bytes& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
inline uint32_t Get32LE(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}
inline uint32_t Get16BE(const Bytes& b, size_t at) {
    return uint32_t(b[at]) << 8 | b[at + 1];
}
inline void Set32BE(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.at(at + size_t(i)) = uint8_t(v >> (24 - 8 * i));
}
inline void Set32LE(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.at(at + size_t(i)) = uint8_t(v >> (8 * i));
}
inline void Set16BE(Bytes& b, size_t at, uint32_t v) {
    b.at(at) = uint8_t(v >> 8);
    b.at(at + 1) = uint8_t(v);
}
inline void Set24BE(Bytes& b, size_t at, uint32_t v) {
    b.at(at) = uint8_t(v >> 16);
    Set16BE(b, at + 1, v);
}

// A fresh folder under the build tree, removed with everything in it.
class TempDir {
  public:
    explicit TempDir(const char* what = "hardening") {
        fs::path base = fs::path(VORLANE_BINARY_DIR) / "test-tmp";
        fs::create_directories(base);
        std::string pattern = (base / (std::string(what) + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

inline bool HaveFfmpeg() {
    return std::system("ffmpeg -version >/dev/null 2>&1") == 0;
}
inline int Ffmpeg(const std::string& args) {
    return std::system(("ffmpeg -nostdin -v error -y " + args).c_str());
}
inline std::string Quoted(const fs::path& p) {
    return "'" + p.string() + "'";
}

// Runs fn on a thread of its own and waits for it at most `limit`. A call that has not returned
// by then cannot be taken back: the process ends with a message naming what hung.
template <class Result>
Result Bounded(const std::string& what, std::chrono::seconds limit, std::function<Result()> fn) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
        Result result{};
    };
    auto shared = std::make_shared<Shared>();
    std::thread worker([shared, fn = std::move(fn)] {
        Result r = fn();
        std::lock_guard lock(shared->mutex);
        shared->result = r;
        shared->done = true;
        shared->changed.notify_all();
    });
    std::unique_lock lock(shared->mutex);
    if (!shared->changed.wait_for(lock, limit, [&] { return shared->done; })) {
        std::fprintf(stderr, "HUNG: %s did not return within %lld s\n", what.c_str(),
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::_Exit(3);
    }
    lock.unlock();
    worker.join();
    return shared->result;
}

// PlaySound of the file at path, bounded in time.
inline OSErr PlayBounded(const fs::path& path, const std::string& what,
                         std::chrono::seconds limit = std::chrono::seconds(60)) {
    FSSpec spec{};
    OSErr made = vorlane::files::SpecFromPath(path.string(), &spec);
    if (made != noErr)
        return made;
    return Bounded<OSErr>(what, limit, [spec] { return PlaySound(&spec); });
}

// The largest block the Memory Manager hands out now, found by halving: with a heap limit set,
// the limit less what is live. The same figure before and after a call means the call left
// no block of the Memory Manager behind.
inline uint64_t FreeBytes(uint64_t ceiling) {
    uint64_t lo = 0, hi = ceiling + 1;  // lo succeeds, hi fails
    while (hi - lo > 1) {
        uint64_t mid = lo + (hi - lo) / 2;
        Ptr p = NewPtr(Size(mid));
        if (p) {
            DisposePtr(p);
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return lo;
}

using testsupport::ReadWav;
using testsupport::StderrCapture;
using testsupport::Wav;

}  // namespace hardening
