// Sound Manager and Sound Converter.
//
// A channel plays scheduled sounds (uncompressed sample buffers) in queue order on the output
// that VORLANE_SOUND_OUTPUT names, calling back from the output's own thread as each one has
// played. A converter turns any input format it can decode into uncompressed output ("NONE":
// 8-bit offset binary, 16/24/32-bit signed in the machine's byte order).
#pragma once

#include "core/MacTypes.h"

VL_EXTERN_C_BEGIN

enum {
    sampledSynth = 5,
};

// SndChannel::DoCommand acts on nullCmd, flushCmd and quietCmd at once, ahead of what is queued.
// It queues callBackCmd and scheduledSoundCmd, and answers paramErr to the rest.
enum {
    nullCmd = 0,
    quietCmd = 3,
    flushCmd = 4,
    callBackCmd = 13,
    soundCmd = 80,
    bufferCmd = 81,
    scheduledSoundCmd = 52,
};

// Values of a sound header's encode field, which tell the three header layouts apart.
enum {
    stdSH = 0x00,
    extSH = 0xFF,
    cmpSH = 0xFE,
};

// Values of CmpSoundHeader.compressionID. With fixedCompression or variableCompression the codec
// is named by the header's format field.
enum {
    notCompressed = 0,
    fixedCompression = -1,
    variableCompression = -2,
    threeToOne = 3,
    sixToOne = 4,
};

enum {
    kMiddleC = 60,
};

enum {
    kScheduledSoundDoScheduled = 1 << 0,
    // SndChannel::DoCommand queues a sound it cannot play when this is set, so that its callback
    // still comes in turn; without it the sound is only refused.
    kScheduledSoundDoCallBack = 1 << 1,
};

// SoundComponentData.flags: the record is an ExtendedSoundComponentData.
enum {
    kExtendedSoundData = 1 << 14,
};

// ExtendedSoundComponentData.extendedFlags.
enum {
    // The one flag here with a negative sense: set, it says that desc.sampleCount must not be
    // used, while the others each vouch for a field.
    kExtendedSoundSampleCountNotValid = 1L << 0,
    kExtendedSoundBufferSizeValid = 1L << 1,
    kExtendedSoundFrameSizesValid = 1L << 2,
    kExtendedSoundCommonFrameSizeValid = 1L << 3,
    kExtendedSoundExtensionsValid = 1L << 4,
    kExtendedSoundBufferFlagsValid = 1L << 5,
};

// SoundConverterFillBuffer's output flags.
enum {
    kSoundConverterDidntFillBuffer = 1 << 0,
    kSoundConverterHasLeftOverData = 1 << 1,
};

#define kSoundNotCompressed VL_FOURCC('N', 'O', 'N', 'E')
#define k8BitOffsetBinaryFormat VL_FOURCC('r', 'a', 'w', ' ')
// This code and 'sowt' fix the byte order, whereas 'NONE' at 16 bits follows the machine's.
#define k16BitBigEndianFormat VL_FOURCC('t', 'w', 'o', 's')
#define k16BitLittleEndianFormat VL_FOURCC('s', 'o', 'w', 't')
#define kIMACompression VL_FOURCC('i', 'm', 'a', '4')
#define kMACE3Compression VL_FOURCC('M', 'A', 'C', '3')
#define kMACE6Compression VL_FOURCC('M', 'A', 'C', '6')
#define kULawCompression VL_FOURCC('u', 'l', 'a', 'w')
#define kALawCompression VL_FOURCC('a', 'l', 'a', 'w')
#define kFloat32Format VL_FOURCC('f', 'l', '3', '2')
#define kFloat64Format VL_FOURCC('f', 'l', '6', '4')
#define kInt24Format VL_FOURCC('i', 'n', '2', '4')
#define kInt32Format VL_FOURCC('i', 'n', '3', '2')
#define kMPEGLayer3Format VL_FOURCC('.', 'm', 'p', '3')
#define kMPEG4AudioFormat VL_FOURCC('m', 'p', '4', 'a')
#define kAppleLosslessFormat VL_FOURCC('a', 'l', 'a', 'c')

#define siDecompressionParams VL_FOURCC('w', 'a', 'v', 'e')
#define siClientAcceptsVBR VL_FOURCC('c', 'v', 'b', 'r')

#pragma pack(push, 2)
// Two-byte packing keeps the documented field offsets: with 8-byte pointers, buffer lies at 20,
// where natural alignment would move it to 24.
typedef struct SoundComponentData {
    SInt32 flags;
    OSType format;
    SInt16 numChannels;
    SInt16 sampleSize;
    // 16.16 fixed point: 44100 Hz is 0xAC440000. Rates of 65536 Hz and above do not fit, which is
    // why DecompressionParams carries the true rate separately.
    UnsignedFixed sampleRate;
    SInt32 sampleCount;
    Byte* buffer;
    SInt32 reserved;
} SoundComponentData;
typedef SoundComponentData* SoundComponentDataPtr;

typedef struct ExtendedSoundComponentData {
    // Has to stay first: a pointer to the whole record travels as a SoundComponentDataPtr, and
    // kExtendedSoundData in desc.flags tells the receiver that the longer record is there.
    SoundComponentData desc;
    SInt32 recordSize;  // sizeof(ExtendedSoundComponentData)
    SInt32 extendedFlags;
    SInt32 bufferSize;  // bytes at desc.buffer (kExtendedSoundBufferSizeValid)
    SInt32 frameCount;
    SInt32* frameSizesArray;
    SInt32 commonFrameSize;  // bytes per packet (kExtendedSoundCommonFrameSizeValid)
    void* extensionsPtr;
    SInt32 extensionsSize;
    UInt32 bufferFlags;
    UInt32 bufferFlagsMask;
} ExtendedSoundComponentData;
typedef ExtendedSoundComponentData* ExtendedSoundComponentDataPtr;

typedef struct SndCommand {
    UInt16 cmd;
    SInt16 param1;
    long param2;  // pointer-sized: scheduledSoundCmd carries a header's address here
} SndCommand;

typedef struct SoundHeader {
    Ptr samplePtr;
    // A byte count here, but the compressed and extended headers hold numChannels at this offset,
    // so encode has to be looked at first.
    UInt32 length;
    UnsignedFixed sampleRate;
    UInt32 loopStart;
    UInt32 loopEnd;
    UInt8 encode;
    UInt8 baseFrequency;
    // The samples may start here and run on past the struct. Find them with offsetof, not sizeof,
    // which includes a padding byte at the end.
    UInt8 sampleArea[1];
} SoundHeader;
typedef SoundHeader* SoundHeaderPtr;

typedef struct CmpSoundHeader {
    Ptr samplePtr;
    UInt32 numChannels;
    UnsignedFixed sampleRate;
    UInt32 loopStart;
    UInt32 loopEnd;
    UInt8 encode;
    UInt8 baseFrequency;
    UInt32 numFrames;
    extended80 AIFFSampleRate;
    Ptr markerChunk;
    OSType format;
    UInt32 futureUse2;
    void* stateVars;
    void* leftOverSamples;
    SInt16 compressionID;
    UInt16 packetSize;
    UInt16 snthID;
    UInt16 sampleSize;
    UInt8 sampleArea[1];
} CmpSoundHeader;
typedef CmpSoundHeader* CmpSoundHeaderPtr;

typedef struct ExtSoundHeader {
    Ptr samplePtr;
    UInt32 numChannels;
    UnsignedFixed sampleRate;
    UInt32 loopStart;
    UInt32 loopEnd;
    UInt8 encode;
    UInt8 baseFrequency;
    UInt32 numFrames;
    extended80 AIFFSampleRate;
    Ptr markerChunk;
    Ptr instrumentChunks;
    Ptr AESRecording;
    UInt16 sampleSize;
    UInt16 futureUse1;
    UInt32 futureUse2;
    UInt32 futureUse3;
    UInt32 futureUse4;
    UInt8 sampleArea[1];
} ExtSoundHeader;
typedef ExtSoundHeader* ExtSoundHeaderPtr;

// samplePtr, sampleRate, the loop points, encode and baseFrequency lie at the same offsets in all
// three, so encode can be read through any member before the kind is known.
typedef union SoundHeaderUnion {
    SoundHeader stdHeader;
    CmpSoundHeader cmpHeader;
    ExtSoundHeader extHeader;
} SoundHeaderUnion;

// value counts units of 1/scale second: 22050 at a scale of 44100 is half a second.
typedef struct TimeRecord {
    wide value;
    SInt32 scale;
    void* base;
} TimeRecord;

typedef struct ScheduledSoundHeader {
    SoundHeaderUnion u;
    // Follows a union as large as its largest member, so its offset is the same for every header
    // kind.
    SInt32 flags;
    SInt16 reserved;
    SInt16 callBackParam1;
    long callBackParam2;
    TimeRecord startTime;
} ScheduledSoundHeader;
typedef ScheduledSoundHeader* ScheduledSoundHeaderPtr;

// The first atom of a decompression-parameters ("wave") extension.
typedef struct AudioFormatAtom {
    SInt32 size;      // big-endian, as stored
    OSType atomType;  // "frma"
    OSType format;
} AudioFormatAtom;
typedef AudioFormatAtom* AudioFormatAtomPtr;
typedef AudioFormatAtomPtr AudioCompressionAtomPtr;
#pragma pack(pop)

typedef struct SndChannel* SndChannelPtr;
// SndChannel calls this on its own thread without holding its lock, so it may queue further
// commands; a full queue then gives queueFull even when waiting was allowed. cmd points to a copy
// that lasts only for the call.
typedef void (*SndCallBackProcPtr)(SndChannelPtr chan, SndCommand* cmd);
typedef SndCallBackProcPtr SndCallBackUPP;

typedef struct OpaqueSoundConverter* SoundConverter;
typedef Boolean (*SoundConverterFillBufferDataProcPtr)(SoundComponentDataPtr* data, void* refCon);
typedef SoundConverterFillBufferDataProcPtr SoundConverterFillBufferDataUPP;

// Sound Converter.
OSErr SoundConverterOpen(const SoundComponentData* inputFormat,
                         const SoundComponentData* outputFormat, SoundConverter* sc);
OSErr SoundConverterClose(SoundConverter sc);
// No length is passed, so the data must show its own end, as the terminator atom does for
// siDecompressionParams.
OSErr SoundConverterSetInfo(SoundConverter sc, OSType selector, void* infoPtr);
OSErr SoundConverterBeginConversion(SoundConverter sc);
OSErr SoundConverterFillBuffer(SoundConverter sc, SoundConverterFillBufferDataUPP fillBufferDataUPP,
                               void* fillBufferDataRefCon, void* outputBuffer,
                               UInt32 outputBufferByteSize, UInt32* bytesWritten,
                               UInt32* framesWritten, UInt32* outputFlags);
OSErr SoundConverterEndConversion(SoundConverter sc, void* outputPtr, UInt32* outputFrames,
                                  UInt32* outputBytes);
SoundConverterFillBufferDataUPP NewSoundConverterFillBufferDataUPP(
    SoundConverterFillBufferDataProcPtr userRoutine);
void DisposeSoundConverterFillBufferDataUPP(SoundConverterFillBufferDataUPP userUPP);

// Sound Manager.
OSErr SndNewChannel(SndChannelPtr* chan, SInt16 synth, SInt32 init, SndCallBackUPP userRoutine);
// A full queue makes SndChannel::DoCommand wait for room unless noWait is set. An error does not
// always mean nothing was queued: see kScheduledSoundDoCallBack.
OSErr SndDoCommand(SndChannelPtr chan, const SndCommand* cmd, Boolean noWait);
// In SndChannel::Dispose, quietNow drops what is queued without callbacks; otherwise it plays out
// first. Either way the call returns only after the channel's thread has ended.
OSErr SndDisposeChannel(SndChannelPtr chan, Boolean quietNow);
SndCallBackUPP NewSndCallBackUPP(SndCallBackProcPtr userRoutine);
void DisposeSndCallBackUPP(SndCallBackUPP userUPP);

VL_EXTERN_C_END

#ifdef __cplusplus
// The documented 32-bit sizes (28, 68, 8 bytes) grow by the extra width of each pointer field.
constexpr size_t kVLPointerGrowth = sizeof(void*) - 4;
// With 8-byte pointers the growth is 4, giving 32, 80 and 12 bytes. The last also requires long to
// be as wide as a pointer, or the build stops here.
static_assert(sizeof(SoundComponentData) == 28 + kVLPointerGrowth);
static_assert(sizeof(ExtendedSoundComponentData) == 68 + 3 * kVLPointerGrowth);
static_assert(sizeof(SndCommand) == 8 + kVLPointerGrowth);
static_assert(offsetof(ExtendedSoundComponentData, desc) == 0);
#endif
