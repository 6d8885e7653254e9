// An AppleDouble header file opened on its own (magic 0x00051607), as when a "._name" file
// or a ".rsrc" export is chosen directly: it carries the resource fork and the Finder
// information, and the data fork it stands beside is not part of it, so it is empty here.
#include "files/carriers/AppleEntries.h"
#include "files/carriers/Carriers.h"

namespace vorlane::files::carriers {

std::optional<Findings> FromAppleDoubleFile(const InputFile& file) {
    auto found = FromAppleDoubleHeader(file, file.Path());
    if (found)
        found->dataFork = EmptyDataFork();
    return found;
}

}  // namespace vorlane::files::carriers
