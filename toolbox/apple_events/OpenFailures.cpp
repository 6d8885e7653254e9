// When an open-documents handler ends with an error, the user learns which file it stopped at
// and why, and how many of the event's files were not played after it. A reason already
// reported for that file (by the File Manager, the movie toolbox, the sound channel) stands;
// otherwise it is worked out here from the file itself, or from the error.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>

#include "apple_events/AEInternal.h"
#include "apple_events/AEPlatform.h"
#include "diagnostics/Diagnostics.h"
#include "diagnostics/ErrorReasons.h"
#include "events/EventQueue.h"
#include "files/FilePaths.h"

namespace vorlane::ae {
namespace {

thread_local SInt32 tItemAsked = 0;
thread_local int tDepth = 0;
std::atomic<bool> gAnyFailed{false};

// "http://host/x" and the like: a scheme, then "//". Such names are no local paths.
bool IsUrl(const std::string& text) {
    const size_t colon = text.find("://");
    if (colon == std::string::npos || colon == 0)
        return false;
    for (size_t i = 0; i < colon; ++i) {
        const char c = text[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !(i > 0 && (digit || c == '+' || c == '-' || c == '.')))
            return false;
    }
    return true;
}

// The path (or, for an item no spec could be made of, the text) of item index.
std::string ItemName(const AEDescList& list, SInt32 index) {
    FSSpec spec{};
    if (AEGetNthPtr(&list, index, typeFSS, nullptr, nullptr, &spec, sizeof spec, nullptr) ==
        noErr) {
        if (auto path = files::PathFromSpec(spec))
            return *path;
    }
    Size size = 0;
    DescType type = typeNull;
    if (AESizeOfNthItem(&list, index, &type, &size) != noErr || size <= 0 || size > 65536)
        return {};
    std::string text(size_t(size), '\0');
    if (AEGetNthPtr(&list, index, typeWildCard, nullptr, &type, text.data(), size, &size) != noErr)
        return {};
    text.resize(size_t(size));
    return text;
}

// What the file at path is, when that alone keeps it from playing; else the error's reason.
diag::Reason ReasonFor(const std::string& path, OSErr err, std::string* detail) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        if (IsUrl(path))
            return diag::Reason::kOnlyLocal;
        // A loop of links, a name longer than the system takes, no descriptor left: as the
        // system names them, not as a missing file.
        const diag::Reason reason = diag::ReasonFromErrno(errno);
        return reason == diag::Reason::kUnreadable ? diag::Reason::kNoSuchFile : reason;
    }
    if (S_ISDIR(info.st_mode))
        return diag::Reason::kIsFolder;
    if (!S_ISREG(info.st_mode)) {
        struct stat input {};
        const bool isInput = fstat(STDIN_FILENO, &input) == 0 && input.st_dev == info.st_dev &&
                             input.st_ino == info.st_ino;
        *detail = isInput ? "standard input is a pipe, terminal or device, not a file"
                          : "a pipe, device or socket, not a file";
        return diag::Reason::kUnreadable;
    }
    if (int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) {
        close(fd);
    } else if (errno == EACCES || errno == EPERM || errno == EMFILE || errno == ENFILE) {
        return diag::ReasonFromErrno(errno);
    }
    if (info.st_size == 0)
        return diag::Reason::kEmptyFile;
    const diag::Reason reason = diag::ReasonForError(err, diag::Reason::kCannotDecode);
    if (reason == diag::Reason::kCannotDecode || reason == diag::Reason::kUnreadable)
        *detail = "error " + std::to_string(err);
    return reason;
}

}  // namespace

void NoteItemAsked(SInt32 index) {
    if (tDepth == 0)
        return;
    tItemAsked = index;
    // Another file of the event: failures reported from now on are its own, even when the
    // same file was named before.
    diag::BeginFile({});
}

OSErr DispatchOpenDocuments(const AppleEvent* event, const std::function<OSErr()>& handler) {
    const SInt32 outer = tItemAsked;
    tItemAsked = 0;
    ++tDepth;
    const OSErr result = handler();
    --tDepth;
    const SInt32 stoppedAt = tItemAsked;
    tItemAsked = outer;
    // After a quit was asked for, the files left are not played on purpose.
    if (result == noErr || events::QuitRequested())
        return result;
    gAnyFailed.store(true);

    AEDescList list{typeNull, nullptr};
    SInt32 count = 0;
    if (AEGetParamDesc(event, keyDirectObject, typeAEList, &list) != noErr ||
        AECountItems(&list, &count) != noErr || stoppedAt < 1 || stoppedAt > count) {
        AEDisposeDesc(&list);
        diag::Linef("the files could not be opened (error %d)", result);
        return result;
    }
    std::string name = ItemName(list, stoppedAt);
    AEDisposeDesc(&list);
    if (!name.empty() && name[0] != '/' && !IsUrl(name)) {
        std::error_code ec;
        if (auto absolute = std::filesystem::absolute(name, ec); !ec)
            name = absolute.lexically_normal().string();
    }
    std::string detail;
    const diag::Reason reason = ReasonFor(name, result, &detail);
    // Dropped when the file's own failure was reported already.
    diag::FileFailed(name, reason, detail);
    if (const SInt32 left = count - stoppedAt; left > 0) {
        diag::Linef("%d %s after %s %s not played", int(left), left == 1 ? "file" : "files",
                    diag::Printable(name).c_str(), left == 1 ? "was" : "were");
    }
    return result;
}

bool AnyOpenDocumentsFailed() {
    return gAnyFailed.load();
}

}  // namespace vorlane::ae
