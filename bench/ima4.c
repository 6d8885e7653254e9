/* The bench's floor for IMA 4:1: a plain scalar decoder of the packets of a QuickTime file's
 * top-level "mdat" atom (the bench's files hold one sound track and nothing else there), or of
 * an AIFF-C file's SSND chunk, to 16-bit samples in a buffer that is checksummed, not written.
 *   bench-ima4 FILE CHANNELS */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Loads the whole file into memory, locates one run of packet bytes in it and walks that run block
   by block, a block being one 34-byte packet for each channel in turn. Each packet yields 64
   samples, interleaved into a buffer that holds a single block, so the checksum takes them in
   before the next block overwrites them. Predictor and step index carry over between packets,
   separately for each channel. */
static const int16_t steps[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
/* Indexed by the 4-bit code. Bit 8 is only the sign, so both halves are equal. */
static const int8_t moves[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

static uint32_t be32(const unsigned char* p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    const int ch = atoi(argv[2]);
    FILE* f = fopen(argv[1], "rb");
    if (!f || ch < 1 || ch > 8)
        return 2;
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    fseek(f, 0, SEEK_SET);
    unsigned char* file = malloc((size_t)size);
    if (!file || fread(file, 1, (size_t)size, f) != (size_t)size)
        return 1;
    long at = 0, start = -1, length = 0;
    if (size >= 12 && memcmp(file, "FORM", 4) == 0) {
        /* Sixteen bytes must remain so that the offset field at at + 8 can be read. */
        for (at = 12; at + 16 <= size;) {
            long n = (long)be32(file + at + 4);
            if (n < 0 || at + 8 + n > size)
                break;
            if (memcmp(file + at, "SSND", 4) == 0 && n >= 8) {
                long offset = (long)be32(file + at + 8);
                /* Skips the 8-byte chunk header and two 4-byte fields; n counts those fields,
                   hence the 8 taken off length. */
                start = at + 16 + offset;
                length = n - 8 - offset;
                break;
            }
            /* Chunks are padded to even length: n = 5 advances 14 bytes. */
            at += 8 + n + (n & 1);
        }
        at = size; /* no atoms to walk */
    }
    while (at + 8 <= size) {
        /* Stopping on sizes below 8 keeps the walk moving forward. */
        long n = (long)be32(file + at);
        if (n < 8 || at + n > size)
            break;
        if (memcmp(file + at + 4, "mdat", 4) == 0) {
            start = at + 8;
            length = n - 8;
            break;
        }
        at += n;
    }
    if (start < 0)
        return 1;
    const long block = 34L * ch;
    int16_t* out = malloc(sizeof(int16_t) * 64 * (size_t)ch);
    int predictor[8] = {0}, index[8] = {0};
    uint32_t sum = 0;
    /* A trailing partial block is ignored. */
    for (long b = start; b + block <= start + length; b += block) {
        for (int c = 0; c < ch; ++c) {
            const unsigned char* p = file + b + 34L * c;
            int header = (int16_t)(p[0] << 8 | p[1]);
            /* 0x1234 splits into index 52 and predictor 0x1200. */
            int i0 = header & 0x7F, p0 = header & ~0x7F;
            if (i0 > 88)
                i0 = 88;
            /* The header's predictor lacks its low 7 bits, so a running value that agrees is kept
               as the more exact: 4660 stays against 4608. */
            if (index[c] != i0 || abs(p0 - predictor[c]) > 0x7F) {
                index[c] = i0;
                predictor[c] = p0;
            }
            int pred = predictor[c], idx = index[c];
            for (int i = 0; i < 64; ++i) {
                /* The low nibble comes first. */
                int code = i & 1 ? p[2 + i / 2] >> 4 : p[2 + i / 2] & 15;
                int step = steps[idx];
                /* With step 16, code 5 gives 2 + 16 + 4 = 22, and idx goes from 8 to 12. */
                int diff = step >> 3;
                if (code & 4)
                    diff += step;
                if (code & 2)
                    diff += step >> 1;
                if (code & 1)
                    diff += step >> 2;
                pred = code & 8 ? pred - diff : pred + diff;
                pred = pred < -32768 ? -32768 : pred > 32767 ? 32767 : pred;
                idx += moves[code];
                idx = idx < 0 ? 0 : idx > 88 ? 88 : idx;
                out[i * ch + c] = (int16_t)pred;
            }
            predictor[c] = pred;
            index[c] = idx;
        }
        for (int i = 0; i < 64 * ch; ++i)
            sum = sum * 31 + (uint16_t)out[i];
    }
    printf("%08x\n", sum);
    return 0;
}
