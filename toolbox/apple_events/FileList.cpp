/*
 * Builds an Apple event list from file paths, one item per path: an FSSpec when the lookup
 * succeeds, the raw text otherwise. The items are gathered in memory and stored through one
 * SaveContainer call at the end.
 */
#include "apple_events/AEInternal.h"
#include "apple_events/AEPlatform.h"
#include "files/FilePaths.h"

namespace vorlane::ae {

OSErr NewFileList(std::span<const std::string> paths, AEDescList* result) {
    if (OSErr err = AECreateList(nullptr, 0, false, result))
        return err;
    Items items;
    for (const std::string& path : paths) {
        FSSpec spec{};
        if (!path.empty() && path.find('\0') == std::string::npos &&
            files::SpecFromPath(path, &spec) == noErr) {
            const auto bytes = BytesOf(&spec, sizeof spec);
            items.push_back(Item{typeWildCard, typeFSS, {bytes.begin(), bytes.end()}});
        } else {
            // Kept as given, so the list still names every file in order; the lookup fails.
            const auto bytes = BytesOf(path.data(), static_cast<Size>(path.size()));
            items.push_back(Item{typeWildCard, typeUTF8Text, {bytes.begin(), bytes.end()}});
        }
    }
    Container c;
    c.type = typeAEList;
    c.items() = std::move(items);
    OSErr err = SaveContainer(result, c);
    // The list made by AECreateList is still held when saving fails, so it is disposed here.
    if (err)
        AEDisposeDesc(result);
    return err;
}

}  // namespace vorlane::ae
