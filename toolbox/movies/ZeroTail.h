// Where the sound of a stream of frames ends in a file that goes on in zeros: a download
// preallocated and never finished, a card image padded to its size. The zeros are no frames
// and no sound, and a frame parser would gather all of them into one last frame.
#pragma once

#include <cstdint>

#include "movies/ForkReader.h"

namespace vorlane::movies {

// The end of the fork's bytes from `from` on, less a run of zeros at its end: a little after the
// last byte that is not zero, so that a frame ending in zero bytes keeps them (no audio frame is
// that long); `from` when everything there is zero, the fork's size when it cannot be read.
uint64_t EndBeforeZeroTail(const ForkReader& fork, uint64_t from);

}  // namespace vorlane::movies
