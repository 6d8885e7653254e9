// Helpers the tests share: a gtest case name made of any text, WAV files read back, standard
// error captured into a file.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// text as gtest takes it for the name of a parameterised case: every character that is not a
// letter or digit becomes '_'.
inline std::string CaseName(std::string_view text) {
    std::string name(text);
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    }
    return name;
}

// A WAV file's format and sample bytes.
struct Wav {
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t bits = 0;
    std::vector<uint8_t> data;
};

// The WAV file at path, or nothing when it is not one (bounds-checked: a file cut short gives
// the sample bytes it holds).
inline std::optional<Wav> ReadWav(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> b{std::istreambuf_iterator<char>(in), {}};
    auto le32 = [&b](size_t at) {
        return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
               uint32_t(b[at + 3]) << 24;
    };
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) || std::memcmp(&b[8], "WAVE", 4))
        return std::nullopt;
    Wav w;
    bool haveFormat = false;
    for (size_t at = 12; at + 8 <= b.size();) {
        const uint32_t size = le32(at + 4);
        const size_t body = at + 8;
        if (std::memcmp(&b[at], "fmt ", 4) == 0 && body + 16 <= b.size()) {
            w.channels = uint16_t(b[body + 2] | b[body + 3] << 8);
            w.rate = le32(body + 4);
            w.bits = uint16_t(b[body + 14] | b[body + 15] << 8);
            haveFormat = true;
        } else if (std::memcmp(&b[at], "data", 4) == 0) {
            w.data.assign(b.begin() + ptrdiff_t(body),
                          b.begin() + ptrdiff_t(std::min(b.size(), body + size)));
            return haveFormat ? std::optional(w) : std::nullopt;
        }
        at = body + size + (size & 1);
    }
    return std::nullopt;
}

// Standard error of this process, captured into a file while the object lives; release ends
// the capture and gives what was written.
class StderrCapture {
  public:
    explicit StderrCapture(const std::filesystem::path& file) : file_(file) {
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        if (FILE* f = std::fopen(file.c_str(), "w")) {
            dup2(fileno(f), STDERR_FILENO);
            std::fclose(f);
        }
    }
    ~StderrCapture() { release(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::string release() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            dup2(saved_, STDERR_FILENO);
            close(saved_);
            saved_ = -1;
        }
        std::ifstream in(file_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

  private:
    std::filesystem::path file_;
    int saved_ = -1;
};

}  // namespace testsupport
