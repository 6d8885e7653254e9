// Declarations shared by the program's two source files.
#pragma once

#include "files/Files.h"
#include "memory/Memory.h"
#include "movies/Movies.h"
#include "sound/Sound.h"

// Menus: ids of the two menus and the item numbers the program acts on.
const SInt16 kAppleMenu = 128;
const SInt16 kAbout = 1;
const SInt16 kFileMenu = 129;
const SInt16 kOpenItem = 1;
const SInt16 kSeparatorItem = 2;
const SInt16 kQuitItem = 3;

// Size in bytes of each of the two output buffers.
const UInt32 kMaxOutputBuffer = 0x10000;

typedef enum eBufferNumber {
    kFirstBuffer = 0,
    kSecondBuffer = 1,
} eBufferNumber;

// The state of the source that PlaySound shares with the converter's fill procedure.
typedef struct SCFillBufferData {
    ExtendedSoundComponentData compData;
    Handle hSource;
    Media sourceMedia;
    TimeValue getMediaAtThisTime;
    TimeValue sourceDuration;
    UInt32 maxBufferSize;
    Boolean isThereMoreSource;
    Boolean isSourceVBR;
} SCFillBufferData, *SCFillBufferDataPtr;

extern Boolean gDone;

OSErr PlaySound(const FSSpec* inFileToPlay);
OSErr GetMovieMedia(const FSSpec* inFile, Movie* outMovie, Media* outMedia, Handle* outHandle);
OSErr MyGetSoundDescriptionExtension(Media inMedia, AudioFormatAtomPtr* outAudioAtom,
                                     CmpSoundHeaderPtr outSoundInfo);
Boolean SoundConverterFillBufferDataProc(SoundComponentDataPtr* outData, void* inRefCon);
void MySoundCallBackFunction(SndChannelPtr theChannel, SndCommand* theCmd);
