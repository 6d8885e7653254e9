// The Sound Converter's calls. A SoundConverter is the address of a live Converter; every call
// takes a share of it from the table of open converters first, so a stale or made-up reference
// gets paramErr, and a converter closed by another thread meanwhile lives until the call ends.
#include <memory>

#include "core/LiveTable.h"
#include "diagnostics/Guarded.h"
#include "memory/Memory.h"
#include "sound/Sound.h"
#include "sound/converter/Converter.h"

using vorlane::sound::converter::Converter;

namespace {

vorlane::LiveTable<Converter>& Converters() {
    static vorlane::LiveTable<Converter> table;
    return table;
}

std::shared_ptr<Converter> Find(SoundConverter sc) {
    return Converters().Find(sc);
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
    err = vorlane::diag::GuardedErr("SoundConverterOpen", [&] {
        Converters().Add(ref, std::move(converter));
        return OSErr(noErr);
    });
    if (err == noErr)
        *sc = ref;
    return err;
}

OSErr SoundConverterClose(SoundConverter sc) {
    // A call under way on another thread keeps its share; the last one out destroys it.
    return Converters().Remove(sc) ? noErr : paramErr;
}

OSErr SoundConverterSetInfo(SoundConverter sc, OSType selector, void* infoPtr) {
    std::shared_ptr<Converter> converter = Find(sc);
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
    std::shared_ptr<Converter> converter = Find(sc);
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
    std::shared_ptr<Converter> converter = Find(sc);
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
    std::shared_ptr<Converter> converter = Find(sc);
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
