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
// What unarchivers write beside the data file (UnarchiverSidecars.cpp).
std::optional<Findings> FromRsrcSidecar(const InputFile& file);
std::optional<Findings> FromPercentSidecar(const InputFile& file);
std::optional<Findings> FromMacutilsSidecars(const InputFile& file);

// The sidecar at path, open, when it and (for a link) what it leads to belong to the data
// file's owner or to the user reading; nothing otherwise.
std::optional<InputFile> OpenTrustedSidecar(const std::string& path, const InputFile& file);

// The Finder information of a MacBinary header (128 bytes) that stands on its own.
std::optional<FInfo> FinderInfoFromMacBinaryHeader(std::span<const uint8_t> header);

// A path whose state the sidecar carriers of a file depend on, with the places inside it (a
// folder's sidecars and sub-folders): none of those can exist while it does not.
struct SidecarPlace {
    std::string path;
    std::vector<SidecarPlace> inside;
};

// Every place the sidecar carriers of the file at path depend on, as trees under the folders
// they lie in: the file's folder, then each folder above it (for __MACOSX).
std::vector<SidecarPlace> SidecarPlaces(const std::string& path);
// The unarchivers' sidecars, all in the file's own folder.
std::vector<std::string> UnarchiverSidecarPlaces(const std::string& path);

}  // namespace vorlane::files::carriers
