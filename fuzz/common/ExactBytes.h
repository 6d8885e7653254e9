// The input of a header fuzzer as the header readers take a file: a copy of exactly its bytes,
// so that any read past the end is caught, behind the readers' ReadAt.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "movies/PcmHeaders.h"

namespace vorlane::fuzz {

class ExactBytes {
  public:
    ExactBytes(const uint8_t* data, size_t size) : bytes_(data, data + size) {}
    uint64_t size() const { return bytes_.size(); }
    movies::ReadAt Reader() const {
        return [this](uint64_t pos, void* dst, size_t n) {
            if (pos > bytes_.size() || n > bytes_.size() - pos)
                return false;
            if (n > 0)
                std::memcpy(dst, bytes_.data() + pos, n);
            return true;
        };
    }

  private:
    std::vector<uint8_t> bytes_;
};

}  // namespace vorlane::fuzz
