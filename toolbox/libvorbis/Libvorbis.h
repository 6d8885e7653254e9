// libvorbis, loaded when the first Vorbis stream needs it: the Vorbis decoder decodes with it,
// the Ogg reader reads packet block sizes with it. Calls go through forwarders of the same
// names (LibvorbisForwarders.cpp); ask Load first, as a machine may lack the library.
#pragma once

namespace vorlane::libvorbis {

// Loads libvorbis once per process, quietly: without it libavcodec decodes Vorbis and
// libavformat reads Ogg Vorbis files.
bool Load();

}  // namespace vorlane::libvorbis
