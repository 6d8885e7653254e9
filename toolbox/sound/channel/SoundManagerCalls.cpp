// The Sound Manager's channel calls. Channels are known by address: a call with an address that
// is not a live channel gets badChannel instead of touching freed memory, and a channel that
// another thread disposes meanwhile lives until the call ends.
#include "core/LiveTable.h"
#include "diagnostics/Guarded.h"
#include "sound/Sound.h"
#include "sound/channel/Channel.h"

namespace {

// initCompMask: a channel initialised for a compression kind expects compressed data in
// commands that carry no format; the channel here plays only what the headers describe.
constexpr SInt32 kInitCompressionMask = 0xFF00;

// Destroyed at exit, which stops the channels still open before the rest of the process goes.
vorlane::LiveTable<SndChannel> gChannels;

OSErr NewChannel(SndChannelPtr* chan, SInt16 synth, SInt32 init, SndCallBackUPP userRoutine) {
    if (!chan || *chan)
        return paramErr;  // channels are always allocated here
    if (synth != sampledSynth)
        return badChannel;
    if (init & kInitCompressionMask)
        return paramErr;
    std::shared_ptr<SndChannel> channel;
    if (OSErr err = SndChannel::Open(userRoutine, channel); err != noErr)
        return err;
    *chan = channel.get();
    gChannels.Add(*chan, std::move(channel));
    return noErr;
}

OSErr DoCommand(SndChannelPtr chan, const SndCommand* cmd, Boolean noWait) {
    if (!cmd)
        return paramErr;
    auto channel = gChannels.Find(chan);
    if (!channel)
        return badChannel;
    return channel->DoCommand(*cmd, noWait != 0);
}

OSErr DisposeChannel(SndChannelPtr chan, Boolean quietNow) {
    auto channel = gChannels.Find(chan);
    if (!channel)
        return badChannel;
    // A callback cannot wait for its own thread to end.
    if (channel->OnChannelThread())
        return channelBusy;
    if (!gChannels.Remove(chan))
        return badChannel;  // another thread disposed of it first
    return channel->Dispose(quietNow != 0);
}

}  // namespace

// No C++ exception leaves a call: the program calling is C.
extern "C" {

OSErr SndNewChannel(SndChannelPtr* chan, SInt16 synth, SInt32 init, SndCallBackUPP userRoutine) {
    return vorlane::diag::GuardedErr("SndNewChannel",
                                     [&] { return NewChannel(chan, synth, init, userRoutine); });
}

OSErr SndDoCommand(SndChannelPtr chan, const SndCommand* cmd, Boolean noWait) {
    return vorlane::diag::GuardedErr("SndDoCommand", [&] { return DoCommand(chan, cmd, noWait); });
}

OSErr SndDisposeChannel(SndChannelPtr chan, Boolean quietNow) {
    return vorlane::diag::GuardedErr("SndDisposeChannel",
                                     [&] { return DisposeChannel(chan, quietNow); });
}

SndCallBackUPP NewSndCallBackUPP(SndCallBackProcPtr userRoutine) {
    return userRoutine;
}

void DisposeSndCallBackUPP(SndCallBackUPP) {}

}  // extern "C"
