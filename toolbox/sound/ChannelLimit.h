// The most channels one sound plays with: as many as a PulseAudio stream takes, whatever the
// output. Media with more are refused where they are opened, so that nothing accepted there
// fails later on the channel.
#pragma once

namespace vorlane::sound {

inline constexpr int kMaxPlayableChannels = 32;

}  // namespace vorlane::sound
