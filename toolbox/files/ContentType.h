// Finder types derived from what a file holds, for files that carry no Finder information.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "files/carriers/MacFile.h"

namespace vorlane::files {

// How many bytes from the start of the data fork the rules look at.
inline constexpr size_t kContentTypeHeadBytes = 16384;

// The Finder type of a file whose data fork starts with head (at most kContentTypeHeadBytes;
// fewer when the fork is shorter), "????" when no rule matches. parts gives the rest of what
// the carriers found (the resource fork, for instance). Never reads outside head.
OSType TypeFromContents(std::span<const uint8_t> head, const MacFileParts& parts);

// Whether head (a data fork's first bytes) is a "snd " resource on its own, as resource
// editors export one: a format 1 header naming known synthesizers, or format 2; a command list
// of known commands that ends inside head; and either a sampled-sound command whose sound
// header lies after the list, inside head, or (format 1, square-wave or wave-table
// synthesizer first) notes to play. Sun/NeXT ".snd" files begin otherwise.
bool IsSoundResourceData(std::span<const uint8_t> head);

}  // namespace vorlane::files
