// Text in the Mac OS Roman character set (resource names, file names in carriers) as UTF-8.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vorlane::resources {

std::string MacRomanToUtf8(std::span<const uint8_t> text);

}  // namespace vorlane::resources
