// Request numbers the host passes as the first argument of xImportEntry.
#pragma once

#include <cstdint>

namespace wave_import {

enum Selector : uint32_t {
    selInit = 0,
    selShutdown = 1,
    selCloseFile = 8,
    selDisposeFile = 9,
    selGetNoticeText = 12,
    selGetIndexFormat = 14,
    selGetMetaData = 23,
    selSetMetaData = 24,
    selImportAudio = 25,
    selAcknowledge = 28,  // unnamed by the host; answered with resAcknowledged
    selRewindAudio = 29,
    selImportAudioNext = 30,
    selDecline = 36,      // unnamed by the host; answered with resDeclined
    selGetInfo = 37,
    selOpenFile = 39,
    selCanTrim = 43,
    selTrimFile = 44,
    selGetTimeCode = 52,
    selSetTimeCode = 53,
};

// Every selector above this one is unsupported (compared unsigned).
inline constexpr uint32_t kHighestSelector = 53;

}  // namespace wave_import
