// A sample description handle of any contents: the extension walk must stay inside it.
#include <cstring>

#include "memory/Memory.h"
#include "movies/Movies.h"
#include "sound/Sound.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20)
        return 0;
    Handle description = NewHandle(Size(size));
    if (!description)
        return 0;
    if (size)
        std::memcpy(*description, data, size);
    const OSType types[] = {siDecompressionParams, FourCC("esds"), 0};
    for (OSType type : types) {
        Handle extension = NewHandle(0);
        if (GetSoundDescriptionExtension(reinterpret_cast<SoundDescriptionHandle>(description),
                                         &extension, type) == noErr &&
            extension && GetHandleSize(extension) > Size(size))
            __builtin_trap();  // an extension cannot be larger than its description
        if (extension)
            DisposeHandle(extension);
    }
    DisposeHandle(description);
    return 0;
}
