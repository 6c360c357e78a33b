// Records exchanged through xImportEntry. Every field stands at the byte
// offset the host gives; fields the host does not name are padding it owns.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wave_import/abi.h"

namespace wave_import {

// One 32-bit cell per file; receives the reader at open.
using ReaderSlot = uint32_t;
inline constexpr ReaderSlot kNoReader = 0xFFFFFFFFu;

// selInit, param1.
struct StartupRecord {
    uint8_t hostOwned[68];
    int32_t flagA;  // set to 1; meaning is the host's
    int32_t flagB;  // set to 1; meaning is the host's
};
static_assert(offsetof(StartupRecord, flagA) == 68);
static_assert(offsetof(StartupRecord, flagB) == 72);
static_assert(sizeof(StartupRecord) == 76);

// selGetIndexFormat, param2.
inline constexpr uint32_t kLongNameCapacity = 256;
inline constexpr uint32_t kShortNameCapacity = 32;
// The host guarantees this much room for the extension list.
inline constexpr uint32_t kExtensionListCapacity = 256;

struct FileTypeRecord {
    uint32_t typeCode;
    uint32_t flags;
    uint8_t hostOwned[4];
    char longName[kLongNameCapacity];
    char shortName[kShortNameCapacity];
    uint8_t extensions[kExtensionListCapacity];
};
static_assert(offsetof(FileTypeRecord, typeCode) == 0);
static_assert(offsetof(FileTypeRecord, flags) == 4);
static_assert(offsetof(FileTypeRecord, longName) == 12);
static_assert(offsetof(FileTypeRecord, shortName) == 268);
static_assert(offsetof(FileTypeRecord, extensions) == 300);
static_assert(sizeof(FileTypeRecord) == 556);

// selGetInfo, param1. The reader is the value the open selector stored.
struct InfoRequestRecord {
    uint8_t hostOwned[12];
    void* reader;
};
static_assert(offsetof(InfoRequestRecord, reader) == 12);
static_assert(sizeof(InfoRequestRecord) == 16);

// selGetInfo, param2. Packed: several fields stand at unaligned offsets.
#pragma pack(push, 1)
struct FileInfoRecord {
    uint8_t flag0;
    uint8_t flag1;
    uint8_t hostOwned0[172];
    uint32_t channelCount;
    float sampleRate;
    uint32_t sampleType;
    int64_t frameCount;
    uint32_t accessFlags;
    void* privateData;
    uint8_t hostOwned1[5];
    int32_t streamIndex;  // read only: the source channel asked for in split mode
    uint8_t hostOwned2[1];
};
#pragma pack(pop)
static_assert(offsetof(FileInfoRecord, flag0) == 0);
static_assert(offsetof(FileInfoRecord, flag1) == 1);
static_assert(offsetof(FileInfoRecord, channelCount) == 174);
static_assert(offsetof(FileInfoRecord, sampleRate) == 178);
static_assert(offsetof(FileInfoRecord, sampleType) == 182);
static_assert(offsetof(FileInfoRecord, frameCount) == 186);
static_assert(offsetof(FileInfoRecord, accessFlags) == 194);
static_assert(offsetof(FileInfoRecord, privateData) == 198);
static_assert(offsetof(FileInfoRecord, streamIndex) == 207);
static_assert(sizeof(FileInfoRecord) == 212);

// Sample type codes reported in FileInfoRecord.sampleType.
inline constexpr uint32_t kReportedSampleTypeOther = 14;

// selImportAudio, selImportAudioNext and selRewindAudio, param2.
struct ImportAudioRecord {
    int64_t position;
    uint32_t frameCount;
    float** buffers;  // one buffer of frameCount floats per output channel
    void* privateData;
};
static_assert(offsetof(ImportAudioRecord, position) == 0);
static_assert(offsetof(ImportAudioRecord, frameCount) == 8);
static_assert(offsetof(ImportAudioRecord, buffers) == 12);
static_assert(offsetof(ImportAudioRecord, privateData) == 16);
static_assert(sizeof(ImportAudioRecord) == 20);

// selOpenFile, param2; also the source record of selTrimFile (path at 8).
struct FileOpenRecord {
    uint8_t hostOwned0[8];
    const char16_t* filePath;  // NUL-terminated UTF-16
    uint8_t hostOwned1[16];
    int32_t readWrite;         // 1: read and write; else read only
    uint32_t hostFileId;       // first key of the block cache
};
static_assert(offsetof(FileOpenRecord, filePath) == 8);
static_assert(offsetof(FileOpenRecord, readWrite) == 28);
static_assert(offsetof(FileOpenRecord, hostFileId) == 32);
static_assert(sizeof(FileOpenRecord) == 36);

// selCanTrim, param1.
struct CanTrimRecord {
    void* privateData;
};
static_assert(offsetof(CanTrimRecord, privateData) == 0);
static_assert(sizeof(CanTrimRecord) == 4);

// Called after every copied chunk of a trim; 0 asks the module to stop.
using TrimProgressCallback = int32_t(XIMPORT_CDECL*)(uint32_t framesDone, uint32_t totalFrames,
                                                     void* progressData);

// selTrimFile, param2.
struct TrimRecord {
    void* privateData;
    uint8_t hostOwned0[4];
    uint32_t startFrame;
    uint32_t frameCount;
    uint8_t hostOwned1[8];
    const char16_t* destinationPath;  // NUL-terminated UTF-16
    uint8_t hostOwned2[8];
    TrimProgressCallback progressCallback;
    void* progressData;  // null disables the callback
};
static_assert(offsetof(TrimRecord, privateData) == 0);
static_assert(offsetof(TrimRecord, startFrame) == 8);
static_assert(offsetof(TrimRecord, frameCount) == 12);
static_assert(offsetof(TrimRecord, destinationPath) == 24);
static_assert(offsetof(TrimRecord, progressCallback) == 36);
static_assert(offsetof(TrimRecord, progressData) == 40);
static_assert(sizeof(TrimRecord) == 44);

// selGetTimeCode and selSetTimeCode, param2. Each string field holds its
// longest text plus the NUL.
struct TimeCodeRecord {
    uint32_t valid;  // 0 makes the set selector refuse the request
    uint8_t hostOwned0[4];
    char string1[18];
    uint8_t hostOwned1[8];
    char string2[18];
    uint8_t hostOwned2[8];
    char string3[40];
    char string4[40];
    char string5[256];
};
static_assert(offsetof(TimeCodeRecord, valid) == 0);
static_assert(offsetof(TimeCodeRecord, string1) == 8);
static_assert(offsetof(TimeCodeRecord, string2) == 34);
static_assert(offsetof(TimeCodeRecord, string3) == 60);
static_assert(offsetof(TimeCodeRecord, string4) == 100);
static_assert(offsetof(TimeCodeRecord, string5) == 140);
static_assert(sizeof(TimeCodeRecord) == 396);

// Longest texts of the five time code strings, without the NUL.
inline constexpr uint32_t kTimeCodeLimits[5] = {17, 17, 39, 39, 255};

// selGetMetaData and selSetMetaData, param2.
struct MetadataRecord {
    uint32_t valid;  // 0 makes both selectors refuse the request
    uint8_t hostOwned[4];
    uint32_t type;   // four-character code, as stored by the host
    uint32_t size;   // input of set, output of get
    void* buffer;
};
static_assert(offsetof(MetadataRecord, valid) == 0);
static_assert(offsetof(MetadataRecord, type) == 8);
static_assert(offsetof(MetadataRecord, size) == 12);
static_assert(offsetof(MetadataRecord, buffer) == 16);
static_assert(sizeof(MetadataRecord) == 20);

// selGetNoticeText, param2.
// The host guarantees this many bytes behind NoticeRecord.text.
inline constexpr uint32_t kNoticeTextCapacity = 256;

struct NoticeRecord {
    void* privateData;
    uint8_t hostOwned[8];
    char* text;
};
static_assert(offsetof(NoticeRecord, privateData) == 0);
static_assert(offsetof(NoticeRecord, text) == 12);
static_assert(sizeof(NoticeRecord) == 16);

}  // namespace wave_import
