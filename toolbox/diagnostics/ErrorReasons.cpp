/*
 * Sorts Mac OS result codes into reasons in two steps: a switch on exact codes first, then a
 * numeric range for movie errors, with the caller's fallback for the rest.
 */
#include "diagnostics/ErrorReasons.h"

namespace vorlane::diag {
namespace {

// The Movie Toolbox's own codes: a file that is no movie, or none it can read.
constexpr OSErr kFirstMovieErr = -2099;
// Codes are negative, so the last is the one nearest zero; both ends count as inside.
constexpr OSErr kLastMovieErr = couldNotResolveDataRef;

}  // namespace

Reason ReasonForError(OSErr err, Reason otherwise) {
    switch (err) {
        case fnfErr:
        case dirNFErr:
        case bdNamErr:
            return Reason::kNoSuchFile;
        case permErr:
        case afpAccessDenied:
            return Reason::kPermissionDenied;
        case notAFileErr:
            return Reason::kIsFolder;
        case memFullErr:
            return Reason::kOutOfMemory;
        case noHardwareErr:
        case notEnoughHardwareErr:
            return Reason::kNoSoundOutput;
        case ioErr:
        case eofErr:
            return Reason::kUnreadable;
        case badFormat:
        case siInvalidCompression:
            return Reason::kCannotDecode;
        case dskFulErr:
            return Reason::kOutputFull;
        case writErr:
            return Reason::kOutputNotWritten;
        case noSoundTrackInMovieErr:
            return Reason::kHoldsNoSound;
        default:
            break;
    }
    // Tested after the switch, so a code with its own case, such as noSoundTrackInMovieErr, keeps
    // that more precise reason.
    if (err >= kFirstMovieErr && err <= kLastMovieErr)
        return Reason::kNotSound;
    // noErr ends here too, since success has no case of its own.
    return otherwise;
}

}  // namespace vorlane::diag
