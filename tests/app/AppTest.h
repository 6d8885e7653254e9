// The fixture of the program's tests: a fresh platform double for every test, and the checks
// that hold after any of them.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Double.h"
#include "Vorlane.h"

// The platform's records are packed, so some fields are not aligned for their type: tests read
// them by value instead of binding references to them.
template <class T>
T Read(T value) {
    return value;
}

class AppTest : public ::testing::Test {
  public:
    // A sample description of uncompressed or compressed sound.
    static SoundDescription Description(OSType format, SInt16 channels, SInt16 bits, UInt32 rateHz,
                                        SInt16 compressionID = 0) {
        SoundDescription desc{};
        desc.dataFormat = format;
        desc.numChannels = channels;
        desc.sampleSize = bits;
        desc.sampleRate = rateHz << 16;
        desc.compressionID = compressionID;
        return desc;
    }

  protected:
    vldouble::Double& d = vldouble::D();

    void SetUp() override {
        d.Reset();
        d.NameFunction(reinterpret_cast<const void*>(&MySoundCallBackFunction),
                       "MySoundCallBackFunction");
        d.NameFunction(reinterpret_cast<const void*>(&SoundConverterFillBufferDataProc),
                       "SoundConverterFillBufferDataProc");
    }

    // Nothing the double saw may break its rules: no block released twice, no buffer written
    // while the channel held it, no call on something already released.
    void TearDown() override { EXPECT_THAT(d.violations, ::testing::IsEmpty()); }

    static FSSpec Spec(const char* name) {
        FSSpec spec{};
        spec.vRefNum = -100;
        spec.parID = 2;
        spec.name[0] = static_cast<unsigned char>(std::strlen(name));
        std::memcpy(spec.name + 1, name, spec.name[0]);
        return spec;
    }
};
