// The application's own resource file (menus, alerts, strings), opened once, read-only.
//
// It is looked for beside the running executable (the build tree and portable installs) and
// in <exe dir>/../share/vorlane/ (installed), never in the working directory.
// VORLANE_RESOURCE_FILE names a file explicitly instead.
#pragma once

#include <optional>

#include "core/MacTypes.h"
#include "resources/ResourceFork.h"

VL_EXTERN_C_BEGIN

// The result of the last call that read the application's resources: noErr, resNotFound
// (-192) for a missing resource, resFNotFound (-193) when there is no resource file, or
// mapReadErr (-199) when the file or a resource in it is damaged.
OSErr ResError(void);

VL_EXTERN_C_END

namespace vorlane::resources {

inline constexpr const char* kAppResourceFileName = "Vorlane.rsrc";

// A resource of the application's file; sets ResError (noErr, resNotFound, resFNotFound).
std::optional<Resource> GetAppResource(ResType type, SInt16 id);

// Sets the ResError result (for the managers that find a resource's contents damaged).
void SetResError(OSErr err);

}  // namespace vorlane::resources
