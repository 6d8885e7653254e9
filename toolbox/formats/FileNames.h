// The file-name extensions and MIME types of what Vorlane opens, for the open dialog's filter.
// Header only: the GTK module includes it without linking any of the toolbox. The desktop file
// (debian/, data/) claims the same types for the file manager.
#pragma once

namespace vorlane::formats {

// Sound files, and the classic files that carry sounds: MacBinary, BinHex, AppleSingle and
// AppleDouble, bare resource forks (".rsrc") and single "snd " resources, Sound Designer II.
inline constexpr const char* kSoundExtensions[] = {
    "wav", "wave",   "aif",  "aiff", "aifc", "snd",  "au",   "caf",  "mp3",  "m4a",
    "aac", "mp4",    "flac", "ogg",  "oga",  "opus", "mov",  "qt",   "sfil", "mace",
    "bin", "macbin", "hqx",  "as",   "ad",   "sd2",  "rsrc", nullptr};

// Every "audio/*" type, and the classic carriers' types (those not registered elsewhere by
// Vorlane's own MIME package).
inline constexpr const char* kSoundMimeFamily = "audio/*";
inline constexpr const char* kClassicMimeTypes[] = {
    "application/x-macbinary",     "application/mac-binhex40",   "application/applefile",
    "multipart/appledouble",       "application/x-sd2",          "application/x-applesingle",
    "application/x-system7-sound", "application/x-snd-resource", nullptr};

}  // namespace vorlane::formats
