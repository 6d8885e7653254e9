// What every carrier shares: the file being read, what a carrier found in it, and the
// helpers for the structures several carriers hold (Finder information, resource forks).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "files/ReadOnlyFile.h"
#include "files/carriers/MacFile.h"

namespace vorlane::files::carriers {

// No classic resource fork exceeds 16 MiB (its data offsets are 24-bit); anything claiming
// much more is damage, so reading stops well before memory is at risk.
inline constexpr uint64_t kMaxForkBytes = 32u << 20;

// Bytes read by offset, from a file or from memory. Read returns nothing when the range is
// not wholly inside.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    virtual uint64_t Size() const = 0;
    virtual std::optional<std::vector<uint8_t>> Read(uint64_t offset, uint64_t length) const = 0;
    // The range of the file these bytes are, when they are a file's own bytes.
    virtual std::optional<ForkSource> FileRange(uint64_t /*offset*/, uint64_t /*length*/) const {
        return std::nullopt;
    }
};

class MemorySource final : public ByteSource {
  public:
    explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    uint64_t Size() const override { return bytes_.size(); }
    std::optional<std::vector<uint8_t>> Read(uint64_t offset, uint64_t length) const override;

  private:
    std::span<const uint8_t> bytes_;
};

// The file whose carriers are asked, open for reading. Its first bytes are read once, for
// the carriers that recognise the file by its start.
class InputFile final : public ByteSource {
  public:
    static constexpr size_t kHeadBytes = 65536;

    explicit InputFile(std::string path);
    // Bytes standing in for a file's contents (for fuzzing and tests), under a name used in
    // diagnostics and as the data fork's path.
    static InputFile FromMemory(std::vector<uint8_t> contents, std::string name);
    ~InputFile() override = default;
    InputFile(InputFile&& other) noexcept = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool IsOpen() const { return file_.IsOpen() || memory_; }
    const std::string& Path() const { return path_; }
    std::span<const uint8_t> Head() const { return head_; }
    uint64_t Size() const override { return size_; }
    std::optional<std::vector<uint8_t>> Read(uint64_t offset, uint64_t length) const override;
    // Fills dst from offset; false unless the whole range is inside.
    bool ReadInto(uint64_t offset, std::span<uint8_t> dst) const;
    // The owner of the file (for bytes in memory: the user running the program).
    uid_t Owner() const;
    std::optional<ForkSource> FileRange(uint64_t offset, uint64_t length) const override {
        if (!file_.IsOpen())
            return std::nullopt;
        return ForkSource{path_, offset, length, nullptr};
    }

  private:
    std::string path_;
    ReadOnlyFile file_;
    uint64_t size_ = 0;
    std::vector<uint8_t> head_;
    std::optional<std::vector<uint8_t>> memory_;
};

// What one carrier holds. dataFork is set only by carriers that are the file itself (a
// container such as MacBinary): their data fork replaces the file's bytes.
struct Findings {
    std::optional<FInfo> finderInfo;
    std::optional<std::vector<uint8_t>> resourceFork;
    std::optional<ForkSource> resourceForkAt;  // where resourceFork lies in a file, if it does
    std::optional<ForkSource> dataFork;
    std::string where;  // the sidecar files that held it, when not the file itself
};

// FInfo from its 16 big-endian bytes; nothing when type and creator are both zero (what
// systems write when the Finder information was never set).
std::optional<FInfo> FinderInfoFromBytes(std::span<const uint8_t> bytes);

// bytes as a resource fork when they are one: an empty fork is no fork, and a damaged one is
// left out (with a diagnostic naming where it was found).
std::optional<std::vector<uint8_t>> CheckedFork(std::vector<uint8_t> bytes,
                                                const std::string& where);

// An empty data fork held in memory (for carriers whose file has no data fork).
ForkSource EmptyDataFork();

// One "vorlane:" line on standard error about a carrier of path that is damaged.
void ReportDamage(const std::string& path, const std::string& what);

// CRC-16 with polynomial 0x1021, initial value 0 (XMODEM), as MacBinary and BinHex use.
uint16_t Crc16Xmodem(std::span<const uint8_t> bytes, uint16_t crc = 0);

}  // namespace vorlane::files::carriers
