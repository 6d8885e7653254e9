// Result codes become the plain reason a person reads, the same for every manager that reports
// a file's failure; a code that says nothing of the file gives the caller's own.
#include <gtest/gtest.h>

#include "diagnostics/ErrorReasons.h"

namespace {

using vorlane::diag::Reason;
using vorlane::diag::ReasonForError;

TEST(ReasonForError, EachCodeGivesItsReason) {
    const struct {
        OSErr err;
        Reason reason;
    } kCases[] = {
        {fnfErr, Reason::kNoSuchFile},           {dirNFErr, Reason::kNoSuchFile},
        {permErr, Reason::kPermissionDenied},    {afpAccessDenied, Reason::kPermissionDenied},
        {notAFileErr, Reason::kIsFolder},        {memFullErr, Reason::kOutOfMemory},
        {noHardwareErr, Reason::kNoSoundOutput}, {ioErr, Reason::kUnreadable},
        {badFormat, Reason::kCannotDecode},      {noSoundTrackInMovieErr, Reason::kHoldsNoSound},
        {noMovieFound, Reason::kNotSound},       {couldNotResolveDataRef, Reason::kNotSound},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(ReasonForError(c.err, Reason::kTooManyChannels), c.reason) << c.err;
}

TEST(ReasonForError, ACodeOfNoParticularMeaningGivesTheCallersReason) {
    for (OSErr err : {OSErr(paramErr), OSErr(-1), OSErr(-2100), OSErr(-1999)}) {
        EXPECT_EQ(ReasonForError(err, Reason::kCannotDecode), Reason::kCannotDecode) << err;
        EXPECT_EQ(ReasonForError(err, Reason::kUnreadable), Reason::kUnreadable) << err;
    }
}

}  // namespace
