// A file that is nothing but a resource fork (as forks copied out of a Macintosh file
// system end up): it holds no data fork.
#include "core/ByteOrder.h"
#include "files/carriers/Carriers.h"
#include "resources/ResourceFork.h"

namespace vorlane::files::carriers {

std::optional<Findings> FromBareFork(const InputFile& file) {
    auto head = file.Head();
    if (head.size() < 16 || file.Size() > kMaxForkBytes)
        return std::nullopt;
    // The header alone rules out almost every other file before the whole is read.
    if (!bytes::Fits(file.Size(), bytes::U32(head, 0), bytes::U32(head, 8)) ||
        !bytes::Fits(file.Size(), bytes::U32(head, 4), bytes::U32(head, 12))) {
        return std::nullopt;
    }
    auto all = file.Read(0, file.Size());
    if (!all || resources::ResourceFork::Check(*all) != noErr)
        return std::nullopt;
    Findings found;
    found.resourceFork = std::move(*all);
    found.resourceForkAt = file.FileRange(0, file.Size());
    found.dataFork = EmptyDataFork();
    return found;
}

}  // namespace vorlane::files::carriers
