// The decoders on the reference libraries, one file each. Available loads the backend's
// library (quietly: without it libavcodec decodes); Open gives nothing for a stream it does
// not take, which libavcodec then decodes.
#pragma once

#include <memory>

#include "sound/converter/decoders/Decoder.h"

namespace vorlane::sound::converter {

bool FlacAvailable();
std::unique_ptr<Decoder> OpenFlacDecoder(const DecoderSetup& setup);

bool Mpg123Available();
std::unique_ptr<Decoder> OpenMpg123Decoder(const DecoderSetup& setup);

bool VorbisAvailable();
std::unique_ptr<Decoder> OpenVorbisDecoder(const DecoderSetup& setup);

bool OpusAvailable();
std::unique_ptr<Decoder> OpenOpusDecoder(const DecoderSetup& setup);

// IMA 4:1 as QuickTime stores it, decoded here: no library to load.
bool Ima4Available();
std::unique_ptr<Decoder> OpenIma4Decoder(const DecoderSetup& setup);

// MACE 3:1 and 6:1, decoded here: no library to load.
bool MaceAvailable();
std::unique_ptr<Decoder> OpenMaceDecoder(const DecoderSetup& setup);

}  // namespace vorlane::sound::converter
