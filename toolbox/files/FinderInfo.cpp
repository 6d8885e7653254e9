// FSpGetFInfo and PBHGetFInfoSync: Finder information and fork facts of a file.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "diagnostics/Diagnostics.h"
#include "events/EventQueue.h"
#include "files/ContentType.h"
#include "files/FilePaths.h"
#include "files/ReadOnlyFile.h"
#include "files/SpecResolution.h"
#include "files/carriers/MacFile.h"
#include "nowplaying/NowPlaying.h"

namespace vorlane::files {
namespace {

// Seconds from 1904-01-01 to 1970-01-01, the epochs of the two clocks.
constexpr int64_t kMacEpochOffset = 2082844800;
// Unit to which Physical rounds a fork's length.
constexpr int64_t kAllocationBlock = 512;

// What LookUp gathers for both entry points. The zero defaults matter: LookUp can return noErr
// before it reads any fork, and both lengths must then read as 0.
struct FileFacts {
    FInfo info{};
    uint64_t dataLength = 0;
    uint64_t resourceLength = 0;
    bool locked = false;
    UInt32 created = 0;
    UInt32 modified = 0;
};

// Classic dates count local seconds since 1904.
UInt32 MacDate(int64_t unixSeconds) {
    // If localtime_r fails, the offset is 0 and the date counts in UTC. With offset 0, Unix time 0
    // becomes 2082844800, and the last second that fits is 2212122495; later ones stick at
    // UINT32_MAX and dates before 1904 at 0, so nothing wraps round.
    time_t t = time_t(unixSeconds);
    struct tm local {};
    int64_t offset = localtime_r(&t, &local) ? local.tm_gmtoff : 0;
    int64_t mac = unixSeconds + kMacEpochOffset + offset;
    if (mac < 0)
        return 0;
    if (mac > int64_t(UINT32_MAX))
        return UINT32_MAX;
    return UInt32(mac);
}

// The parameter block's lengths are signed 32-bit, so a fork of 2 GiB or more reports INT32_MAX
// instead of turning negative.
SInt32 Clamped(uint64_t n) {
    return n > uint64_t(INT32_MAX) ? INT32_MAX : SInt32(n);
}

// Rounds up to whole blocks before clamping: 0 stays 0, 1 gives 512 and 513 gives 1024.
SInt32 Physical(uint64_t n) {
    uint64_t blocks = (n + kAllocationBlock - 1) / kAllocationBlock;
    return Clamped(blocks * kAllocationBlock);
}

// Reads up to kContentTypeHeadBytes from the start of the data fork.
OSErr ReadHead(const ForkSource& fork, std::vector<uint8_t>* head) {
    // A fork already decoded into memory is copied from there; otherwise it is a range of the file
    // at path, which may start past byte 0 when a container holds it.
    if (fork.bytes) {
        size_t n = std::min(fork.bytes->size(), kContentTypeHeadBytes);
        head->assign(fork.bytes->begin(), fork.bytes->begin() + ptrdiff_t(n));
        return noErr;
    }
    // An empty fork is no error: head is left as it was, and LookUp passes in an empty one.
    if (fork.path.empty() || fork.length == 0)
        return noErr;
    OSErr err = noErr;
    ReadOnlyFile file = ReadOnlyFile::Open(fork.path, &err);
    if (!file.IsOpen())
        return err;
    head->resize(size_t(std::min<uint64_t>(fork.length, kContentTypeHeadBytes)));
    auto got = file.ReadUpTo(fork.offset, head->data(), head->size());
    if (!got)
        return ioErr;
    // The file may have shrunk since its length was taken, so head keeps just the bytes that
    // arrived.
    head->resize(*got);
    return noErr;
}

// The verbose line of the type found for path, once while the program asks again of the same
// file (it asks for the Finder information more than once per file).
void SayType(const std::string& path, OSType type, const char* found) {
    static std::mutex lock;
    static std::string lastSaid;
    if (!diag::VerboseOn())
        return;
    {
        std::lock_guard guard(lock);
        if (lastSaid == path)
            return;
        lastSaid = path;
    }
    diag::Verbosef("file", "%s: %s '%s'", diag::Printable(path).c_str(), found,
                   diag::FourCharText(type).c_str());
}

OSErr LookUp(const FSSpec& spec, FileFacts* facts) {
    // After a quit was asked for, the files still to play are not looked at: the program's
    // walk through them ends here, at once, however many there are.
    if (events::QuitRequested())
        return userCanceledErr;
    std::string path;
    if (OSErr err = ResolveSpec(spec, &path))
        return err;
    // The program asks for a file's Finder information when it begins work on the file.
    nowplaying::BeginFile(path);
    struct statx sx {};
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return OSErrFromErrno(errno);
    if (S_ISDIR(sx.stx_mode))
        return notAFileErr;

    facts->modified = MacDate(sx.stx_mtime.tv_sec);
    facts->created =
        MacDate((sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_mtime.tv_sec);
    facts->locked = (sx.stx_mode & 0222) == 0;
    facts->info.fdType = FourCC("????");
    facts->info.fdCreator = FourCC("????");
    // Devices, pipes and sockets are never opened: reading them could block or consume data.
    // Nothing can play them; standard input is named as such ("-" on the command line).
    if (!S_ISREG(sx.stx_mode)) {
        struct stat input {};
        const bool isInput = fstat(STDIN_FILENO, &input) == 0 &&
                             input.st_dev == makedev(sx.stx_dev_major, sx.stx_dev_minor) &&
                             input.st_ino == sx.stx_ino;
        diag::FileFailed(path, diag::Reason::kUnreadable,
                         isInput ? "standard input is a pipe, terminal or device, not a file"
                                 : "a pipe, device or socket, not a file");
        return noErr;
    }

    if (OSErr err = noErr; !ReadOnlyFile::Open(path, &err).IsOpen())
        return err;

    MacFileParts parts;
    try {
        parts = ReadMacFile(path);
    } catch (const std::exception&) {
        return ioErr;
    }
    facts->dataLength = parts.dataFork.bytes ? parts.dataFork.bytes->size() : parts.dataFork.length;
    facts->resourceLength = parts.resourceFork ? parts.resourceFork->size() : 0;
    if (parts.finderInfo) {
        facts->info = *parts.finderInfo;
        SayType(path, facts->info.fdType, "Finder type from its carrier");
        return noErr;
    }
    if (facts->dataLength == 0 && facts->resourceLength == 0) {
        diag::FileFailed(path, diag::Reason::kEmptyFile);
        return noErr;
    }
    std::vector<uint8_t> head;
    if (OSErr err = ReadHead(parts.dataFork, &head))
        return err;
    facts->info.fdType = TypeFromContents(head, parts);
    SayType(path, facts->info.fdType, "content type");
    return noErr;
}

}  // namespace
}  // namespace vorlane::files

using namespace vorlane::files;

extern "C" OSErr FSpGetFInfo(const FSSpec* spec, FInfo* fndrInfo) {
    if (!spec || !fndrInfo)
        return paramErr;
    FileFacts facts;
    OSErr err = LookUp(*spec, &facts);
    // The caller's record is written on success only.
    if (err == noErr)
        *fndrInfo = facts.info;
    return err;
}

extern "C" OSErr PBHGetFInfoSync(HParmBlkPtr paramBlock) {
    if (!paramBlock)
        return paramErr;
    HFileParam& pb = paramBlock->fileParam;
    OSErr err = noErr;
    FileFacts facts;
    if (pb.ioFDirIndex != 0) {
        // Only the look-up by name is provided.
        err = paramErr;
    } else {
        FSSpec spec;
        err = FSMakeFSSpec(pb.ioVRefNum, pb.ioDirID, pb.ioNamePtr, &spec);
        if (err == noErr)
            err = LookUp(spec, &facts);
        // A preferences file is looked up, by the program's handler of documents, only to be
        // passed over without a word: on purpose, so no failure, but the user learns why it
        // played nothing.
        if (err == noErr && facts.info.fdType == FourCC("pref")) {
            if (auto path = PathFromSpec(spec))
                vorlane::diag::FileNoteOnce(*path, "a preferences file, passed over");
        }
    }
    if (err == noErr) {
        pb.ioFRefNum = 0;
        pb.ioFVersNum = 0;
        pb.ioFlAttrib = SInt8(facts.locked ? 0x01 : 0x00);
        pb.ioFlVersNum = 0;
        pb.ioFlFndrInfo = facts.info;
        pb.ioFlStFBlk = 0;
        pb.ioFlLgLen = Clamped(facts.dataLength);
        pb.ioFlPyLen = Physical(facts.dataLength);
        pb.ioFlRStBlk = 0;
        pb.ioFlRLgLen = Clamped(facts.resourceLength);
        pb.ioFlRPyLen = Physical(facts.resourceLength);
        pb.ioFlCrDat = facts.created;
        pb.ioFlMdDat = facts.modified;
    }
    pb.ioResult = err;
    return err;
}
