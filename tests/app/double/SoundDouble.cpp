// Sound Converter and Sound Manager: a converter that asks the fill procedure for input and
// writes a label into each buffer it fills, and a channel that plays its queue when the program
// waits on a semaphore or disposes the channel, calling back as each sound finishes.
#include <algorithm>
#include <cstring>

#include "Double.h"

using vldouble::D;
using vldouble::Double;

namespace {

using ConverterObj = Double::ConverterObj;
using ChannelObj = Double::ChannelObj;

// Upper limit for the label that stands in for sound data; reading and writing both stop here,
// whatever the size of the buffer.
constexpr size_t kLabelBytes = 16;

std::string Num(long value) {
    return std::to_string(value);
}

// Closed converters keep their object with alive cleared, so use after closing is reported like an
// unknown pointer. Callers that ignore the null return only want the violation recorded.
ConverterObj* LiveConverter(SoundConverter sc, const char* call) {
    ConverterObj* conv = D().Find<ConverterObj>(sc);
    if (conv == nullptr || !conv->alive) {
        D().Violation(std::string(call) + " with " + D().Fmt(sc) + ", which is no open converter");
        return nullptr;
    }
    return conv;
}

// Works like LiveConverter; SndDoCommand and SndDisposeChannel turn the null return into
// badChannel.
ChannelObj* LiveChannel(SndChannelPtr chan, const char* call) {
    ChannelObj* channel = D().Find<ChannelObj>(chan);
    if (channel == nullptr || !channel->alive) {
        D().Violation(std::string(call) + " with " + D().Fmt(chan) + ", which is no open channel");
        return nullptr;
    }
    return channel;
}

// The program may write into buffer only while the channel does not hold it.
void CheckWritable(const void* buffer, UInt32 size, const char* call) {
    Double& d = D();
    Double::PtrBlock* block = d.FindPtr(buffer);
    // A size of 0, as SoundConverterEndConversion passes, always fits, so then only the block's
    // existence and ownership are checked.
    if (block == nullptr || !block->alive || static_cast<Size>(size) > block->size) {
        d.Violation(std::string(call) + " into " + d.Fmt(buffer) + ", which is no live block of " +
                    Num(size) + " bytes");
    }
    // A buffer stays owned after it has played, until MPWaitOnSemaphore takes the token of its
    // callback. Violations are only recorded here; the caller carries on.
    if (d.ownedBuffers.count(buffer)) {
        d.Violation(std::string(call) + " rewrites " + d.Fmt(buffer) +
                    " before its completion was awaited");
    }
}

// Counts by routine address, because a descriptor here is the routine pointer itself. Two
// descriptors for one routine are the same pointer and need two disposals.
void AddUpp(const void* proc) {
    D().liveUpps[proc]++;
}

void RemoveUpp(const void* proc) {
    Double& d = D();
    auto it = d.liveUpps.find(proc);
    if (it == d.liveUpps.end()) {
        d.Violation("descriptor " + d.Fmt(proc) + " disposed more often than made");
        return;
    }
    // Dropping the entry at zero makes one disposal too many visible as a missing entry, and
    // leaves only undisposed descriptors in the map.
    if (--it->second == 0) {
        d.liveUpps.erase(it);
    }
}

}  // namespace

namespace vldouble {

// Reads the label back from the start of the block. The length is bounded by strnlen, so a label
// that fills all 16 bytes needs no terminator. A buffer that is no live block gives "?".
std::string Double::ContentOf(const void* buffer) const {
    PtrBlock* block = FindPtr(buffer);
    if (block == nullptr || !block->alive) {
        return "?";
    }
    size_t n = std::min<size_t>(kLabelBytes, static_cast<size_t>(block->size));
    return std::string(block->data.get(), strnlen(block->data.get(), n));
}

// Returns silently for a dead block because both callers have already had CheckWritable report it.
void Double::WriteContent(void* buffer, UInt32 size, const std::string& content) {
    PtrBlock* block = FindPtr(buffer);
    if (block == nullptr || !block->alive) {
        return;
    }
    // The smallest of the three limits wins: with a size of 4, "out12" is stored as "out1".
    // Zeroing first removes the tail of a longer old label; otherwise "end" written over "out10"
    // would read "end10".
    size_t n = std::min<size_t>({kLabelBytes, size, static_cast<size_t>(block->size)});
    std::memset(block->data.get(), 0, n);
    std::memcpy(block->data.get(), content.data(), std::min(n, content.size()));
}

// Finishes the sound at the front of the queue, which must not be empty; both callers check that.
// It compares the sound with what was recorded when it was queued, logs it as played, and then
// either calls back or releases it.
void Double::PlayOldest(ChannelObj* channel) {
    Sound sound = channel->queue.front();
    // The sound is copied and removed before the callback runs, so a callback that queues more or
    // looks at the queue does not meet this one again.
    channel->queue.pop_front();
    const void* buffer = sound.snapshot.u.cmpHeader.samplePtr;
    // The program's header is compared byte for byte with the copy taken by SndDoCommand, so the
    // header must still exist at this point. A frame count altered after queueing shows up here.
    if (std::memcmp(sound.address, &sound.snapshot, sizeof sound.snapshot) != 0) {
        Violation(sound.header + " changed while the channel held it");
    }
    // Each successful conversion writes a new label, so a buffer refilled too early no longer
    // matches the label noted at queueing.
    if (ContentOf(buffer) != sound.content) {
        Violation(sound.buffer + " rewritten while the channel held it");
    }
    played.push_back({sound.buffer, sound.snapshot.u.cmpHeader.numFrames, sound.content});
    Event(".Played", {sound.buffer, Num(sound.snapshot.u.cmpHeader.numFrames), sound.content});
    if ((sound.snapshot.flags & kScheduledSoundDoCallBack) && channel->callBack) {
        SndCommand cmd{callBackCmd, sound.snapshot.callBackParam1, sound.snapshot.callBackParam2};
        // Tells MPSignalSemaphore which buffer the running callback belongs to. Ownership is not
        // released here but when a wait takes that token; resetting the pointer afterwards keeps
        // later signals from being credited to this buffer.
        completing = buffer;
        channel->callBack(reinterpret_cast<SndChannelPtr>(channel), &cmd);
        completing = nullptr;
    } else {
        // Nothing will tell the program that this one has played.
        ownedBuffers.erase(buffer);
        ownedHeaders.erase(sound.address);
    }
}

}  // namespace vldouble

OSErr SoundConverterOpen(const SoundComponentData* inputFormat,
                         const SoundComponentData* outputFormat, SoundConverter* sc) {
    Double& d = D();
    if (auto err = d.Enter(
            "SoundConverterOpen",
            {Double::Format(*inputFormat), Double::Format(*outputFormat), Double::Out(sc)})) {
        return *err;
    }
    // Each successful open adds two entries, input before output, so the second converter's
    // formats are at indexes 2 and 3. A forced error adds none.
    d.converterFormats.push_back(*inputFormat);
    d.converterFormats.push_back(*outputFormat);
    ConverterObj* conv = d.Make<ConverterObj>("conv");
    *sc = reinterpret_cast<SoundConverter>(conv);
    d.Result(conv->name);
    return noErr;
}

OSErr SoundConverterClose(SoundConverter sc) {
    Double& d = D();
    d.Enter("SoundConverterClose", {d.Fmt(sc)});
    if (ConverterObj* conv = LiveConverter(sc, "SoundConverterClose")) {
        // The object stays in the list, so that a later call with this pointer is reported. The
        // result is noErr even for a converter that was not open.
        conv->alive = false;
    }
    return noErr;
}

OSErr SoundConverterSetInfo(SoundConverter sc, OSType selector, void* infoPtr) {
    Double& d = D();
    if (auto err =
            d.Enter("SoundConverterSetInfo", {d.Fmt(sc), Double::Code(selector), d.Fmt(infoPtr)})) {
        return *err;
    }
    LiveConverter(sc, "SoundConverterSetInfo");
    // Other selectors are accepted and logged without their value being recorded.
    if (selector == siDecompressionParams) {
        d.infoValues.push_back(d.PtrBytes(infoPtr));
    }
    return noErr;
}

OSErr SoundConverterBeginConversion(SoundConverter sc) {
    Double& d = D();
    if (auto err = d.Enter("SoundConverterBeginConversion", {d.Fmt(sc)})) {
        return *err;
    }
    if (ConverterObj* conv = LiveConverter(sc, "SoundConverterBeginConversion")) {
        // SoundConverterFillBuffer reports a violation if it finds this flag unset.
        conv->begun = true;
    }
    return noErr;
}

// Follows a script: each call takes one step from config.conversions, asks the program for input
// as often as the step says, and reports the step's byte count, frame count and flags. The output
// is a label and does not depend on the input supplied.
OSErr SoundConverterFillBuffer(SoundConverter sc, SoundConverterFillBufferDataUPP fillBufferDataUPP,
                               void* fillBufferDataRefCon, void* outputBuffer,
                               UInt32 outputBufferByteSize, UInt32* bytesWritten,
                               UInt32* framesWritten, UInt32* outputFlags) {
    Double& d = D();
    auto forced =
        d.Enter("SoundConverterFillBuffer",
                {d.Fmt(sc), d.Fmt(reinterpret_cast<const void*>(fillBufferDataUPP)),
                 d.Fmt(fillBufferDataRefCon), d.Fmt(outputBuffer), Num(outputBufferByteSize),
                 Double::Out(bytesWritten), Double::Out(framesWritten), Double::Out(outputFlags)});
    // The fill procedure's events are logged after this call's entry, so its index is needed to
    // set the result at the end.
    size_t self = d.log.size() - 1;
    ConverterObj* conv = LiveConverter(sc, "SoundConverterFillBuffer");
    if (conv && !conv->begun) {
        d.Violation("SoundConverterFillBuffer before SoundConverterBeginConversion");
    }
    CheckWritable(outputBuffer, outputBufferByteSize, "SoundConverterFillBuffer");
    // Returned only after the checks, so misuse is recorded even when the call is made to fail. No
    // scripted step is used up.
    if (forced) {
        return *forced;
    }
    if (d.config.conversions.empty()) {
        d.Violation("SoundConverterFillBuffer beyond the scripted conversions");
        return paramErr;
    }
    vldouble::ConversionStep step = d.config.conversions.front();
    d.config.conversions.pop_front();
    // The step's count is an upper limit. With 3 pulls, a procedure that returns false the second
    // time is asked twice, and that last answer is still recorded.
    for (int i = 0; i < step.pulls; ++i) {
        SoundComponentDataPtr data = nullptr;
        d.Event(".FillProc", {d.Fmt(fillBufferDataRefCon)});
        // The fill procedure may make logged calls of its own, so the entry for this pull is
        // remembered before it runs.
        size_t at = d.log.size() - 1;
        Boolean more = fillBufferDataUPP(&data, fillBufferDataRefCon);
        vldouble::Pull pull;
        pull.more = more;
        pull.record = data;
        // The procedure may supply no record. When it does, the flag decides how much is copied:
        // reading the extended size from a plain record would run past its end.
        if (data) {
            std::memcpy(&pull.data, data,
                        (data->flags & kExtendedSoundData) ? sizeof(ExtendedSoundComponentData)
                                                           : sizeof(SoundComponentData));
        }
        d.pulls.push_back(pull);
        d.log[at].result = std::string(more ? "true" : "false") +
                           " count=" + Num(pull.data.desc.sampleCount) +
                           " bytes=" + Num(pull.data.bufferSize);
        if (!more) {
            break;
        }
    }
    // Runs after the input is pulled and before any output or error is delivered, so a test can
    // act in the middle of a conversion.
    if (d.config.duringConversion) {
        d.config.duringConversion();
    }
    // A scripted error leaves the output buffer, the counts and the label number as they were,
    // though the input has been pulled.
    if (step.err != noErr) {
        d.log[self].result = "error " + Num(step.err);
        return step.err;
    }
    // Numbers successful conversions from "out1" on, so each filled buffer can be followed through
    // queueing and playing.
    std::string content = "out" + Num(++d.conversionCount);
    d.WriteContent(outputBuffer, outputBufferByteSize, content);
    *bytesWritten = step.bytes;
    *framesWritten = step.frames;
    *outputFlags = step.flags;
    d.log[self].result = content + " frames=" + Num(step.frames) + " flags=" + Num(step.flags);
    return noErr;
}

OSErr SoundConverterEndConversion(SoundConverter sc, void* outputPtr, UInt32* outputFrames,
                                  UInt32* outputBytes) {
    Double& d = D();
    auto forced =
        d.Enter("SoundConverterEndConversion",
                {d.Fmt(sc), d.Fmt(outputPtr), Double::Out(outputFrames), Double::Out(outputBytes)});
    LiveConverter(sc, "SoundConverterEndConversion");
    CheckWritable(outputPtr, 0, "SoundConverterEndConversion");
    if (forced) {
        return *forced;
    }
    // With no frames left over, the buffer keeps its old label. The call has no size parameter, so
    // the label limit is passed and the block's own size still bounds the write.
    if (d.config.endFrames > 0) {
        d.WriteContent(outputPtr, kLabelBytes, "end");
    }
    *outputFrames = d.config.endFrames;
    *outputBytes = d.config.endBytes;
    d.Result("frames=" + Num(d.config.endFrames));
    return noErr;
}

SoundConverterFillBufferDataUPP NewSoundConverterFillBufferDataUPP(
    SoundConverterFillBufferDataProcPtr userRoutine) {
    Double& d = D();
    d.Enter("NewSoundConverterFillBufferDataUPP",
            {d.Fmt(reinterpret_cast<const void*>(userRoutine))});
    AddUpp(reinterpret_cast<const void*>(userRoutine));
    // Returning the routine itself lets the descriptor be called directly as a function, as
    // SoundConverterFillBuffer does.
    return userRoutine;
}

void DisposeSoundConverterFillBufferDataUPP(SoundConverterFillBufferDataUPP userUPP) {
    Double& d = D();
    d.Enter("DisposeSoundConverterFillBufferDataUPP",
            {d.Fmt(reinterpret_cast<const void*>(userUPP))});
    RemoveUpp(reinterpret_cast<const void*>(userUPP));
}

SndCallBackUPP NewSndCallBackUPP(SndCallBackProcPtr userRoutine) {
    Double& d = D();
    d.Enter("NewSndCallBackUPP", {d.Fmt(reinterpret_cast<const void*>(userRoutine))});
    AddUpp(reinterpret_cast<const void*>(userRoutine));
    return userRoutine;
}

void DisposeSndCallBackUPP(SndCallBackUPP userUPP) {
    Double& d = D();
    d.Enter("DisposeSndCallBackUPP", {d.Fmt(reinterpret_cast<const void*>(userUPP))});
    // A live channel would still call through this pointer, so channels must be disposed before
    // their callback descriptor. The count is lowered even after a violation.
    for (const auto& obj : d.objects) {
        auto* channel = dynamic_cast<ChannelObj*>(obj.get());
        if (channel && channel->alive && channel->callBack == userUPP) {
            d.Violation("callback descriptor disposed while " + channel->name + " uses it");
        }
    }
    RemoveUpp(reinterpret_cast<const void*>(userUPP));
}

OSErr SndNewChannel(SndChannelPtr* chan, SInt16 synth, SInt32 init, SndCallBackUPP userRoutine) {
    Double& d = D();
    // The value already in *chan is read for the log, so the caller must set it, to nil or a
    // pointer, before the call.
    if (auto err =
            d.Enter("SndNewChannel", {*chan ? "&" + d.Fmt(*chan) : "&nil", Num(synth), Num(init),
                                      d.Fmt(reinterpret_cast<const void*>(userRoutine))})) {
        return *err;
    }
    ChannelObj* channel = d.Make<ChannelObj>("chan");
    channel->callBack = userRoutine;
    *chan = reinterpret_cast<SndChannelPtr>(channel);
    d.Result(channel->name);
    return noErr;
}

OSErr SndDoCommand(SndChannelPtr chan, const SndCommand* cmd, Boolean noWait) {
    Double& d = D();
    auto* header = reinterpret_cast<const ScheduledSoundHeader*>(cmd->param2);
    // The name is given before the arguments are formatted for the log. A header that is reused
    // keeps its first name.
    if (cmd->cmd == scheduledSoundCmd && header && !d.headerNames.count(header)) {
        d.headerNames[header] = d.NewName("header");
    }
    if (auto err = d.Enter("SndDoCommand",
                           {d.Fmt(chan), Num(cmd->cmd), Num(cmd->param1),
                            d.Fmt(reinterpret_cast<const void*>(cmd->param2)), Num(noWait)})) {
        return *err;
    }
    ChannelObj* channel = LiveChannel(chan, "SndDoCommand");
    // Only scheduled sounds with a header are queued. Any other command is logged and succeeds if
    // the channel is live.
    if (channel == nullptr || cmd->cmd != scheduledSoundCmd || header == nullptr) {
        return channel ? OSErr{noErr} : OSErr{badChannel};
    }
    const void* buffer = header->u.cmpHeader.samplePtr;
    // The header and the buffer are checked separately, since a program could pair a free header
    // with a buffer still in use, or the reverse.
    if (d.ownedHeaders.count(header)) {
        d.Violation(d.Fmt(header) + " queued again before its completion was awaited");
    }
    if (d.ownedBuffers.count(buffer)) {
        d.Violation(d.Fmt(buffer) + " queued again before its completion was awaited");
    }
    // Holds a copy of the header, its address and the buffer's label as they are now; PlayOldest
    // compares all of this with the state at playing time.
    vldouble::Sound sound{d.Fmt(buffer), d.Fmt(header), d.ContentOf(buffer), *header, header};
    channel->queue.push_back(sound);
    d.queued.push_back(sound);
    d.maxQueueDepth = std::max(d.maxQueueDepth, channel->queue.size());
    // From here both belong to the channel. The map from buffer to header lets a wait that knows
    // only the buffer release the two together.
    d.ownedBuffers[buffer] = header;
    d.ownedHeaders.insert(header);
    d.Result(sound.buffer + " frames=" + Num(header->u.cmpHeader.numFrames) + " " + sound.content);
    return noErr;
}

OSErr SndDisposeChannel(SndChannelPtr chan, Boolean quietNow) {
    Double& d = D();
    auto forced = d.Enter("SndDisposeChannel", {d.Fmt(chan), Num(quietNow)});
    ChannelObj* channel = LiveChannel(chan, "SndDisposeChannel");
    if (channel == nullptr) {
        return badChannel;
    }
    // Without quietNow the remaining sounds play and call back while the channel is still alive;
    // with it they are dropped without a callback.
    while (!quietNow && !channel->queue.empty()) {
        d.PlayOldest(channel);
    }
    channel->queue.clear();
    // Callbacks may have left tokens that nobody has waited for. Their buffers are released here
    // too, and a later wait that takes such a token simply finds no entry.
    d.ownedBuffers.clear();
    d.ownedHeaders.clear();
    channel->alive = false;
    // A forced error is reported only now, so the channel is gone even when disposal is made to
    // fail.
    return forced ? *forced : OSErr{noErr};
}
