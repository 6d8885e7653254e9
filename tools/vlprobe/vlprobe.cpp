// vlprobe FILE...: for each file, what the program's GetMovieMedia and
// MyGetSoundDescriptionExtension find, and whether the runs that GetMediaSample returns, read
// from time 0 to the end, are exactly the stream's bytes as the ffmpeg tools see them (PCM:
// a raw copy of the first sound stream; other formats: its packets, their count and total
// size). Exits 1 when a file fails or differs, 2 on bad usage.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "../common/RunProgram.h"
#include "Vorlane.h"
#include "files/FilePaths.h"
#include "sound/DecompressionParams.h"

namespace {

// Takes the code from its high byte down and keeps printable ASCII as it is; other bytes become a
// \x escape, so the result can go straight to the terminal. For example 0x6D730055 gives ms\x00U.
std::string FourCCText(OSType code) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        unsigned c = (code >> shift) & 0xFF;
        if (c >= 0x20 && c < 0x7F) {
            s += char(c);
        } else {
            // Five chars hold the backslash, the x, two hex digits and the terminator; the 0xFF
            // mask above keeps c to two digits.
            char esc[5];
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            s += esc;
        }
    }
    return s;
}

using vorlane::tools::RunAndCapture;

// The runs joined in reading order, with the last GetMediaSample result. ProbeFile sets bytes
// against ffmpeg's copy and samples against ffprobe's packet count.
struct ReadBack {
    OSErr err = noErr;
    std::string bytes;
    long long samples = 0;
    long long runs = 0;
};

// Every run from time 0 to the duration, as the program's feed reads them.
ReadBack ReadAllRuns(Media media, TimeValue duration, bool packets) {
    ReadBack r;
    const SInt32 kLimit = 64 * 1024;
    Handle h = NewHandle(kLimit);
    // Locked so that the block *h points to stays put while the loop fills and copies it.
    HLock(h);
    TimeValue t = 0;
    while (t < duration) {
        SInt32 size = 0, count = 0;
        TimeValue start = 0, each = 0;
        r.err = GetMediaSample(media, h, kLimit, &size, t, &start, &each, nullptr, nullptr, 0,
                               &count, nullptr);
        // An empty run also ends the loop, but leaves err at noErr; a short read then shows up
        // only where the bytes are compared.
        if (r.err != noErr || size <= 0 || count <= 0)
            break;
        r.bytes.append(*h, size_t(size));
        r.samples += count;
        r.runs++;
        // Steps on from the start the call reported, not from the time asked for. A run at 1000
        // with 4096 samples of duration 1 makes the next request 5096.
        t = start + each * count;
    }
    (void)packets;
    HUnlock(h);
    DisposeHandle(h);
    return r;
}

// Packet count and total size of the first sound stream, from ffprobe.
bool ProbePackets(const std::string& path, long long* count, long long* bytes) {
    // The csv=p=0 writer prints bare values, so each packet gives one line holding just its size.
    auto out = RunAndCapture({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                              "packet=size", "-of", "csv=p=0", path});
    if (!out)
        return false;
    *count = 0;
    *bytes = 0;
    // Output of "417\n418\n" gives a count of 2 and 835 bytes. A last line without a newline runs
    // to the end of the text, and pos then passes the size and ends the loop.
    size_t pos = 0;
    while (pos < out->size()) {
        size_t eol = out->find('\n', pos);
        if (eol == std::string::npos)
            eol = out->size();
        std::string line = out->substr(pos, eol - pos);
        if (!line.empty()) {
            *count += 1;
            *bytes += std::atoll(line.c_str());
        }
        pos = eol + 1;
    }
    return true;
}

// Returns false when a call fails or a comparison differs. Later steps still run after most
// failures, so the report shows as much as possible.
bool ProbeFile(const std::string& path) {
    std::printf("%s\n", path.c_str());
    FSSpec spec{};
    OSErr err = vorlane::files::SpecFromPath(path, &spec);
    if (err != noErr) {
        std::printf("  file: error %d\n", err);
        return false;
    }
    // These start as null because the cleanup at the end runs even when GetMovieMedia fails, and
    // disposes only what was set.
    Movie movie = nullptr;
    Media media = nullptr;
    Handle importData = nullptr;
    err = GetMovieMedia(&spec, &movie, &media, &importData);
    std::printf("  GetMovieMedia: %d\n", err);
    bool ok = err == noErr;
    if (ok) {
        AudioFormatAtomPtr atom = nullptr;
        CmpSoundHeader info{};
        err = MyGetSoundDescriptionExtension(media, &atom, &info);
        std::printf("  MyGetSoundDescriptionExtension: %d\n", err);
        TimeValue duration = GetMediaDuration(media);
        // The rate is 16.16 fixed point: 0xAC440000 divided by 65536 prints as 44100.0000.
        std::printf("  format '%s' channels %u sample size %d rate %.4f compression ID %d\n",
                    FourCCText(info.format).c_str(), unsigned(info.numChannels),
                    int(info.sampleSize), info.sampleRate / 65536.0, int(info.compressionID));
        std::printf("  duration %d at time scale %d\n", int(duration),
                    int(GetMediaTimeScale(media)));
        // Stays empty without an atom or when decoding fails; the muxer choice below then falls
        // back to "data".
        std::optional<vorlane::sound::DecompressionParams> params;
        if (atom) {
            params = vorlane::sound::DecodeDecompressionParams(
                {reinterpret_cast<const uint8_t*>(atom), size_t(GetPtrSize(Ptr(atom)))});
            if (params) {
                std::printf(
                    "  wave: codec %s rate %u channels %u mask %#llx block %d frame %d"
                    " skip %u keep %llu extradata %zu\n",
                    params->codecName.c_str(), params->sampleRate, unsigned(params->channels),
                    (unsigned long long)params->channelMask, params->blockAlign, params->frameSize,
                    params->skipFrames, (unsigned long long)params->keepFrames,
                    params->extradata.size());
            }
            // Released only after decoding, which reads the atom's memory in place.
            DisposePtr(Ptr(atom));
        }
        ok = err == noErr;

        bool pcm = info.compressionID == 0;
        ReadBack back = ReadAllRuns(media, duration, !pcm);
        std::printf("  read back: %zu bytes in %lld samples, %lld runs, result %d\n",
                    back.bytes.size(), back.samples, back.runs, back.err);
        if (back.err != noErr)
            ok = false;
        // Asks only whether ffprobe finds a sound stream; empty output means there is none.
        // Skipping the comparison leaves ok unchanged.
        auto streams = RunAndCapture({"ffprobe", "-v", "error", "-select_streams", "a:0",
                                      "-show_entries", "stream=index", "-of", "csv=p=0", path});
        if (importData || !streams || streams->empty()) {
            std::printf("  imported sound: no ffmpeg stream to compare\n");
        } else {
            std::string codec = params ? params->codecName : "";
            // For PCM the codec name without its prefix is ffmpeg's raw muxer, so pcm_s16le
            // becomes s16le. Other codecs use "data", which writes packet contents with no
            // container around them.
            std::string muxer = codec.rfind("pcm_", 0) == 0 ? codec.substr(4) : "data";
            auto reference = RunAndCapture({"ffmpeg", "-v", "error", "-i", path, "-map", "0:a:0",
                                            "-c", "copy", "-f", muxer, "-"});
            if (!reference) {
                std::printf("  ffmpeg copy failed\n");
                ok = false;
            } else {
                bool same = *reference == back.bytes;
                std::printf("  bytes vs ffmpeg -f %s: %s (%zu)\n", muxer.c_str(),
                            same ? "equal" : "DIFFERENT", reference->size());
                ok = ok && same;
            }
            long long count = 0, bytes = 0;
            // Here a sample should match one packet, so both count and total size must agree. If
            // ffprobe fails, this check is skipped and ok keeps its value.
            if (info.compressionID == -2 && ProbePackets(path, &count, &bytes)) {
                bool same = count == back.samples && bytes == (long long)back.bytes.size();
                std::printf("  packets vs ffprobe: %s (%lld packets, %lld bytes)\n",
                            same ? "equal" : "DIFFERENT", count, bytes);
                ok = ok && same;
            }
        }
    }
    if (movie)
        DisposeMovie(movie);
    if (importData)
        DisposeHandle(importData);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: vlprobe FILE...\n");
        return 2;
    }
    // QuickTime has to be initialised before ProbeFile makes its first Movie Toolbox call.
    EnterMovies();
    bool ok = true;
    // ProbeFile stands on the left of && so that it still runs for the remaining files after one
    // has failed.
    for (int i = 1; i < argc; ++i)
        ok = ProbeFile(argv[i]) && ok;
    return ok ? 0 : 1;
}
