// AppleSingle: one file holding the data fork, the resource fork and the Finder information
// as entries (magic 0x00051600). The data fork is entry 1, read in place.
#include "files/carriers/AppleEntries.h"
#include "files/carriers/Carriers.h"

namespace vorlane::files::carriers {

std::optional<Findings> FromAppleSingle(const InputFile& file) {
    auto entries = ReadAppleEntries(file, kAppleSingleMagic, file.Path());
    if (!entries)
        return std::nullopt;
    Findings found = FindingsFromAppleEntries(file, *entries, file.Path());
    ForkSource data;
    data.path = file.Path();
    for (const AppleEntry& e : *entries) {
        if (e.id == kEntryDataFork) {
            data.offset = e.offset;
            data.length = e.length;
            break;
        }
    }
    found.dataFork = data.length ? data : EmptyDataFork();
    return found;
}

}  // namespace vorlane::files::carriers
