// FFmpeg's libraries, loaded when a sound first needs them. Every libav* call the toolbox makes
// goes through forwarding functions of the same name (LibavCalls.cpp), which load their library
// on first use; callers that can report a failure ask Load first.
#pragma once

namespace vorlane::libav {

enum class Library { Avutil, Avcodec, Avformat, Swresample };

// Loads the library and those it depends on, once per process. False, after one `vorlane:`
// line on standard error, when it cannot be loaded.
bool Load(Library library);

// Whether the library is loaded in this process, by the toolbox or by anyone else.
bool IsLoaded(Library library);

// The library's file name, e.g. "libavcodec.so.59".
const char* FileName(Library library);

// The address of a function of the library; loads it first. A symbol that a loadable library
// lacks means a library of another version: reported, and the process ends.
void* Symbol(Library library, const char* name);

}  // namespace vorlane::libav
