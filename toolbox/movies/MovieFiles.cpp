/*
 * Keeps a table from positive 16-bit reference numbers to file paths, which stands in for open
 * files: no descriptor is held between calls. Opening checks the file spec and enters the path,
 * MovieFilePath looks it up for the movie calls, and closing removes the entry. The table is
 * shared by all callers, so each use of it holds its lock.
 */
#include "movies/MovieFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "files/FilePaths.h"
#include "files/ReadOnlyFile.h"
#include "movies/MovieObjects.h"
#include "nowplaying/NowPlaying.h"

namespace vorlane::movies {
namespace {

struct OpenFiles {
    std::mutex lock;
    std::map<SInt16, std::string> paths;
    SInt16 next = 1;
};

OpenFiles& TheFiles() {
    // Allocated once and not destroyed, so the table outlives static destructors that may still
    // close files.
    static OpenFiles* files = new OpenFiles;
    return *files;
}

}  // namespace

OSErr ExistingFilePath(const FSSpec* spec, std::string* path) {
    if (!spec)
        return paramErr;
    auto resolved = files::PathFromSpec(*spec);
    if (!resolved)
        return spec->vRefNum == files::kLocalVolume ? OSErr(dirNFErr) : OSErr(nsvErr);
    struct stat st {};
    if (stat(resolved->c_str(), &st) != 0)
        return files::OSErrFromErrno(errno);
    if (S_ISDIR(st.st_mode))
        return notAFileErr;
    // Devices, sockets and pipes count as not found, since only regular files are accepted.
    if (!S_ISREG(st.st_mode))
        return fnfErr;
    if (access(resolved->c_str(), R_OK) != 0)
        return permErr;
    *path = std::move(*resolved);
    return noErr;
}

bool MovieFilePath(SInt16 refNum, std::string* path) {
    OpenFiles& f = TheFiles();
    std::lock_guard guard(f.lock);
    auto it = f.paths.find(refNum);
    if (it == f.paths.end())
        return false;
    *path = it->second;
    return true;
}

}  // namespace vorlane::movies

using namespace vorlane::movies;

extern "C" OSErr OpenMovieFile(const FSSpec* fileSpec, SInt16* resRefNum, SInt8 permission) {
    if (!resRefNum)
        return Fail(paramErr);
    *resRefNum = 0;
    if (permission != fsRdPerm && permission != fsCurPerm)
        return Fail(permErr);  // movies are read, never written
    std::string path;
    if (OSErr err = ExistingFilePath(fileSpec, &path); err != noErr)
        return Fail(err);
    vorlane::nowplaying::BeginFile(path);
    OpenFiles& f = TheFiles();
    std::lock_guard guard(f.lock);
    // The cap is below the 32767 positive numbers, so the search below always finds a free one.
    if (f.paths.size() >= 30000)
        return Fail(-42);  // tmfoErr: too many files open
    // After 32767 the counter turns negative and restarts at 1, skipping numbers still in use. 0
    // is not handed out.
    while (f.next <= 0 || f.paths.count(f.next))
        f.next = SInt16(f.next <= 0 ? 1 : f.next + 1);
    *resRefNum = f.next++;
    f.paths.emplace(*resRefNum, std::move(path));
    return Fail(noErr);
}

extern "C" OSErr CloseMovieFile(SInt16 resRefNum) {
    OpenFiles& f = TheFiles();
    std::lock_guard guard(f.lock);
    return Fail(f.paths.erase(resRefNum) ? OSErr(noErr) : OSErr(rfNumErr));
}
