// Result codes returned by xImportEntry. 0 is success.
#pragma once

#include <cstdint>

namespace wave_import {

// Every result, once: its name, its number and what a person reads when the
// host reports it. The enum and the table are both made from this list, so
// that no code lacks its row, name or words.
#define WAVE_IMPORT_RESULTS(X)                                                                 \
    X(resOk, 0, "success")                                                                     \
    X(resBadRequest, 1, "bad request: no file state, or a position past the end of the audio") \
    X(resUnsupportedSelector, 3, "unsupported selector")                                       \
    X(resOutOfMemory, 4, "out of memory")                                                      \
    X(resNoMetadata, 5, "no metadata request")                                                 \
    X(resDecodeFailed, 11, "the codec manager cannot decode this data")                        \
    X(resMoreChannels, 18, "one mono stream presented; more channels follow")                  \
    X(resLastChannel, 19, "one mono stream presented; it is the last channel")                 \
    X(resCannotTrim, 20, "this file cannot be trimmed")                                        \
    X(resIoFailed, 22, "a file create, seek, read or write failed")                            \
    X(resChunkMissing, 29, "the file has no fmt or no data chunk")                             \
    X(resUnsupportedFormat, 30, "unsupported audio format")                                    \
    X(resOpenFailed, 31, "the file cannot be opened")                                          \
    X(resFileUnreadable, 33, "the file cannot be read")                                        \
    X(resZeroSampleRate, 34, "the format gives a sample rate of zero")                         \
    X(resNoFramesRead, 38, "no frames could be read")                                          \
    X(resNotOpen, 99, "the file is not open")                                                  \
    X(resAcknowledged, 100, "acknowledged")                                                    \
    X(resDeclined, 101, "declined")                                                            \
    X(resNoMoreFileTypes, 301, "no more file types")                                           \
    X(resStartupDone, 400, "start-up done")

enum Result : int32_t {
#define WAVE_IMPORT_RESULT_VALUE(name, code, message) name = code,
    WAVE_IMPORT_RESULTS(WAVE_IMPORT_RESULT_VALUE)
#undef WAVE_IMPORT_RESULT_VALUE
};

struct ResultInfo {
    int32_t code;
    const char* name;
    const char* message;  // what a person reads when the host reports it
};

inline constexpr ResultInfo kResultTable[] = {
#define WAVE_IMPORT_RESULT_ROW(name, code, message) {name, #name, message},
    WAVE_IMPORT_RESULTS(WAVE_IMPORT_RESULT_ROW)
#undef WAVE_IMPORT_RESULT_ROW
};

// Two results with one number would make the host's report of either
// wrong, and a row without words would leave a person nothing to read.
constexpr bool ResultTableIsWhole() {
    for (const ResultInfo& a : kResultTable) {
        if (a.message == nullptr || a.message[0] == '\0') return false;
        for (const ResultInfo& b : kResultTable) {
            if (&a != &b && a.code == b.code) return false;
        }
    }
    return true;
}
static_assert(ResultTableIsWhole(), "two results share a number, or one has no words");

// nullptr for a code outside the table (a codec-manager or host-suite result
// that passed through).
inline const ResultInfo* FindResult(int32_t code) {
    for (const ResultInfo& info : kResultTable) {
        // The pointer refers to the static table, so it stays valid for the whole run and the
        // caller must not free it.
        if (info.code == code) return &info;
    }
    return nullptr;
}

}  // namespace wave_import
