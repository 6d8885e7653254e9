// What the rest of the platform uses of the Apple Event Manager (not part of the program's API).
#pragma once

#include <optional>
#include <span>
#include <string>

#include "apple_events/AppleEvents.h"

namespace vorlane::ae {

// The local path of a "file:" URL (file:///p, file://localhost/p, file:/p), percent-decoded;
// nothing for other schemes or hosts, bad escapes and NULs.
std::optional<std::string> PathFromFileURL(const std::string& url);
// A "file://" URL of an absolute path, every byte but unreserved ones and '/' percent-encoded.
std::string FileURLFromPath(const std::string& path);

// A new list of files, one item per path in order: typeFSS when the path's directory exists,
// else the path as typeUTF8Text (whose coercion to typeFSS then fails with errAECoercionFail).
OSErr NewFileList(std::span<const std::string> paths, AEDescList* result);

// A new event of kCoreEventClass/eventID addressed to this process, direct object optional.
OSErr NewCoreEventToSelf(AEEventID eventID, const AEDescList* directObject, AppleEvent* result);

// Queues a copy of theAppleEvent for WaitNextEvent, as AESend with kAENoReply to this process.
OSErr QueueToSelf(const AppleEvent* theAppleEvent);

// Queues a quit-application event to this process; main thread or any thread.
void QueueQuit();

// True once an open-documents handler ended with an error in this process.
bool AnyOpenDocumentsFailed();

}  // namespace vorlane::ae
