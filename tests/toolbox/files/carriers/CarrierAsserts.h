// Checks shared by the carrier tests.
#pragma once

#include <gtest/gtest.h>

#include "CarrierWriters.h"
#include "resources/ResourceFork.h"

namespace vorlane::testing {

inline const ResType kSnd = FourCC("snd ");

// A small fork with two "snd " resources and a name, as the carriers must hand it back.
inline ByteVector SoundFork() {
    return BuildFork({{kSnd, 1, std::string("one"), Bytes("first")},
                      {kSnd, 2, std::nullopt, Bytes("second")}})
        .bytes;
}

inline void ExpectFinderInfo(const files::MacFileParts& parts, const char* type,
                             const char* creator) {
    ASSERT_TRUE(parts.finderInfo) << parts.carrier;
    EXPECT_EQ(parts.finderInfo->fdType, VL_FOURCC(type[0], type[1], type[2], type[3]));
    EXPECT_EQ(parts.finderInfo->fdCreator,
              VL_FOURCC(creator[0], creator[1], creator[2], creator[3]));
}

// The fork is present, well formed and holds count "snd " resources.
inline void ExpectSoundFork(const files::MacFileParts& parts, SInt16 count) {
    ASSERT_TRUE(parts.resourceFork) << parts.carrier;
    OSErr err = 1;
    auto fork = resources::ResourceFork::Parse(*parts.resourceFork, &err);
    ASSERT_EQ(err, noErr);
    EXPECT_EQ(fork->Count(kSnd), count);
}

// Where parts say the resource fork lies in a file, it lies there byte for byte. Forks that are
// not a file's bytes as they stand (decoded from BinHex, held in attributes) lie nowhere.
inline void ExpectForkLocation(const files::MacFileParts& parts, bool inFile) {
    ASSERT_TRUE(parts.resourceFork) << parts.carrier;
    ASSERT_EQ(parts.resourceForkAt.has_value(), inFile) << parts.carrier;
    if (!inFile)
        return;
    const files::ForkSource& at = *parts.resourceForkAt;
    const ByteVector all = ReadFile(at.path);
    ASSERT_LE(at.offset + at.length, all.size());
    EXPECT_EQ(ByteVector(all.begin() + ptrdiff_t(at.offset),
                         all.begin() + ptrdiff_t(at.offset + at.length)),
              *parts.resourceFork);
}

inline void ExpectPlain(const files::MacFileParts& parts, const std::filesystem::path& file) {
    EXPECT_EQ(parts.carrier, "plain");
    EXPECT_FALSE(parts.finderInfo);
    EXPECT_FALSE(parts.resourceFork);
    EXPECT_EQ(parts.dataFork.path, file.string());
    EXPECT_EQ(parts.dataFork.offset, 0u);
    EXPECT_EQ(parts.dataFork.length, std::filesystem::file_size(file));
}

}  // namespace vorlane::testing
