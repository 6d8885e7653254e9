// The playback engine: opens a sound file as a movie, learns its format, feeds the Sound
// Converter from the movie's sound media and plays the converter's output through two
// alternating buffers on a sound channel.
#include <string.h>

#include "Vorlane.h"
#include "debugger/Debugger.h"
#include "events/Events.h"
#include "files/Files.h"
#include "memory/Memory.h"
#include "movies/Movies.h"
#include "multiprocessing/Multiprocessing.h"
#include "sound/Sound.h"

// Signalled by the channel's callback each time a queued buffer has played.
MPSemaphoreID gBufferDoneSignalID;

// Length-prefixed: 45 characters of text follow the length byte.
static const unsigned char kGetMediaSampleFailedMsg[] =
    "\x2D"
    "GetMediaSample - Failed in FillBufferDataProc";

// Opens inFile as a movie (a System 7 sound file is imported into a new movie whose sample
// data lands in a new handle, returned in *outHandle) and finds the media of its first sound
// track. Every movie made is handed back through *outMovie, failures included.
OSErr GetMovieMedia(const FSSpec* inFile, Movie* outMovie, Media* outMedia, Handle* outHandle) {
    OSErr err = noErr;
    FInfo fndrInfo;
    Movie theMovie = NULL;
    MovieImportComponent theImporter = 0;
    Handle hDataRef = NULL;
    Track ignoreTrack;
    TimeValue ignoreDuration;
    SInt32 ignoreFlags;
    SInt16 theRefNum;
    SInt16 theResID;
    Boolean wasChanged;
    Track theTrack;

    err = FSpGetFInfo(inFile, &fndrInfo);
    if (err != noErr) {
        return err;
    }

    if (fndrInfo.fdType == kQTFileTypeSystemSevenSound) {
        theImporter = 0;
        hDataRef = NULL;

        theMovie = NewMovie(newMovieActive);

        // The importer writes the sample data into this handle; the movie then reads it from
        // there, so it must outlive the movie.
        *outHandle = NewHandle(0);

        // A "hndl" data reference holds the handle reference itself.
        err = PtrToHand(outHandle, &hDataRef, sizeof(Handle));
        if (err == noErr) {
            SetMovieDefaultDataRef(theMovie, hDataRef, HandleDataHandlerSubType);
            OpenADefaultComponent(MovieImportType, kQTFileTypeSystemSevenSound, &theImporter);
            if (theImporter != 0) {
                err = (OSErr)MovieImportFile(theImporter, inFile, theMovie, NULL, &ignoreTrack, 0,
                                             &ignoreDuration, 0, &ignoreFlags);
                CloseComponent(theImporter);
            }
        } else {
            if (*outHandle != NULL) {
                DisposeHandle(*outHandle);
                *outHandle = NULL;
            }
        }

        // The movie keeps its own copy of its default data reference.
        if (hDataRef != NULL) {
            DisposeHandle(hDataRef);
        }

        if (err != noErr) {
            *outMovie = theMovie;
            return err;
        }
    } else {
        theResID = 0;
        err = OpenMovieFile(inFile, &theRefNum, fsRdPerm);
        if (err != noErr) {
            return err;
        }

        err = NewMovieFromFile(&theMovie, theRefNum, &theResID, NULL, newMovieActive, &wasChanged);
        CloseMovieFile(theRefNum);
        if (err != noErr) {
            return err;
        }
    }

    theTrack = GetMovieIndTrackType(theMovie, 1, SoundMediaType, movieTrackMediaType);
    if (theTrack == NULL) {
        *outMovie = theMovie;
        return invalidTrack;
    }

    *outMedia = GetTrackMedia(theTrack);
    if (*outMedia == NULL) {
        err = invalidMedia;
    }

    *outMovie = theMovie;
    return err;
}

// Copies the format of inMedia's first sample description into five fields of *outSoundInfo
// and, when the description carries decompression parameters, hands back a copy of them in a
// new block (*outAudioAtom) that the caller disposes.
OSErr MyGetSoundDescriptionExtension(Media inMedia, AudioFormatAtomPtr* outAudioAtom,
                                     CmpSoundHeaderPtr outSoundInfo) {
    OSErr err = noErr;
    SoundDescriptionHandle hSoundDescription;
    Handle extension = NULL;
    Size size;

    hSoundDescription = (SoundDescriptionHandle)NewHandle(0);

    GetMediaSampleDescription(inMedia, 1, (SampleDescriptionHandle)hSoundDescription);
    err = GetMoviesError();

    if (err == noErr) {
        extension = NewHandle(0);
        err = GetSoundDescriptionExtension(hSoundDescription, &extension, siDecompressionParams);
        if (err == noErr) {
            size = GetHandleSize(extension);
            HLock(extension);
            *outAudioAtom = (AudioFormatAtomPtr)NewPtr(size);
            err = MemError();
            if (*outAudioAtom != NULL) {
                BlockMoveData(*extension, *outAudioAtom, size);
            }
            HUnlock(extension);
        } else {
            // Decompression parameters are optional.
            err = noErr;
        }

        outSoundInfo->format = (*hSoundDescription)->dataFormat;
        outSoundInfo->numChannels = (*hSoundDescription)->numChannels;
        outSoundInfo->sampleSize = (*hSoundDescription)->sampleSize;
        outSoundInfo->sampleRate = (*hSoundDescription)->sampleRate;
        outSoundInfo->compressionID = (*hSoundDescription)->compressionID;
    }

    if (extension != NULL) {
        DisposeHandle(extension);
    }
    if (hSoundDescription != NULL) {
        DisposeHandle((Handle)hSoundDescription);
    }

    return err;
}

// The converter's input: reads the next run of samples into the source block and describes
// it. Returns false, with the record describing no data, once the source is exhausted.
Boolean SoundConverterFillBufferDataProc(SoundComponentDataPtr* outData, void* inRefCon) {
    SCFillBufferDataPtr pFillData = (SCFillBufferDataPtr)inRefCon;
    OSErr err;
    SInt32 sourceBytesReturned = 0;
    TimeValue sourceReturnedTime = 0;
    TimeValue durationPerSample = 0;
    SInt32 numberOfSamples = 0;

    if (pFillData->getMediaAtThisTime >= pFillData->sourceDuration) {
        pFillData->isThereMoreSource = false;
        pFillData->compData.desc.buffer = NULL;
        pFillData->compData.desc.sampleCount = 0;
        pFillData->compData.bufferSize = 0;
        pFillData->compData.commonFrameSize = 0;
    }

    if (pFillData->isThereMoreSource) {
        err = GetMediaSample(pFillData->sourceMedia, pFillData->hSource,
                             (SInt32)pFillData->maxBufferSize, &sourceBytesReturned,
                             pFillData->getMediaAtThisTime, &sourceReturnedTime, &durationPerSample,
                             NULL, NULL, 0, &numberOfSamples, NULL);

        if (err != noErr || sourceBytesReturned == 0) {
            pFillData->isThereMoreSource = false;
            pFillData->compData.desc.buffer = NULL;
            pFillData->compData.desc.sampleCount = 0;
            pFillData->compData.bufferSize = 0;
            pFillData->compData.commonFrameSize = 0;

            if (err != noErr && sourceBytesReturned > 0) {
                DebugStr(kGetMediaSampleFailedMsg);
            }
        } else {
            // 32-bit arithmetic that wraps instead of overflowing.
            pFillData->getMediaAtThisTime =
                (TimeValue)((UInt32)sourceReturnedTime +
                            (UInt32)durationPerSample * (UInt32)numberOfSamples);
            pFillData->compData.desc.sampleCount =
                (SInt32)((UInt32)numberOfSamples * (UInt32)durationPerSample);
            pFillData->compData.bufferSize = sourceBytesReturned;
            if (pFillData->isSourceVBR) {
                // Bytes without samples give no average frame size.
                if (numberOfSamples > 0) {
                    pFillData->compData.commonFrameSize = sourceBytesReturned / numberOfSamples;
                } else {
                    pFillData->compData.commonFrameSize = 0;
                }
            }
        }
    }

    *outData = (SoundComponentDataPtr)pFillData;

    return pFillData->isThereMoreSource;
}

// Called by the channel each time a scheduled buffer has played.
void MySoundCallBackFunction(SndChannelPtr theChannel, SndCommand* theCmd) {
    (void)theChannel;
    (void)theCmd;

    MPSignalSemaphore(gBufferDoneSignalID);
}

// Plays inFileToPlay to its end, or until the mouse button is pressed, and returns once
// everything queued has played. Everything acquired is released before it returns.
OSErr PlaySound(const FSSpec* inFileToPlay) {
    Movie theMovie = NULL;
    Media theSoundMedia = NULL;
    Handle hSys7SoundData = NULL;
    CmpSoundHeader theCmpSoundInfo;
    AudioCompressionAtomPtr theDecompressionAtom = NULL;
    SoundComponentData theInputFormat;
    SoundComponentData theOutputFormat;
    SoundConverter mySoundConverter = NULL;
    UInt32 inputBytes = 0;
    UInt32 outputBytes = 0;
    Ptr pDecomBuffer0 = NULL;
    Ptr pDecomBuffer1 = NULL;
    ScheduledSoundHeader mySndHeader0;
    ScheduledSoundHeader mySndHeader1;
    SndCommand thePlayCmd0;
    SndCommand thePlayCmd1;
    SCFillBufferData scFillBufferData;
    SndCallBackUPP theSoundCallBackUPP = NULL;
    SoundConverterFillBufferDataUPP theFillBufferDataUPP = NULL;
    SndChannelPtr pSoundChannel = NULL;
    eBufferNumber whichBuffer = kFirstBuffer;
    SndCommand* pPlayCmd = NULL;
    Ptr pDecomBuffer = NULL;
    CmpSoundHeaderPtr pSndHeader = NULL;
    UInt32 outputFrames = 0;
    UInt32 actualOutputBytes = 0;
    UInt32 outputFlags = 0;
    Boolean isSoundDone = false;
    OSStatus theWaitStatus = noErr;
    OSErr theEndStatus = noErr;
    OSErr err = noErr;

    memset(&scFillBufferData, 0, sizeof(scFillBufferData));
    memset(&theCmpSoundInfo, 0, sizeof(theCmpSoundInfo));
    // Header fields that are never set stay zero rather than indeterminate.
    memset(&mySndHeader0, 0, sizeof(mySndHeader0));
    memset(&mySndHeader1, 0, sizeof(mySndHeader1));

    err = GetMovieMedia(inFileToPlay, &theMovie, &theSoundMedia, &hSys7SoundData);
    if (err != noErr) {
        goto release;
    }

    err = MyGetSoundDescriptionExtension(theSoundMedia, &theDecompressionAtom, &theCmpSoundInfo);
    if (err != noErr) {
        goto release;
    }

    theInputFormat.flags = 0;
    theInputFormat.format = theCmpSoundInfo.format;
    theInputFormat.numChannels = (SInt16)theCmpSoundInfo.numChannels;
    theInputFormat.sampleSize = (SInt16)theCmpSoundInfo.sampleSize;
    theInputFormat.sampleRate = theCmpSoundInfo.sampleRate;
    theInputFormat.sampleCount = 0;
    theInputFormat.buffer = NULL;
    theInputFormat.reserved = 0;

    theOutputFormat.flags = 0;
    theOutputFormat.format = kSoundNotCompressed;
    theOutputFormat.numChannels = theInputFormat.numChannels;
    theOutputFormat.sampleSize = theInputFormat.sampleSize;
    theOutputFormat.sampleRate = theInputFormat.sampleRate;
    theOutputFormat.sampleCount = 0;
    theOutputFormat.buffer = NULL;
    theOutputFormat.reserved = 0;

    scFillBufferData.isSourceVBR = (theCmpSoundInfo.compressionID == variableCompression);

    err = SoundConverterOpen(&theInputFormat, &theOutputFormat, &mySoundConverter);
    if (err != noErr) {
        goto release;
    }

    SoundConverterSetInfo(mySoundConverter, siClientAcceptsVBR, (void*)1);

    // Made even without decompression parameters; a converter that takes none says so with
    // siUnknownInfoType.
    err = SoundConverterSetInfo(mySoundConverter, siDecompressionParams, theDecompressionAtom);
    if (theDecompressionAtom != NULL) {
        DisposePtr((Ptr)theDecompressionAtom);
        theDecompressionAtom = NULL;
    }
    if (err == siUnknownInfoType) {
        err = noErr;
    }
    if (err != noErr) {
        goto release;
    }

    // A second of source plus some room, at up to four bytes per sample and channel.
    inputBytes =
        (((UInt32)theInputFormat.sampleRate >> 16) + 1000) * (UInt32)theInputFormat.numChannels * 4;
    outputBytes = kMaxOutputBuffer;

    pDecomBuffer0 = NewPtr((Size)outputBytes);
    err = MemError();
    if (err != noErr) {
        goto release;
    }

    pDecomBuffer1 = NewPtr((Size)outputBytes);
    err = MemError();
    if (err != noErr) {
        goto release;
    }

    err = SoundConverterBeginConversion(mySoundConverter);
    if (err != noErr) {
        goto release;
    }

    mySndHeader0.u.cmpHeader.samplePtr = pDecomBuffer0;
    mySndHeader0.u.cmpHeader.numChannels = (UInt32)theOutputFormat.numChannels;
    mySndHeader0.u.cmpHeader.sampleRate = theOutputFormat.sampleRate;
    mySndHeader0.u.cmpHeader.loopStart = 0;
    mySndHeader0.u.cmpHeader.loopEnd = 0;
    mySndHeader0.u.cmpHeader.encode = cmpSH;
    mySndHeader0.u.cmpHeader.baseFrequency = kMiddleC;
    mySndHeader0.u.cmpHeader.numFrames = 0;
    mySndHeader0.u.cmpHeader.markerChunk = NULL;
    mySndHeader0.u.cmpHeader.format = theOutputFormat.format;
    mySndHeader0.u.cmpHeader.futureUse2 = 0;
    mySndHeader0.u.cmpHeader.stateVars = NULL;
    mySndHeader0.u.cmpHeader.leftOverSamples = NULL;
    mySndHeader0.u.cmpHeader.compressionID = fixedCompression;
    mySndHeader0.u.cmpHeader.packetSize = 0;
    mySndHeader0.u.cmpHeader.snthID = 0;
    mySndHeader0.u.cmpHeader.sampleSize = (UInt16)theOutputFormat.sampleSize;
    mySndHeader0.u.cmpHeader.sampleArea[0] = 0;
    mySndHeader0.flags = kScheduledSoundDoCallBack;
    mySndHeader0.callBackParam1 = 0;
    mySndHeader0.callBackParam2 = 0;

    BlockMoveData(&mySndHeader0, &mySndHeader1, sizeof(mySndHeader0));
    mySndHeader1.u.cmpHeader.samplePtr = pDecomBuffer1;

    scFillBufferData.sourceMedia = theSoundMedia;
    scFillBufferData.getMediaAtThisTime = 0;
    scFillBufferData.sourceDuration = GetMediaDuration(theSoundMedia);
    scFillBufferData.isThereMoreSource = true;
    scFillBufferData.maxBufferSize = inputBytes;

    // Moved high and locked for the whole playback, so its data never moves and the feed's
    // data address stays valid.
    scFillBufferData.hSource = NewHandle((Size)scFillBufferData.maxBufferSize);
    err = MemError();
    if (err != noErr) {
        goto release;
    }
    MoveHHi(scFillBufferData.hSource);
    HLock(scFillBufferData.hSource);

    scFillBufferData.compData.desc = theInputFormat;
    scFillBufferData.compData.desc.buffer = (Byte*)*scFillBufferData.hSource;
    scFillBufferData.compData.desc.flags = kExtendedSoundData;
    scFillBufferData.compData.recordSize = sizeof(ExtendedSoundComponentData);
    scFillBufferData.compData.extendedFlags =
        kExtendedSoundSampleCountNotValid | kExtendedSoundBufferSizeValid;
    if (scFillBufferData.isSourceVBR) {
        scFillBufferData.compData.extendedFlags |= kExtendedSoundCommonFrameSizeValid;
    }
    scFillBufferData.compData.bufferSize = 0;

    // One count lets one buffer be queued ahead of the one playing. Without the semaphore no
    // completion could be awaited, so nothing may be queued.
    err = (OSErr)MPCreateSemaphore(1, 1, &gBufferDoneSignalID);
    if (err != noErr) {
        goto release;
    }

    theSoundCallBackUPP = NewSndCallBackUPP(MySoundCallBackFunction);

    pSoundChannel = NULL;
    err = SndNewChannel(&pSoundChannel, sampledSynth, 0, theSoundCallBackUPP);
    if (err != noErr) {
        goto disposeChannel;
    }

    pDecomBuffer = NULL;
    pSndHeader = NULL;
    whichBuffer = kFirstBuffer;

    theFillBufferDataUPP = NewSoundConverterFillBufferDataUPP(SoundConverterFillBufferDataProc);

    thePlayCmd0.cmd = scheduledSoundCmd;
    thePlayCmd0.param1 = 0;
    thePlayCmd0.param2 = (long)&mySndHeader0;

    thePlayCmd1.cmd = scheduledSoundCmd;
    thePlayCmd1.param1 = 0;
    thePlayCmd1.param2 = (long)&mySndHeader1;

    while (!isSoundDone && !Button()) {
        if (whichBuffer == kFirstBuffer) {
            pPlayCmd = &thePlayCmd0;
            pDecomBuffer = pDecomBuffer0;
            pSndHeader = &mySndHeader0.u.cmpHeader;
            whichBuffer = kSecondBuffer;
        } else {
            pPlayCmd = &thePlayCmd1;
            pDecomBuffer = pDecomBuffer1;
            pSndHeader = &mySndHeader1.u.cmpHeader;
            whichBuffer = kFirstBuffer;
        }

        err = SoundConverterFillBuffer(mySoundConverter, theFillBufferDataUPP, &scFillBufferData,
                                       pDecomBuffer, outputBytes, &actualOutputBytes, &outputFrames,
                                       &outputFlags);
        if (err != noErr) {
            break;
        }

        if ((outputFlags & kSoundConverterHasLeftOverData) == 0) {
            isSoundDone = true;
        }

        pSndHeader->numFrames = outputFrames;

        SndDoCommand(pSoundChannel, pPlayCmd, true);

        // A failed wait awaits no completion: both buffers may still be queued, so streaming
        // ends here and no buffer is written again.
        theWaitStatus = MPWaitOnSemaphore(gBufferDoneSignalID, kDurationForever);
        if (theWaitStatus != noErr) {
            err = (OSErr)theWaitStatus;
            break;
        }
    }

    // The tail goes into the buffer that holds no queued audio: the one the failed conversion
    // had selected, or else the one the next iteration would have filled.
    if (err == noErr) {
        if (whichBuffer == kFirstBuffer) {
            pPlayCmd = &thePlayCmd0;
            pDecomBuffer = pDecomBuffer0;
            pSndHeader = &mySndHeader0.u.cmpHeader;
        } else {
            pPlayCmd = &thePlayCmd1;
            pDecomBuffer = pDecomBuffer1;
            pSndHeader = &mySndHeader1.u.cmpHeader;
        }
    }

    if (theWaitStatus == noErr) {
        theEndStatus = SoundConverterEndConversion(mySoundConverter, pDecomBuffer, &outputFrames,
                                                   &outputBytes);
        // A failed end of conversion leaves nothing worth playing in the tail buffer.
        if (err == noErr && theEndStatus == noErr && outputFrames != 0) {
            pSndHeader->numFrames = outputFrames;
            SndDoCommand(pSoundChannel, pPlayCmd, true);
        }
    }
    DisposeSoundConverterFillBufferDataUPP(theFillBufferDataUPP);

disposeChannel:
    // Returns once everything queued has played.
    if (pSoundChannel != NULL) {
        err = SndDisposeChannel(pSoundChannel, false);
    }

    if (theSoundCallBackUPP != NULL) {
        DisposeSndCallBackUPP(theSoundCallBackUPP);
    }

    MPDeleteSemaphore(gBufferDoneSignalID);

release:
    if (theDecompressionAtom != NULL) {
        DisposePtr((Ptr)theDecompressionAtom);
    }
    if (scFillBufferData.hSource != NULL) {
        DisposeHandle(scFillBufferData.hSource);
    }
    if (mySoundConverter != NULL) {
        SoundConverterClose(mySoundConverter);
    }
    if (pDecomBuffer0 != NULL) {
        DisposePtr(pDecomBuffer0);
    }
    if (pDecomBuffer1 != NULL) {
        DisposePtr(pDecomBuffer1);
    }
    if (theMovie != NULL) {
        DisposeMovie(theMovie);
    }
    // After the movie, which reads from it.
    if (hSys7SoundData != NULL) {
        DisposeHandle(hSys7SoundData);
    }

    return err;
}
