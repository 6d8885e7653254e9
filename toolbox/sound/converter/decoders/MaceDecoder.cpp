// MACE 3:1 ("MAC3") and 6:1 ("MAC6"), decoded here. A block holds each channel's bytes in turn:
// two per channel for 3:1, one for 6:1. Every byte carries three codes (three bits, two bits,
// three bits); a 3:1 code gives one sample, a 6:1 code two, so each block gives six frames. Each
// code picks a step from its table by the channel's running index, which the code then moves;
// the state runs on from block to block. The samples are 8-bit sound widened to 16 bits (the
// high byte repeated below itself), and the arithmetic keeps the reference decoder's 16-bit
// wrapping and its clipping of the low end to -32767, so that the samples are the same.
#include <array>
#include <cstdint>

#include "sound/converter/decoders/NativeBackends.h"
#include "sound/converter/decoders/NativeDecoder.h"

namespace vorlane::sound::converter {
namespace {

constexpr size_t kBlockFrames = 6;
constexpr int kMostChannels = 2;

// The steps of a three-bit code, four per index (codes 0 to 3; codes 4 to 7 mirror them
// negatively), and how each code moves the index.
constexpr std::array<std::array<int16_t, 4>, 128> kThreeBitSteps = {{
    {37, 116, 206, 330},         {39, 121, 216, 346},         {41, 127, 225, 361},
    {42, 132, 235, 377},         {44, 137, 245, 392},         {46, 144, 256, 410},
    {48, 150, 267, 428},         {51, 157, 280, 449},         {53, 165, 293, 470},
    {55, 172, 306, 490},         {58, 179, 319, 511},         {60, 187, 333, 534},
    {63, 195, 348, 557},         {66, 205, 364, 583},         {69, 214, 380, 609},
    {72, 223, 396, 635},         {75, 233, 414, 663},         {79, 244, 433, 694},
    {82, 254, 453, 725},         {86, 265, 472, 756},         {90, 278, 495, 792},
    {94, 290, 516, 826},         {98, 303, 538, 862},         {102, 316, 562, 901},
    {107, 331, 588, 942},        {112, 345, 614, 983},        {117, 361, 641, 1027},
    {122, 377, 670, 1074},       {127, 394, 701, 1123},       {133, 411, 732, 1172},
    {139, 430, 764, 1224},       {145, 449, 799, 1280},       {152, 469, 835, 1337},
    {159, 490, 872, 1397},       {166, 512, 911, 1459},       {173, 535, 951, 1523},
    {181, 558, 993, 1590},       {189, 584, 1038, 1663},      {197, 610, 1085, 1738},
    {206, 637, 1133, 1815},      {215, 665, 1183, 1895},      {225, 695, 1237, 1980},
    {235, 726, 1291, 2068},      {246, 759, 1349, 2161},      {257, 792, 1409, 2257},
    {268, 828, 1472, 2357},      {280, 865, 1538, 2463},      {293, 903, 1606, 2572},
    {306, 944, 1678, 2688},      {319, 986, 1753, 2807},      {334, 1030, 1832, 2933},
    {349, 1076, 1914, 3065},     {364, 1124, 1999, 3202},     {380, 1174, 2088, 3344},
    {398, 1227, 2182, 3494},     {415, 1281, 2278, 3649},     {434, 1339, 2380, 3811},
    {453, 1398, 2486, 3982},     {473, 1461, 2598, 4160},     {495, 1526, 2714, 4346},
    {517, 1594, 2835, 4540},     {540, 1665, 2961, 4741},     {564, 1740, 3093, 4953},
    {589, 1818, 3232, 5175},     {615, 1898, 3375, 5405},     {643, 1984, 3527, 5647},
    {671, 2072, 3683, 5898},     {701, 2164, 3848, 6161},     {733, 2261, 4020, 6438},
    {766, 2362, 4199, 6724},     {800, 2467, 4386, 7024},     {836, 2578, 4583, 7339},
    {873, 2692, 4786, 7664},     {912, 2813, 5001, 8008},     {952, 2938, 5223, 8364},
    {995, 3070, 5457, 8739},     {1039, 3207, 5701, 9129},    {1086, 3350, 5956, 9537},
    {1134, 3499, 6220, 9960},    {1185, 3655, 6497, 10404},   {1238, 3818, 6788, 10869},
    {1293, 3989, 7091, 11355},   {1351, 4166, 7407, 11861},   {1411, 4352, 7738, 12390},
    {1474, 4547, 8084, 12946},   {1540, 4750, 8444, 13522},   {1609, 4962, 8821, 14126},
    {1680, 5183, 9215, 14756},   {1756, 5415, 9626, 15415},   {1834, 5657, 10057, 16104},
    {1916, 5909, 10505, 16822},  {2001, 6173, 10975, 17574},  {2091, 6448, 11463, 18356},
    {2184, 6736, 11974, 19175},  {2282, 7037, 12510, 20032},  {2383, 7351, 13068, 20926},
    {2490, 7679, 13652, 21861},  {2601, 8021, 14260, 22834},  {2717, 8380, 14897, 23854},
    {2838, 8753, 15561, 24918},  {2965, 9144, 16256, 26031},  {3097, 9553, 16982, 27193},
    {3236, 9979, 17740, 28407},  {3380, 10424, 18532, 29675}, {3531, 10890, 19359, 31000},
    {3688, 11375, 20222, 32382}, {3853, 11883, 21125, 32767}, {4025, 12414, 22069, 32767},
    {4205, 12967, 23053, 32767}, {4392, 13546, 24082, 32767}, {4589, 14151, 25157, 32767},
    {4793, 14783, 26280, 32767}, {5007, 15442, 27452, 32767}, {5231, 16132, 28678, 32767},
    {5464, 16851, 29957, 32767}, {5708, 17603, 31294, 32767}, {5963, 18389, 32691, 32767},
    {6229, 19210, 32767, 32767}, {6507, 20067, 32767, 32767}, {6797, 20963, 32767, 32767},
    {7101, 21899, 32767, 32767}, {7418, 22876, 32767, 32767}, {7749, 23897, 32767, 32767},
    {8095, 24964, 32767, 32767}, {8456, 26078, 32767, 32767}, {8833, 27242, 32767, 32767},
    {9228, 28457, 32767, 32767}, {9639, 29727, 32767, 32767},
}};
constexpr std::array<int16_t, 8> kThreeBitIndexMoves = {-13, 8, 76, 222, 222, 76, 8, -13};

// The steps of a two-bit code, two per index (codes 2 and 3 mirror them negatively).
constexpr std::array<std::array<int16_t, 2>, 128> kTwoBitSteps = {{
    {64, 216},      {67, 226},      {70, 236},      {74, 246},      {77, 257},      {80, 268},
    {84, 280},      {88, 294},      {92, 307},      {96, 321},      {100, 334},     {104, 350},
    {109, 365},     {114, 382},     {119, 399},     {124, 416},     {130, 434},     {136, 454},
    {142, 475},     {148, 495},     {155, 519},     {162, 541},     {169, 564},     {176, 590},
    {185, 617},     {193, 644},     {201, 673},     {210, 703},     {220, 735},     {230, 767},
    {240, 801},     {251, 838},     {262, 876},     {274, 914},     {286, 955},     {299, 997},
    {312, 1041},    {326, 1089},    {341, 1138},    {356, 1188},    {372, 1241},    {388, 1297},
    {406, 1354},    {424, 1415},    {443, 1478},    {462, 1544},    {483, 1613},    {505, 1684},
    {527, 1760},    {551, 1838},    {576, 1921},    {601, 2007},    {628, 2097},    {656, 2190},
    {686, 2288},    {716, 2389},    {748, 2496},    {781, 2607},    {816, 2724},    {853, 2846},
    {891, 2973},    {930, 3104},    {972, 3243},    {1016, 3389},   {1061, 3539},   {1108, 3698},
    {1158, 3862},   {1209, 4035},   {1264, 4216},   {1320, 4403},   {1379, 4599},   {1441, 4806},
    {1505, 5019},   {1572, 5244},   {1642, 5477},   {1715, 5722},   {1792, 5978},   {1872, 6245},
    {1955, 6522},   {2043, 6813},   {2134, 7118},   {2229, 7436},   {2329, 7767},   {2432, 8114},
    {2541, 8477},   {2655, 8854},   {2773, 9250},   {2897, 9663},   {3026, 10094},  {3162, 10546},
    {3303, 11016},  {3450, 11508},  {3604, 12020},  {3765, 12556},  {3933, 13118},  {4108, 13703},
    {4292, 14315},  {4483, 14953},  {4683, 15621},  {4892, 16318},  {5111, 17046},  {5339, 17807},
    {5577, 18602},  {5826, 19433},  {6086, 20300},  {6358, 21205},  {6642, 22152},  {6938, 23141},
    {7248, 24173},  {7571, 25252},  {7909, 26380},  {8262, 27557},  {8631, 28786},  {9016, 30072},
    {9419, 31413},  {9839, 32767},  {10278, 32767}, {10737, 32767}, {11216, 32767}, {11717, 32767},
    {12240, 32767}, {12786, 32767}, {13356, 32767}, {13953, 32767}, {14576, 32767}, {15226, 32767},
    {15906, 32767}, {16615, 32767},
}};
constexpr std::array<int16_t, 4> kTwoBitIndexMoves = {-18, 140, 140, -18};

struct ChannelState {
    int16_t index = 0;
    int16_t factor = 0;  // 6:1: how much of the last sample the next one starts from
    int16_t level = 0;
    int16_t previous = 0;  // 6:1: the last two half-level samples
    int16_t beforePrevious = 0;
};

// Each row of a table with the mirrored codes added: code c at or past Width takes
// -1 - step[2 * Width - 1 - c]. Looked up whole, the sign costs no branch.
template <size_t Width>
constexpr auto Signed(const std::array<std::array<int16_t, Width>, 128>& half) {
    std::array<std::array<int16_t, 2 * Width>, 128> full{};
    for (size_t r = 0; r < 128; ++r) {
        for (size_t c = 0; c < 2 * Width; ++c)
            full[r][c] = c < Width ? half[r][c] : int16_t(-1 - half[r][2 * Width - 1 - c]);
    }
    return full;
}
constexpr auto kThreeBitCodes = Signed(kThreeBitSteps);
constexpr auto kTwoBitCodes = Signed(kTwoBitSteps);

// A code's step, and the index moved by it. The table row is the index's bits 4 to 10 (an
// index past them wraps round the table, as in the reference decoder); the index never goes
// below 0 and wraps as a 16-bit number would.
template <size_t Codes>
inline int StepFor(ChannelState& s, unsigned code,
                   const std::array<std::array<int16_t, Codes>, 128>& steps,
                   const std::array<int16_t, Codes>& moves) {
    const int step = steps[size_t(s.index >> 4 & 0x7F)][code];
    const int16_t index = int16_t(s.index + moves[code] - (s.index >> 5));
    s.index = index < 0 ? int16_t(0) : index;
    return step;
}

inline int Step(ChannelState& s, unsigned code, bool twoBits) {
    return twoBits ? StepFor(s, code, kTwoBitCodes, kTwoBitIndexMoves)
                   : StepFor(s, code, kThreeBitCodes, kThreeBitIndexMoves);
}

// The low end clips to -32767, not -32768, as the reference decoder does.
inline int16_t Clip(int v) {
    return v > 32767 ? 32767 : v < -32768 ? -32767 : int16_t(v);
}

// 8-bit sound widened to 16 bits: the high byte, repeated in the low one.
inline int16_t Widen(int v) {
    return int16_t(uint16_t((v & 0xFF00) | (v >> 8 & 0xFF)));
}

// 3:1: one sample per code; the codes of a byte from its low bits up.
inline void ExpandThree(ChannelState& s, uint8_t byte, int16_t* out) {
    const unsigned codes[3] = {byte & 7u, byte >> 3 & 3u, byte >> 5 & 7u};
    for (int i = 0; i < 3; ++i) {
        const int16_t current = Clip(Step(s, codes[i], i == 1) + s.level);
        s.level = int16_t(current - (current >> 3));
        out[i] = Widen(current);
    }
}

// 6:1: two samples per code, between the last two and the new one; the codes of a byte from
// its high bits down.
inline void ExpandSix(ChannelState& s, uint8_t byte, int16_t* out) {
    const unsigned codes[3] = {byte >> 5 & 7u, byte >> 3 & 3u, byte & 7u};
    for (int i = 0; i < 3; ++i) {
        int16_t current = int16_t(Step(s, codes[i], i == 1));
        if ((s.previous ^ current) >= 0)
            s.factor = int16_t(s.factor + 506 > 32767 ? 32767 : s.factor + 506);
        else
            s.factor = int16_t(s.factor - 314 < -32768 ? -32767 : s.factor - 314);
        current = Clip(current + s.level);
        s.level = int16_t((current * s.factor) >> 15);
        current = int16_t(current >> 1);
        const int slope = (s.beforePrevious - current) >> 2;
        out[2 * i] = Widen(s.previous + s.beforePrevious - slope);
        out[2 * i + 1] = Widen(s.previous + current + slope);
        s.beforePrevious = s.previous;
        s.previous = current;
    }
}

class MaceDecoder final : public NativeDecoder {
  public:
    bool Open(const DecoderSetup& setup) {
        if (setup.codec != AV_CODEC_ID_MACE3 && setup.codec != AV_CODEC_ID_MACE6)
            return false;
        if (setup.channels < 1 || setup.channels > kMostChannels)
            return false;
        threeToOne_ = setup.codec == AV_CODEC_ID_MACE3;
        if (setup.blockBytes && setup.blockBytes != ChannelBytes() * size_t(setup.channels))
            return false;
        SetLayout(IntegerFormatFor(setup.outputBits), setup.channels, setup.rate);
        return true;
    }

  private:
    bool Decode(const uint8_t* data, size_t size) override;
    size_t ChannelBytes() const { return threeToOne_ ? 2 : 1; }

    bool threeToOne_ = false;
    std::array<ChannelState, kMostChannels> state_{};
};

bool MaceDecoder::Decode(const uint8_t* data, size_t size) {
    const size_t ch = size_t(channels());
    const size_t block = ChannelBytes() * ch;
    // A packet that ends inside a block: its whole blocks decode and the rest is dropped, as
    // libavcodec does; one without a whole block is damaged.
    const size_t blocks = size / block;
    if (blocks == 0)
        return false;
    uint8_t* out = Reserve(blocks * kBlockFrames);
    for (size_t b = 0; b < blocks; ++b, out += kBlockFrames * frameBytes()) {
        for (size_t c = 0; c < ch; ++c) {
            const uint8_t* p = data + b * block + c * ChannelBytes();
            int16_t decoded[kBlockFrames];
            if (threeToOne_) {
                ExpandThree(state_[c], p[0], decoded);
                ExpandThree(state_[c], p[1], decoded + 3);
            } else {
                ExpandSix(state_[c], p[0], decoded);
            }
            PutChannel(decoded, kBlockFrames, c, ch, format(), out);
        }
    }
    Commit(blocks * kBlockFrames);
    return true;
}

}  // namespace

bool MaceAvailable() {
    return true;
}

std::unique_ptr<Decoder> OpenMaceDecoder(const DecoderSetup& setup) {
    auto decoder = std::make_unique<MaceDecoder>();
    if (!decoder->Open(setup))
        return nullptr;
    return decoder;
}

}  // namespace vorlane::sound::converter
