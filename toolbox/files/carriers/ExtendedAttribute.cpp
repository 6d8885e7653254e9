#include "files/carriers/ExtendedAttribute.h"

#include <sys/xattr.h>

#include <cerrno>

namespace vorlane::files::carriers {

std::optional<std::vector<uint8_t>> ReadAttribute(const std::string& path, const char* name,
                                                  uint64_t limit) {
    // The value may change between asking its size and reading it; retry a few times.
    for (int attempt = 0; attempt < 4; ++attempt) {
        ssize_t size = getxattr(path.c_str(), name, nullptr, 0);
        if (size < 0 || uint64_t(size) > limit)
            return std::nullopt;
        std::vector<uint8_t> value(size_t(size) + 1);  // one spare byte reveals growth
        ssize_t got = getxattr(path.c_str(), name, value.data(), value.size());
        if (got < 0 && errno == ERANGE)
            continue;
        if (got < 0 || size_t(got) > size_t(size))
            continue;
        value.resize(size_t(got));
        return value;
    }
    return std::nullopt;
}

}  // namespace vorlane::files::carriers
