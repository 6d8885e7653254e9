/*
 * Answers questions about codecs by scanning two constant tables, with no state that changes, so
 * the functions can be called in any order. The look-ups by id, name and code walk kCodecs and
 * return a pointer to the matching row, or null. IsLinearPcm builds on IsUncompressed, and that
 * and ReportedCode build on CodecById. The codes whose codec also depends on the sample size stand
 * in kSized instead: CodecByCode gives null for them, and SizedPcmCodec resolves them.
 */
#include "formats/Codecs.h"

namespace vorlane::formats {
namespace {

// Takes exactly four characters plus the terminator, so a code of another length does not compile;
// short codes are padded by hand, as in "raw ".
constexpr OSType F(const char (&code)[5]) {
    return FourCC(code);
}

// WAV format tags under "ms", as QuickTime names them.
constexpr OSType kImaWav = VL_FOURCC('m', 's', 0, 0x11);
// Like kImaWav, this stands only in the code column: CodecByCode does not find it.
constexpr OSType kMsAdpcm = VL_FOURCC('m', 's', 0, 0x02);

// clang-format off
constexpr Codec kCodecs[] = {
    // id                          name              code       read as                 pcm bits, needs params
    {AV_CODEC_ID_PCM_U8,           "pcm_u8",         F("raw "), {},                     8, false},
    {AV_CODEC_ID_PCM_S8,           "pcm_s8",         F("twos"), {},                     8, false},
    {AV_CODEC_ID_PCM_S16LE,        "pcm_s16le",      F("sowt"), {},                     16, false},
    {AV_CODEC_ID_PCM_S16BE,        "pcm_s16be",      F("twos"), {},                     16, false},
    {AV_CODEC_ID_PCM_U16LE,        "pcm_u16le",      0,         {},                     16, false},
    {AV_CODEC_ID_PCM_U16BE,        "pcm_u16be",      0,         {},                     16, false},
    {AV_CODEC_ID_PCM_S24LE,        "pcm_s24le",      F("in24"), {},                     24, false},
    {AV_CODEC_ID_PCM_S24BE,        "pcm_s24be",      F("in24"), {F("in24")},            24, false},
    {AV_CODEC_ID_PCM_U24LE,        "pcm_u24le",      0,         {},                     24, false},
    {AV_CODEC_ID_PCM_U24BE,        "pcm_u24be",      0,         {},                     24, false},
    {AV_CODEC_ID_PCM_S32LE,        "pcm_s32le",      F("in32"), {},                     32, false},
    {AV_CODEC_ID_PCM_S32BE,        "pcm_s32be",      F("in32"), {F("in32")},            32, false},
    {AV_CODEC_ID_PCM_U32LE,        "pcm_u32le",      0,         {},                     32, false},
    {AV_CODEC_ID_PCM_U32BE,        "pcm_u32be",      0,         {},                     32, false},
    {AV_CODEC_ID_PCM_S64LE,        "pcm_s64le",      0,         {},                     64, false},
    {AV_CODEC_ID_PCM_S64BE,        "pcm_s64be",      0,         {},                     64, false},
    {AV_CODEC_ID_PCM_F32LE,        "pcm_f32le",      F("fl32"), {},                     32, false},
    {AV_CODEC_ID_PCM_F32BE,        "pcm_f32be",      F("fl32"), {F("fl32")},            32, false},
    {AV_CODEC_ID_PCM_F64LE,        "pcm_f64le",      F("fl64"), {},                     64, false},
    {AV_CODEC_ID_PCM_F64BE,        "pcm_f64be",      F("fl64"), {F("fl64")},            64, false},
    {AV_CODEC_ID_PCM_MULAW,        "pcm_mulaw",      F("ulaw"), {F("ulaw")},            8, false},
    {AV_CODEC_ID_PCM_ALAW,         "pcm_alaw",       F("alaw"), {F("alaw")},            8, false},
    {AV_CODEC_ID_ADPCM_IMA_QT,     "adpcm_ima_qt",   F("ima4"), {F("ima4")},            0, false},
    {AV_CODEC_ID_ADPCM_IMA_WAV,    "adpcm_ima_wav",  kImaWav,   {},                     0, false},
    {AV_CODEC_ID_ADPCM_MS,         "adpcm_ms",       kMsAdpcm,  {},                     0, false},
    {AV_CODEC_ID_MACE3,            "mace3",          F("MAC3"), {F("MAC3")},            0, false},
    {AV_CODEC_ID_MACE6,            "mace6",          F("MAC6"), {F("MAC6")},            0, false},
    {AV_CODEC_ID_MP1,              "mp1",            F(".mp1"), {},                     0, false},
    {AV_CODEC_ID_MP2,              "mp2",            F(".mp2"), {},                     0, false},
    {AV_CODEC_ID_MP3,              "mp3",            F(".mp3"), {F(".mp3")},            0, false},
    {AV_CODEC_ID_AAC,              "aac",            F("mp4a"), {F("mp4a")},            0, true},
    {AV_CODEC_ID_ALAC,             "alac",           F("alac"), {F("alac")},            0, true},
    {AV_CODEC_ID_FLAC,             "flac",           F("fLaC"), {F("fLaC"), F("flac")}, 0, true},
    {AV_CODEC_ID_VORBIS,           "vorbis",         F("OggV"), {F("vorb"), F("XiVs"), F("OggV")}, 0, true},
    {AV_CODEC_ID_OPUS,             "opus",           F("opus"), {F("Opus"), F("opus")}, 0, true},
    {AV_CODEC_ID_AC3,              "ac3",            F("ac-3"), {},                     0, false},
    {AV_CODEC_ID_EAC3,             "eac3",           F("ec-3"), {},                     0, false},
    {AV_CODEC_ID_GSM,              "gsm",            F("agsm"), {},                     0, false},
    {AV_CODEC_ID_GSM_MS,           "gsm_ms",         F("agsm"), {},                     0, false},
    {AV_CODEC_ID_QDM2,             "qdm2",           F("QDM2"), {},                     0, false},
    {AV_CODEC_ID_QDMC,             "qdmc",           F("QDMC"), {},                     0, false},
    {AV_CODEC_ID_AMR_NB,           "amr_nb",         F("samr"), {},                     0, false},
};
// clang-format on

struct SizedRow {
    OSType code;
    // The codec for the code at 8, 16, 24 and 32 bits a sample.
    AVCodecID by8, by16, by24, by32;
};

// "twos" and "sowt" differ only in byte order, so they share the signed codec at 8 bits. "raw "
// stays unsigned at each size, where "NONE" turns signed above 8 bits.
constexpr SizedRow kSized[] = {
    // "NONE" is offset binary at 8 bits and big-endian signed above, as the classic
    // uncompressed format.
    {F("NONE"), AV_CODEC_ID_PCM_U8, AV_CODEC_ID_PCM_S16BE, AV_CODEC_ID_PCM_S24BE,
     AV_CODEC_ID_PCM_S32BE},
    {F("raw "), AV_CODEC_ID_PCM_U8, AV_CODEC_ID_PCM_U16BE, AV_CODEC_ID_PCM_U24BE,
     AV_CODEC_ID_PCM_U32BE},
    {F("twos"), AV_CODEC_ID_PCM_S8, AV_CODEC_ID_PCM_S16BE, AV_CODEC_ID_PCM_S24BE,
     AV_CODEC_ID_PCM_S32BE},
    {F("sowt"), AV_CODEC_ID_PCM_S8, AV_CODEC_ID_PCM_S16LE, AV_CODEC_ID_PCM_S24LE,
     AV_CODEC_ID_PCM_S32LE},
};

}  // namespace

// The span and the row pointers from the look-ups refer to a constant table that lasts as long as
// the program; callers free nothing.
std::span<const Codec> Codecs() {
    return kCodecs;
}

const Codec* CodecById(AVCodecID id) {
    for (const Codec& c : kCodecs) {
        if (c.id == id)
            return &c;
    }
    return nullptr;
}

// The match is exact, case included: "flac" finds a row, "FLAC" does not.
const Codec* CodecByName(std::string_view name) {
    for (const Codec& c : kCodecs) {
        if (name == c.name)
            return &c;
    }
    return nullptr;
}

const Codec* CodecByCode(OSType code) {
    // Unused readAs slots hold 0, so without this test a code of 0 would match the first row that
    // has one.
    if (code == 0)
        return nullptr;
    for (const Codec& c : kCodecs) {
        // Only readAs is compared, since the reported code can be shared: "in24" is reported for
        // both pcm_s24le and pcm_s24be, but reads as pcm_s24be.
        for (OSType read : c.readAs) {
            if (read == code)
                return &c;
        }
    }
    return nullptr;
}

bool IsUncompressed(AVCodecID id) {
    const Codec* c = CodecById(id);
    // Compressed codecs have 0 bits in the table; an id that is not in it counts as compressed
    // too.
    return c && c->pcmBits > 0;
}

bool IsLinearPcm(AVCodecID id) {
    // The two companded codecs have 8 pcmBits and pass the first test, so they are excluded by id.
    return IsUncompressed(id) && id != AV_CODEC_ID_PCM_MULAW && id != AV_CODEC_ID_PCM_ALAW;
}

// The result has two levels: "twos" at 12 bits gives an optional holding AV_CODEC_ID_NONE, while
// "ulaw" at any size gives an empty one. Testing only whether the optional has a value therefore
// does not show that a codec was found.
std::optional<AVCodecID> SizedPcmCodec(OSType code, int sampleSize) {
    for (const SizedRow& row : kSized) {
        if (row.code != code)
            continue;
        switch (sampleSize) {
            case 8:
                return row.by8;
            case 16:
                return row.by16;
            case 24:
                return row.by24;
            case 32:
                return row.by32;
            default:
                return AV_CODEC_ID_NONE;  // known code, impossible size
        }
    }
    return std::nullopt;
}

OSType ReportedCode(AVCodecID id, const char* name) {
    // A row whose code is 0 falls through to the name, just as an unlisted id does: pcm_u16le
    // passed with its own name gives "pcm_".
    if (const Codec* c = CodecById(id); c && c->code != 0)
        return c->code;
    char code[4] = {' ', ' ', ' ', ' '};
    // Stops at the terminator, so a shorter name keeps the spaces already in place ("abc" gives
    // "abc "), and a null name gives four spaces.
    for (size_t i = 0; i < 4 && name && name[i]; ++i)
        code[i] = name[i];
    return VL_FOURCC(code[0], code[1], code[2], code[3]);
}

}  // namespace vorlane::formats
