// The Sound Manager's channel calls. Channels are known by address: a call with an address that
// is not a live channel gets badChannel instead of touching freed memory.
#include <map>
#include <mutex>

#include "sound/Sound.h"
#include "sound/channel/Channel.h"

namespace {

// initCompMask: a channel initialised for a compression kind expects compressed data in
// commands that carry no format; the channel here plays only what the headers describe.
constexpr SInt32 kInitCompressionMask = 0xFF00;

std::mutex gChannelsMutex;
std::map<SndChannel*, std::shared_ptr<SndChannel>> gChannels;

std::shared_ptr<SndChannel> findChannel(SndChannelPtr chan) {
    std::lock_guard lock(gChannelsMutex);
    auto it = gChannels.find(chan);
    return it == gChannels.end() ? nullptr : it->second;
}

}  // namespace

extern "C" {

OSErr SndNewChannel(SndChannelPtr* chan, SInt16 synth, SInt32 init, SndCallBackUPP userRoutine) {
    if (!chan || *chan)
        return paramErr;  // channels are always allocated here
    if (synth != sampledSynth)
        return badChannel;
    if (init & kInitCompressionMask)
        return paramErr;
    std::shared_ptr<SndChannel> channel;
    if (OSErr err = SndChannel::open(userRoutine, channel); err != noErr)
        return err;
    std::lock_guard lock(gChannelsMutex);
    gChannels.emplace(channel.get(), channel);
    *chan = channel.get();
    return noErr;
}

OSErr SndDoCommand(SndChannelPtr chan, const SndCommand* cmd, Boolean noWait) {
    if (!cmd)
        return paramErr;
    auto channel = findChannel(chan);
    if (!channel)
        return badChannel;
    return channel->doCommand(*cmd, noWait != 0);
}

OSErr SndDisposeChannel(SndChannelPtr chan, Boolean quietNow) {
    std::shared_ptr<SndChannel> channel;
    {
        std::lock_guard lock(gChannelsMutex);
        auto it = gChannels.find(chan);
        if (it == gChannels.end())
            return badChannel;
        // A callback cannot wait for its own thread to end.
        if (it->second->onChannelThread())
            return channelBusy;
        channel = std::move(it->second);
        gChannels.erase(it);
    }
    return channel->dispose(quietNow != 0);
}

SndCallBackUPP NewSndCallBackUPP(SndCallBackProcPtr userRoutine) {
    return userRoutine;
}

void DisposeSndCallBackUPP(SndCallBackUPP) {}

}  // extern "C"
