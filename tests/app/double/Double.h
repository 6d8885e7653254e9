// A platform double for the program's tests: every toolbox call the program makes, with the
// same C signatures, recording each call with its arguments, answering as scripted and able to
// fail any call. Blocks, movies, converters, channels and semaphores are tracked so that tests
// can see what was released (once each) and what leaked, and the channel checks that no buffer
// is written while it still belongs to the channel.
//
// Objects are named in the order they are made: pointers p1, p2..., handles h1, h2... (the data
// of handle hN is *hN), movie1, track1, media1, importer1, conv1, chan1, sem1, header1...
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "apple_events/AppleEvents.h"
#include "events/Events.h"
#include "files/Files.h"
#include "memory/Memory.h"
#include "movies/Movies.h"
#include "multiprocessing/Multiprocessing.h"
#include "navigation/Navigation.h"
#include "sound/Sound.h"

namespace vldouble {

// One recorded call. Arguments are formatted: objects by name, out-parameter addresses as "&",
// unknown addresses as "addr", four-character codes as 'soun'. Events of the double itself
// (the converter asking the fill procedure, the channel finishing a sound) are recorded too,
// with names that begin with '.'.
struct Call {
    std::string name;
    std::vector<std::string> args;
    std::string result;
    std::string Text() const;  // "Name(a, b)" or "Name(a, b) -> result"
};

// One answer of GetMediaSample.
struct SampleRun {
    OSErr err = noErr;
    SInt32 bytes = 0;  // written to *size, also when err is set
    TimeValue time = 0;
    TimeValue durationPerSample = 1;
    SInt32 samples = 0;
};

// One answer of SoundConverterFillBuffer: the fill procedure is asked for input `pulls` times
// (fewer when it says that no input remains), then the call reports these values.
struct ConversionStep {
    OSErr err = noErr;
    int pulls = 1;
    UInt32 frames = 0;
    UInt32 bytes = 0;
    UInt32 flags = kSoundConverterHasLeftOverData;
};

struct TrackConfig {
    OSType type = SoundMediaType;
    bool hasMedia = true;
};

struct FileConfig {
    OSType type = VL_FOURCC('W', 'A', 'V', 'E');
};

// Answers of the Event Manager's WaitNextEvent: false (no event) once the script is exhausted.
struct ScriptedEvent {
    Boolean got = true;
    EventRecord event{};
};

struct Config {
    // Files by name; FSpGetFInfo and PBHGetFInfoSync answer fnfErr for any other name.
    std::map<std::string, FileConfig> files;
    // The tracks of a movie read from a file, and those that importing a "sfil" file adds.
    std::vector<TrackConfig> movieTracks{TrackConfig{}};
    std::vector<TrackConfig> importedTracks{TrackConfig{}};
    bool importerAvailable = true;
    // The media's first sample description and its "wave" extension (none when unset).
    SoundDescription description{};
    std::optional<std::vector<UInt8>> waveExtension;
    // GetSoundDescriptionExtension puts a new handle in place of the one it is given (and
    // disposes that one) instead of filling it.
    bool extensionReplacesHandle = false;
    TimeValue mediaDuration = 0;
    // GetMediaSample answers these first; after them, runs of whole samples of
    // autoBytesPerSample bytes (duration 1 each) up to mediaDuration.
    std::deque<SampleRun> sampleRuns;
    SInt32 autoBytesPerSample = 4;
    // SoundConverterFillBuffer answers these in turn (a call beyond them is a violation).
    std::deque<ConversionStep> conversions;
    // What SoundConverterEndConversion reports.
    UInt32 endFrames = 0;
    UInt32 endBytes = 0;
    // Button answers these in turn, then false.
    std::deque<Boolean> buttons;
    // WaitNextEvent answers these in turn, then false.
    std::deque<ScriptedEvent> events;
    // Menu Manager: whether menu bar 128 and the File menu can be had; what MenuSelect and
    // MenuKey answer, in turn (0 once exhausted).
    bool menuBarAvailable = true;
    bool fileMenuAvailable = true;
    std::deque<SInt32> menuChoices;
    // Gestalt("menu").
    SInt32 menuAttributes = 0;
    // The open dialog: the files chosen, or none for a cancel (userCanceledErr, or noErr when
    // cancelReturnsNoErr).
    std::optional<std::vector<FSSpec>> navChoice;
    bool cancelReturnsNoErr = false;
    // Called by SoundConverterFillBuffer between asking for input and writing the buffer: a
    // test's window into the middle of a conversion.
    std::function<void()> duringConversion;
};

// What the fill procedure answered the converter.
struct Pull {
    Boolean more = false;
    const void* record = nullptr;       // the address it put into *data
    ExtendedSoundComponentData data{};  // the record's contents at that moment
};

// A scheduled sound as the channel took it, and as it played.
struct Sound {
    std::string buffer;   // p2
    std::string header;   // header1
    std::string content;  // what wrote the buffer: "out3", "end"
    ScheduledSoundHeader snapshot{};
    const ScheduledSoundHeader* address = nullptr;
};

struct PlayedSound {
    std::string buffer;
    UInt32 numFrames = 0;
    std::string content;
};

// Thrown by ExitToShell: the process would end here.
struct ExitedToShell {};

// The contents of a descriptor: bytes, or the items of a list, or an Apple event's class, id
// and parameters.
struct DescData {
    DescType type = typeNull;
    std::vector<UInt8> bytes;
    std::vector<std::shared_ptr<DescData>> items;
    AEEventClass eventClass = 0;
    AEEventID eventID = 0;
    std::vector<std::pair<AEKeyword, std::shared_ptr<DescData>>> params;
};

class Double {
  public:
    Config config;

    // Observations.
    std::vector<Call> log;
    std::vector<Pull> pulls;
    std::vector<Sound> queued;
    std::vector<PlayedSound> played;
    size_t maxQueueDepth = 0;
    std::vector<SoundComponentData> converterFormats;  // input, output of each open
    std::vector<std::vector<UInt8>> infoValues;        // bytes behind each "wave" info
    std::vector<std::vector<UInt8>> debugMessages;     // each DebugStr string, length byte first
    std::vector<std::string> violations;
    std::vector<std::string> fileMenuItems;    // the File menu as it stands
    std::vector<NavDialogOptions> navOptions;  // as each NavGetFile saw them
    std::vector<std::shared_ptr<DescData>> sentEvents;
    // Events waiting for the event loop: what AESend queues for this process, and what tests
    // put here as if the Finder had sent them. AEProcessAppleEvent takes the first.
    std::deque<AppleEvent> pendingAppleEvents;

    void Reset();
    // Makes the occurrence-th call (1-based; 0: every call) of `call` fail with err.
    void Fail(const std::string& call, OSErr err, int occurrence = 1);
    void NameFunction(const void* fn, std::string name);

    std::vector<std::string> Texts() const;
    std::vector<std::string> Texts(const std::vector<std::string_view>& names) const;
    std::vector<std::string> Names() const;
    int Count(std::string_view name) const;
    // Everything made and not released: "p2", "movie1", "conv1", "sem1", "upp MyCallBack"...
    std::vector<std::string> Leaks() const;
    std::string Name(const void* p) const;
    // The bytes of a live pointer block, or of a live handle's block.
    std::vector<UInt8> PtrBytes(const void* p) const;
    std::vector<UInt8> HandleBytes(Handle h) const;
    bool IsLocked(Handle h) const;

    // Descriptors made by the test (owned by the caller, who disposes them).
    static std::shared_ptr<DescData> FileItem(const FSSpec& spec);
    static std::shared_ptr<DescData> TextItem(const std::string& text);
    AEDesc MakeList(std::vector<std::shared_ptr<DescData>> items);
    AppleEvent MakeEvent(AEEventID id, const AEDesc* directObject);
    std::shared_ptr<DescData> DataOf(const AEDesc* desc) const;
    // The file names a list descriptor holds, in order.
    static std::vector<std::string> FileNames(const DescData& list);

    // ---- Used by the double's own calls. ----
    struct PtrBlock {
        std::string name;
        std::unique_ptr<char[]> data;
        Size size = 0;
        bool alive = true;
    };
    struct HandleBlock {
        std::string name;
        std::unique_ptr<Ptr> master;
        std::unique_ptr<char[]> data;
        Size size = 0;
        bool alive = true;
        bool locked = false;
    };
    struct Object {
        std::string name;
        bool alive = true;
        bool lifelong = false;  // kept for the life of the process (the menu bar)
        virtual ~Object() = default;
    };
    struct MediaObj;
    struct TrackObj : Object {
        OSType type = 0;
        MediaObj* media = nullptr;
    };
    struct MovieObj : Object {
        std::vector<TrackObj*> tracks;
        Handle dataHandle = nullptr;
    };
    struct MediaObj : Object {
        MovieObj* movie = nullptr;
    };
    struct ChannelObj : Object {
        SndCallBackUPP callBack = nullptr;
        std::deque<Sound> queue;
    };
    struct SemaphoreObj : Object {
        MPSemaphoreCount maximum = 0;
        std::deque<const void*> tokens;  // one per count: the buffer whose completion it tells
    };
    struct ConverterObj : Object {
        bool begun = false;
    };

    // Records a call; the returned error is set when a Fail rule matches it.
    std::optional<OSErr> Enter(std::string name, std::vector<std::string> args);
    void Result(std::string result) { log.back().result = std::move(result); }
    void Event(std::string name, std::vector<std::string> args);
    void Violation(std::string what);

    std::string NewName(const std::string& prefix);
    template <class T>
    T* Make(const std::string& prefix) {
        auto obj = std::make_unique<T>();
        obj->name = NewName(prefix);
        T* raw = obj.get();
        objects.push_back(std::move(obj));
        objectNames[raw] = raw->name;
        return raw;
    }
    template <class T>
    T* Find(const void* p) const {
        auto it = objectNames.find(p);
        return it == objectNames.end() ? nullptr : dynamic_cast<T*>(FindObject(p));
    }
    Object* FindObject(const void* p) const;

    Ptr AllocPtr(Size size);
    Handle AllocHandle(Size size);
    PtrBlock* FindPtr(const void* p) const;
    HandleBlock* FindHandle(Handle h) const;
    bool ResizeHandle(Handle h, Size size);
    void ReleaseHandle(Handle h);  // a release made by the double itself

    std::string Fmt(const void* p) const;  // nil, a name, *hN, pN+8, 0x1, addr
    static std::string Out(const void* p) { return p ? "&" : "nil"; }
    static std::string Code(OSType code);
    static std::string Spec(const FSSpec* spec);
    static std::string Format(const SoundComponentData& f);

    // Buffer ownership by the channel: from queueing until a wait has taken its completion.
    std::map<const void*, const void*> ownedBuffers;  // buffer -> its header
    std::set<const void*> ownedHeaders;
    const void* completing = nullptr;  // the buffer whose completion is being called back
    void PlayOldest(ChannelObj* channel);
    std::string ContentOf(const void* buffer) const;
    void WriteContent(void* buffer, UInt32 size, const std::string& content);

    OSErr memError = noErr;
    OSErr moviesError = noErr;
    int conversionCount = 0;
    SInt16 nextRefNum = 1000;
    std::map<SInt16, bool> movieFiles;  // refnum -> open
    std::map<const void*, int> liveUpps;
    std::map<const void*, std::string> functionNames;
    std::map<std::string, int> callCounts;
    struct FailRule {
        std::string call;
        OSErr err;
        int occurrence;
    };
    std::vector<FailRule> failRules;
    std::map<std::string, int> nameCounters;
    std::vector<std::unique_ptr<PtrBlock>> ptrBlocks;
    std::vector<std::unique_ptr<HandleBlock>> handleBlocks;
    std::vector<std::unique_ptr<char[]>> movedData;  // old blocks of moved handles
    std::vector<std::unique_ptr<Object>> objects;
    std::map<const void*, std::string> objectNames;
    std::map<const void*, std::string> headerNames;

    AEDesc NewDesc(std::shared_ptr<DescData> data);  // a descriptor with a handle of its own
    std::map<Handle, std::shared_ptr<DescData>> descs;
    struct Installed {
        AEEventHandlerUPP handler;
        SRefCon refcon;
    };
    std::map<std::pair<AEEventClass, AEEventID>, Installed> handlers;
    int idleWaits = 0;
};

Double& D();

}  // namespace vldouble
