// Priming and end padding: what libavcodec's own decode drops at the start and end of a stream,
// worked out from what the demuxer or a LAME tag says, for a decoder that is given the packets
// alone.
#pragma once

#include <cstdint>

#include "movies/Mp3Headers.h"
#include "movies/SoundStream.h"

namespace vorlane::movies {

// Priming and end trimming as libavcodec's own decode applies them, expressed for a decoder
// that is given the packets alone: frames to drop first, then frames to keep (0: all). False
// when they leave no frame at all.
bool GaplessFrames(const SoundStream& s, const char* formatName, uint32_t* skip, uint64_t* keep);

// An MP3 stream split into packets: the priming of its LAME tag is dropped from the first
// packet, the padding from the packets that reach past the last sound frame, by as much as each
// reaches past it (as libavformat's reading applies them).
void ApplyLameDelays(const Mp3Header& h, SoundStream& s);

// The same for a stream of h.packets frames of h.framesPerPacket each, its packets not split
// yet.
void ApplyLameDelaysByCount(const Mp3Header& h, SoundStream& s);

}  // namespace vorlane::movies
