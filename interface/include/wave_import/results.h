// Result codes returned by xImportEntry. 0 is success.
#pragma once

#include <cstdint>

namespace wave_import {

// Pairs each status number an import request can answer with a name and a readable message, which
// FindResult looks up by number. Non-zero does not imply failure: resMoreChannels, resLastChannel,
// resAcknowledged and resStartupDone are ordinary answers. The host receives the bare numbers, so
// existing values must stay fixed, and a new one also needs a row in kResultTable or its lookup
// gives null.
enum Result : int32_t {
    resOk = 0,
    resBadRequest = 1,
    resUnsupportedSelector = 3,
    resOutOfMemory = 4,
    resNoMetadata = 5,
    resDecodeFailed = 11,
    // Asked for its streams in turn, a split file of three channels answers 18, 18, then 19.
    resMoreChannels = 18,
    resLastChannel = 19,
    resCannotTrim = 20,
    resIoFailed = 22,
    resChunkMissing = 29,
    resUnsupportedFormat = 30,
    resOpenFailed = 31,
    resFileUnreadable = 33,
    resZeroSampleRate = 34,
    // FillBlock answers this when the read callback succeeds but delivers zero frames; a failing
    // callback's own result is passed on instead.
    resNoFramesRead = 38,
    resNotOpen = 99,
    resAcknowledged = 100,
    resDeclined = 101,
    resNoMoreFileTypes = 301,
    resStartupDone = 400,
};

struct ResultInfo {
    int32_t code;
    const char* name;
    const char* message;  // what a person reads when the host reports it
};

// The codes have gaps, so a row's index is not its code: 11 sits at index 5. Row order is free
// because lookup compares codes.
inline constexpr ResultInfo kResultTable[] = {
    {resOk, "resOk", "success"},
    {resBadRequest, "resBadRequest", "bad request: no file state, or a position past the end of the audio"},
    {resUnsupportedSelector, "resUnsupportedSelector", "unsupported selector"},
    {resOutOfMemory, "resOutOfMemory", "out of memory"},
    {resNoMetadata, "resNoMetadata", "no metadata request"},
    {resDecodeFailed, "resDecodeFailed", "the codec manager cannot decode this data"},
    {resMoreChannels, "resMoreChannels", "one mono stream presented; more channels follow"},
    {resLastChannel, "resLastChannel", "one mono stream presented; it is the last channel"},
    {resCannotTrim, "resCannotTrim", "this file cannot be trimmed"},
    {resIoFailed, "resIoFailed", "a file create, seek, read or write failed"},
    {resChunkMissing, "resChunkMissing", "the file has no fmt or no data chunk"},
    {resUnsupportedFormat, "resUnsupportedFormat", "unsupported audio format"},
    {resOpenFailed, "resOpenFailed", "the file cannot be opened"},
    {resFileUnreadable, "resFileUnreadable", "the file cannot be read"},
    {resZeroSampleRate, "resZeroSampleRate", "the format gives a sample rate of zero"},
    {resNoFramesRead, "resNoFramesRead", "no frames could be read"},
    {resNotOpen, "resNotOpen", "the file is not open"},
    {resAcknowledged, "resAcknowledged", "acknowledged"},
    {resDeclined, "resDeclined", "declined"},
    {resNoMoreFileTypes, "resNoMoreFileTypes", "no more file types"},
    {resStartupDone, "resStartupDone", "start-up done"},
};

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
