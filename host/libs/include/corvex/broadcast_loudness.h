// Loudness figures stored in a WAVE file's broadcast extension ("bext",
// version 2), written by the same edit rule as every other item.
#pragma once

#include <cstddef>
#include <cstdint>

#include "corvex/time_code.h"
#include "win32/kernel.h"

extern "C" {

// The five loudness fields of a version 2 bext, in hundredths of LUFS (the
// integrated value and both maxima), LU (the range) or dBTP (the true peak).
struct BroadcastLoudness {
    int16_t loudnessValue;
    int16_t loudnessRange;
    int16_t maxTruePeakLevel;
    int16_t maxMomentaryLoudness;
    int16_t maxShortTermLoudness;
};
static_assert(offsetof(BroadcastLoudness, loudnessRange) == 2);
static_assert(offsetof(BroadcastLoudness, maxTruePeakLevel) == 4);
static_assert(offsetof(BroadcastLoudness, maxMomentaryLoudness) == 6);
static_assert(offsetof(BroadcastLoudness, maxShortTermLoudness) == 8);
static_assert(sizeof(BroadcastLoudness) == 10);

// A field whose figure is unknown (silence has no loudness).
inline constexpr int16_t kVfwLoudnessUnknown = 0x7FFF;

// Where the audio of a file stands: the body of its first data chunk.
struct AudioPlacement {
    uint64_t dataAt;
    uint64_t dataSize;
};
static_assert(offsetof(AudioPlacement, dataSize) == 8);
static_assert(sizeof(AudioPlacement) == 16);

// Reads the placement; kVfwNotWave for a file without a data chunk.
int32_t vfwGetAudioPlacement(HANDLE file, AudioPlacement* placement);

// Stores the figures of audio measured at *measured: under the writers'
// hold, the bext is read, its loudness fields set and its version raised to
// 2 where older (every other field, the UMID and the coding history stay; a
// file without one gets one), and written back, in place where the chunk
// holds its fixed fields. Time code strings set through vfwAddTimeData read
// the same afterwards. kVfwAudioMoved, and nothing written, when the data
// chunk no longer stands where and as long as it stood when measured (a
// repair ran meanwhile); kVfwTooLarge for a bext too large to be read.
// Otherwise the rules and results of vfwSetMetaData.
int32_t vfwStoreLoudness(HANDLE file, const BroadcastLoudness* loudness, const AudioPlacement* measured);

}  // extern "C"
