// Movies read from a file's data fork: by a header-read opener (HeaderFileMovies.h) when one
// vouches for the file, else by libavformat, one track per audio or video stream in file order.
#pragma once

#include <memory>
#include <string>

#include "files/carriers/MacFile.h"
#include "movies/ForkReader.h"
#include "movies/MovieObjects.h"

namespace vorlane::movies {

// noMovieFound (with *why) when libavformat does not read the fork or it holds no stream;
// fnfErr, permErr or ioErr when the fork cannot be read at all.
// WAV and AIFF files of plain uncompressed sound, FLAC, MP3 and Ogg (Vorbis, Opus) files are
// read here, without loading libavformat; what they give equals what libavformat gives.
OSErr OpenFileMovie(const files::ForkSource& fork, const std::string& name,
                    std::unique_ptr<MovieObject>* movie, std::string* why);

// Always through libavformat.
OSErr OpenLibavFileMovie(const std::shared_ptr<ForkReader>& fork, const std::string& name,
                         std::unique_ptr<MovieObject>* movie, std::string* why);

}  // namespace vorlane::movies
