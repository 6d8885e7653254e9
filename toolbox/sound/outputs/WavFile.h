// A WAV file written as sound arrives: a header with placeholder sizes first, the samples in
// little-endian order, and the header rewritten with the real sizes when the file is finished.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "sound/outputs/Output.h"

namespace vorlane::sound {

class WavFile {
  public:
    // Creates (or truncates) path; false with errno set when that fails.
    bool Create(const std::string& path);
    ~WavFile();
    WavFile() = default;
    WavFile(const WavFile&) = delete;
    WavFile& operator=(const WavFile&) = delete;

    void SetFormat(const AudioFormat& format) { format_ = format; }
    const AudioFormat& Format() const { return format_; }
    uint64_t DataBytes() const { return dataBytes_; }

    // Appends native-endian samples of the current format; false on a write error.
    bool Append(std::span<const std::byte> samples);
    // Cuts the data back to its first `bytes` bytes.
    bool Truncate(uint64_t bytes);
    // Pads the data to an even size and writes the header with the real sizes; done again on
    // destruction if more was written since.
    bool Finish();

  private:
    bool WriteAt(uint64_t offset, std::span<const std::byte> bytes);

    int fd_ = -1;
    AudioFormat format_{2, 44100, 2};
    uint64_t dataBytes_ = 0;
    bool finished_ = false;
};

}  // namespace vorlane::sound
