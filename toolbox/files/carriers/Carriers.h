// Each carrier of Macintosh file information, one module each. ReadMacFile (MacFile.cpp)
// asks them in a fixed order. Every one answers nothing when it does not apply to the file.
#pragma once

#include "files/carriers/Carrier.h"

namespace vorlane::files::carriers {

// The file itself as a container; each of these sets the data fork.
std::optional<Findings> FromAppleSingle(const InputFile& file);
std::optional<Findings> FromMacBinary(const InputFile& file);
std::optional<Findings> FromBinHex(const InputFile& file);
std::optional<Findings> FromAppleDoubleFile(const InputFile& file);
std::optional<Findings> FromBareFork(const InputFile& file);

// Companions of the file: its extended attributes and AppleDouble sidecar files.
std::optional<Findings> FromAppleAttributes(const InputFile& file);
std::optional<Findings> FromNetatalkAttributes(const InputFile& file);
std::optional<Findings> FromDotUnderscoreSidecar(const InputFile& file);
std::optional<Findings> FromNetatalkSidecar(const InputFile& file);
std::optional<Findings> FromZipSidecar(const InputFile& file);

// Every path whose state the sidecar carriers of the file at path depend on: the sidecars
// themselves and the folders that hold them.
std::vector<std::string> SidecarPlaces(const std::string& path);

}  // namespace vorlane::files::carriers
