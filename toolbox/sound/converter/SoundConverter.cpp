// The Sound Converter's calls. A SoundConverter is the address of a live Converter; every call
// checks it against the set of open converters first, so a stale or made-up reference gets
// paramErr instead of touching freed memory.
#include <memory>
#include <mutex>
#include <unordered_map>

#include "diagnostics/Guarded.h"
#include "memory/Memory.h"
#include "sound/Sound.h"
#include "sound/converter/Converter.h"

using vorlane::sound::converter::Converter;

namespace {

struct Registry {
    std::mutex lock;
    std::unordered_map<SoundConverter, std::unique_ptr<Converter>> open;
};

Registry& Converters() {
    static Registry registry;
    return registry;
}

Converter* Find(SoundConverter sc) {
    Registry& r = Converters();
    std::lock_guard guard(r.lock);
    auto it = r.open.find(sc);
    return it == r.open.end() ? nullptr : it->second.get();
}

}  // namespace

extern "C" {

OSErr SoundConverterOpen(const SoundComponentData* inputFormat,
                         const SoundComponentData* outputFormat, SoundConverter* sc) {
    if (!inputFormat || !outputFormat || !sc)
        return paramErr;
    *sc = nullptr;
    std::unique_ptr<Converter> converter;
    OSErr err = vorlane::diag::GuardedErr("SoundConverterOpen", [&] {
        return Converter::Open(*inputFormat, *outputFormat, &converter);
    });
    if (err != noErr)
        return err;
    auto ref = reinterpret_cast<SoundConverter>(converter.get());
    Registry& r = Converters();
    std::lock_guard guard(r.lock);
    err = vorlane::diag::GuardedErr("SoundConverterOpen", [&] {
        r.open.emplace(ref, std::move(converter));
        return OSErr(noErr);
    });
    if (err == noErr)
        *sc = ref;
    return err;
}

OSErr SoundConverterClose(SoundConverter sc) {
    std::unique_ptr<Converter> closing;  // destroyed outside the lock
    Registry& r = Converters();
    {
        std::lock_guard guard(r.lock);
        auto it = r.open.find(sc);
        if (it == r.open.end())
            return paramErr;
        closing = std::move(it->second);
        r.open.erase(it);
    }
    return noErr;
}

OSErr SoundConverterSetInfo(SoundConverter sc, OSType selector, void* infoPtr) {
    Converter* converter = Find(sc);
    if (!converter)
        return paramErr;
    switch (selector) {
        case siDecompressionParams: {
            if (!infoPtr)
                return converter->SetDecompressionParams({}, false);
            // The atom is a Memory Manager block: its size bounds what is read.
            Size size = GetPtrSize(static_cast<Ptr>(infoPtr));
            if (size <= 0)
                return paramErr;
            auto* bytes = static_cast<const uint8_t*>(infoPtr);
            return vorlane::diag::GuardedErr("SoundConverterSetInfo", [&] {
                return converter->SetDecompressionParams({bytes, size_t(size)}, true);
            });
        }
        case siClientAcceptsVBR:
            return noErr;  // variable-rate input is always taken
        default:
            return siUnknownInfoType;
    }
}

OSErr SoundConverterBeginConversion(SoundConverter sc) {
    Converter* converter = Find(sc);
    if (!converter)
        return paramErr;
    return vorlane::diag::GuardedErr("SoundConverterBeginConversion",
                                     [&] { return converter->Begin(); });
}

OSErr SoundConverterFillBuffer(SoundConverter sc, SoundConverterFillBufferDataUPP fillBufferDataUPP,
                               void* fillBufferDataRefCon, void* outputBuffer,
                               UInt32 outputBufferByteSize, UInt32* bytesWritten,
                               UInt32* framesWritten, UInt32* outputFlags) {
    UInt32 bytes = 0, frames = 0, flags = 0;
    Converter* converter = Find(sc);
    OSErr err = paramErr;
    if (converter)
        err = vorlane::diag::GuardedErr("SoundConverterFillBuffer", [&] {
            return converter->Fill(fillBufferDataUPP, fillBufferDataRefCon,
                                   static_cast<uint8_t*>(outputBuffer), outputBufferByteSize,
                                   &bytes, &frames, &flags);
        });
    if (bytesWritten)
        *bytesWritten = bytes;
    if (framesWritten)
        *framesWritten = frames;
    if (outputFlags)
        *outputFlags = flags;
    return err;
}

OSErr SoundConverterEndConversion(SoundConverter sc, void* outputPtr, UInt32* outputFrames,
                                  UInt32* outputBytes) {
    UInt32 frames = 0, bytes = 0;
    Converter* converter = Find(sc);
    OSErr err = paramErr;
    if (converter)
        err = vorlane::diag::GuardedErr("SoundConverterEndConversion", [&] {
            return converter->End(static_cast<uint8_t*>(outputPtr), &frames, &bytes);
        });
    if (outputFrames)
        *outputFrames = frames;
    if (outputBytes)
        *outputBytes = bytes;
    return err;
}

SoundConverterFillBufferDataUPP NewSoundConverterFillBufferDataUPP(
    SoundConverterFillBufferDataProcPtr userRoutine) {
    return userRoutine;  // a routine descriptor is the routine itself on this platform
}

void DisposeSoundConverterFillBufferDataUPP(SoundConverterFillBufferDataUPP) {}

}  // extern "C"
