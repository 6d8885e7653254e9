/*
 * Writes PCM samples to a WAV file through positioned writes, with dataBytes_ as the one record of
 * where the sound ends. Create must succeed first and leaves a header that claims no data; Append
 * and Truncate then move the end and clear finished_, and Finish rebuilds the header from the
 * current format and count. Appending may go on after Finish, as the destructor finishes again
 * whenever finished_ is unset.
 */
#include "sound/outputs/WavFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <limits>

namespace vorlane::sound {

namespace {

constexpr uint64_t kHeaderBytes = 44;
constexpr uint16_t kPcmFormatTag = 1;

// Lowest byte first whatever the machine's own order: 44100 (0xAC44) in 4 bytes becomes 44 AC 00
// 00.
void PutLE(std::byte* at, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        at[i] = std::byte((value >> (8 * i)) & 0xFF);
}

std::array<std::byte, kHeaderBytes> MakeHeader(const AudioFormat& f, uint64_t dataBytes) {
    // Sizes beyond what the 32-bit fields hold are clamped; such a file is not valid WAV anyway.
    constexpr uint64_t kMax32 = std::numeric_limits<uint32_t>::max();
    // The RIFF size below is 36 + data, so the clamp leaves room for those 36 header bytes and the
    // sum still fits in 32 bits.
    uint64_t data = std::min(dataBytes, kMax32 - 36);
    std::array<std::byte, kHeaderBytes> h{};
    auto tag = [&](size_t at, const char(&text)[5]) {
        for (int i = 0; i < 4; ++i)
            h[at + i] = std::byte(text[i]);
    };
    tag(0, "RIFF");
    PutLE(&h[4], 36 + data, 4);
    tag(8, "WAVE");
    tag(12, "fmt ");
    PutLE(&h[16], 16, 4);
    PutLE(&h[20], kPcmFormatTag, 2);
    PutLE(&h[22], f.channels, 2);
    PutLE(&h[24], f.rate, 4);
    PutLE(&h[28], uint64_t{f.rate} * f.FrameBytes(), 4);
    PutLE(&h[32], f.FrameBytes(), 2);
    PutLE(&h[34], f.bytesPerSample * 8, 2);
    tag(36, "data");
    PutLE(&h[40], data, 4);
    return h;
}

}  // namespace

bool WavFile::Create(const std::string& path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0)
        return false;
    return WriteAt(0, MakeHeader(format_, 0));
}

WavFile::~WavFile() {
    if (fd_ >= 0) {
        // The result is dropped here; a caller that must know whether the header was written calls
        // Finish itself.
        if (!finished_)
            Finish();
        ::close(fd_);
    }
}

bool WavFile::WriteAt(uint64_t offset, std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero counts as failure too, or the loop could spin without progress; a short write goes
        // on with the rest.
        if (n <= 0)
            return false;
        bytes = bytes.subspan(static_cast<size_t>(n));
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

bool WavFile::Append(std::span<const std::byte> samples) {
    bool ok = true;
    if (std::endian::native == std::endian::little || format_.bytesPerSample == 1) {
        ok = WriteAt(kHeaderBytes + dataBytes_, samples);
    } else {
        // Big-endian machine: reverse each sample through a small buffer.
        std::array<std::byte, 4096> chunk;
        // A whole number of samples, so none is split between chunks: 3-byte samples give 1365 * 3
        // = 4095.
        size_t step = chunk.size() / format_.bytesPerSample * format_.bytesPerSample;
        uint64_t at = kHeaderBytes + dataBytes_;
        for (size_t done = 0; ok && done < samples.size(); done += step) {
            size_t n = std::min(step, samples.size() - done);
            std::copy_n(samples.data() + done, n, chunk.data());
            for (size_t i = 0; i < n; i += format_.bytesPerSample)
                std::reverse(chunk.data() + i, chunk.data() + i + format_.bytesPerSample);
            ok = WriteAt(at, std::span(chunk.data(), n));
            at += n;
        }
    }
    // After a failed write the count stays put, so the next Append starts again at the same
    // offset.
    if (ok)
        dataBytes_ += samples.size();
    finished_ = false;
    return ok;
}

bool WavFile::Truncate(uint64_t bytes) {
    if (bytes >= dataBytes_)
        return true;
    dataBytes_ = bytes;
    finished_ = false;
    return ::ftruncate(fd_, static_cast<off_t>(kHeaderBytes + bytes)) == 0;
}

bool WavFile::Finish() {
    finished_ = true;
    bool ok = true;
    if (dataBytes_ % 2 != 0) {
        // RIFF chunks are padded to an even size; the pad byte is not part of the data.
        const std::byte pad{0};
        // dataBytes_ leaves the pad out, so a later Append overwrites it.
        ok = WriteAt(kHeaderBytes + dataBytes_, std::span(&pad, 1));
    }
    // The header write comes before the test of ok, so it is tried even when the pad failed.
    return WriteAt(0, MakeHeader(format_, dataBytes_)) && ok;
}

}  // namespace vorlane::sound
