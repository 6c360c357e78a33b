// Records exchanged through xImportEntry, and the values the module writes
// into them or reads from them. Every field stands at the byte offset the
// host gives; fields the host does not name are padding it owns.
//
// Every record is the host's: the module reads and writes it only during
// the request it is passed to, and keeps no pointer into it. Two things of
// the module's own reach the host as opaque values, each owned by the module
// and held by the host for one file: the reader (in the ReaderSlot) and the
// file state (FileInfoRecord.privateData).
#pragma once

#include <cstddef>
#include <cstdint>

#include "wave_import/abi.h"

namespace wave_import {

// One 32-bit cell per file, kept by the host. selOpenFile stores the file's
// reader in it, which lives until selCloseFile destroys it and stores
// kNoReader. The host passes the cell's value back as "the reader value"
// (param1) of the requests about the file.
using ReaderSlot = uint32_t;
inline constexpr ReaderSlot kNoReader = 0xFFFFFFFFu;

// selInit, param1.
struct StartupRecord {
    uint8_t hostOwned[68];
    int32_t flagA;
    int32_t flagB;
};
static_assert(offsetof(StartupRecord, flagA) == 68);
static_assert(offsetof(StartupRecord, flagB) == 72);
static_assert(sizeof(StartupRecord) == 76);

// Written into both flag words, whatever they held; their meaning is the
// host's.
inline constexpr int32_t kStartupFlagSet = 1;
static_assert(kStartupFlagSet == 1);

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

// The one type the module registers: 'WAVE' as a four-character code, W in
// the most significant byte.
inline constexpr uint32_t kWaveFileTypeCode = 0x57415645;
static_assert(kWaveFileTypeCode ==
              ((uint32_t('W') << 24) | (uint32_t('A') << 16) | (uint32_t('V') << 8) | 'E'));
// Its capability bits; their meaning is the host's.
inline constexpr uint32_t kWaveFileTypeFlags = 0xE604;
static_assert(kWaveFileTypeFlags == (0x0004 | 0x0200 | 0x0400 | 0x2000 | 0x4000 | 0x8000));

// selGetInfo, param1. The reader is the reader value of the file.
struct InfoRequestRecord {
    uint8_t hostOwned[12];
    void* reader;
};
static_assert(offsetof(InfoRequestRecord, reader) == 12);
static_assert(sizeof(InfoRequestRecord) == 16);

// selGetInfo, param2. Packed: several fields stand at unaligned offsets.
#pragma pack(push, 1)
struct FileInfoRecord {
    uint8_t flag0;  // kInfoFlag0Set, with privateData
    uint8_t flag1;  // kInfoFlag1Set, with privateData
    uint8_t hostOwned0[172];
    uint32_t channelCount;
    float sampleRate;
    uint32_t sampleType;  // a kReportedSampleType code
    int64_t frameCount;
    uint32_t accessFlags;  // kAccessFlagsUncompressed or kAccessFlagsCompressed
    // A new file state, written with resOk, resMoreChannels and
    // resLastChannel, and with resOutOfMemory when only a compressed file's
    // block table could not be made. The host holds it, passes it back with
    // every request about the file, and hands it to selDisposeFile, which
    // destroys it; so it disposes any privateData that is not null. Every
    // selGetInfo makes a state of its own.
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

// The two flag bytes; their meaning is the host's.
inline constexpr uint8_t kInfoFlag0Set = 0;
inline constexpr uint8_t kInfoFlag1Set = 1;
static_assert(kInfoFlag0Set == 0 && kInfoFlag1Set == 1);

// FileInfoRecord.sampleType: how the samples are stored. Every type reaches
// the host as 32-bit floats; compressed data is decoded to 16-bit first.
inline constexpr uint32_t kReportedSampleTypeUInt8 = 2;
inline constexpr uint32_t kReportedSampleTypeInt16 = 3;
inline constexpr uint32_t kReportedSampleTypeInt24 = 4;
inline constexpr uint32_t kReportedSampleTypeInt32 = 5;
inline constexpr uint32_t kReportedSampleTypeFloat32 = 6;
inline constexpr uint32_t kReportedSampleTypeCompressed = 12;
// Any stored form the host has no code for (64-bit floats and integers).
inline constexpr uint32_t kReportedSampleTypeOther = 14;
static_assert(kReportedSampleTypeUInt8 == 2 && kReportedSampleTypeInt16 == 3 &&
              kReportedSampleTypeInt24 == 4 && kReportedSampleTypeInt32 == 5 &&
              kReportedSampleTypeFloat32 == 6 && kReportedSampleTypeCompressed == 12 &&
              kReportedSampleTypeOther == 14);

// FileInfoRecord.accessFlags. Sequential only: selImportAudio continues from
// where the last import ended for every position but 0, which starts again
// from the first frame, and the file cannot be trimmed.
inline constexpr uint32_t kAccessSequentialOnly = 0x1;
inline constexpr uint32_t kAccessFlagsUncompressed = 4;
inline constexpr uint32_t kAccessFlagsCompressed = 5;
static_assert(kAccessFlagsUncompressed == 4 && (kAccessFlagsUncompressed & kAccessSequentialOnly) == 0);
static_assert(kAccessFlagsCompressed == (kAccessFlagsUncompressed | kAccessSequentialOnly));

// selImportAudio, selImportAudioNext and selRewindAudio, param2. Packed to 4:
// the 32-bit Windows ABI aligns int64_t to 8, which would pad the record to
// 24 bytes; the host's layout is 20 on every target.
#pragma pack(push, 4)
struct ImportAudioRecord {
    int64_t position;
    uint32_t frameCount;
    // FileInfoRecord.channelCount buffers of frameCount floats, the host's;
    // written during the request only.
    float** buffers;
    void* privateData;  // the file state
};
#pragma pack(pop)
static_assert(offsetof(ImportAudioRecord, position) == 0);
static_assert(offsetof(ImportAudioRecord, frameCount) == 8);
static_assert(offsetof(ImportAudioRecord, buffers) == 12);
static_assert(offsetof(ImportAudioRecord, privateData) == 16);
static_assert(sizeof(ImportAudioRecord) == 20);

// selOpenFile, param2; also the source record of selTrimFile (path at 8).
struct FileOpenRecord {
    uint8_t hostOwned0[8];
    // NUL-terminated UTF-16; the open copies it, a trim reads it during the
    // request.
    const char16_t* filePath;
    uint8_t hostOwned1[16];
    int32_t readWrite;    // kOpenReadWrite, or read only
    uint32_t hostFileId;  // first key of the block cache; unique per open file
};
static_assert(offsetof(FileOpenRecord, filePath) == 8);
static_assert(offsetof(FileOpenRecord, readWrite) == 28);
static_assert(offsetof(FileOpenRecord, hostFileId) == 32);
static_assert(sizeof(FileOpenRecord) == 36);

// FileOpenRecord.readWrite. A read-write open lets others write the file
// too; any other value opens it read only and keeps other writers out while
// it is open.
inline constexpr int32_t kOpenReadOnly = 0;
inline constexpr int32_t kOpenReadWrite = 1;
static_assert(kOpenReadWrite == 1);

// selCanTrim, param1.
struct CanTrimRecord {
    void* privateData;
};
static_assert(offsetof(CanTrimRecord, privateData) == 0);
static_assert(sizeof(CanTrimRecord) == 4);

// Called on the thread of selTrimFile after every copied chunk, before that
// request returns, with the record's progressData; kTrimProgressStop asks the
// module to stop, and the frames copied so far are kept as a whole file.
using TrimProgressCallback = int32_t(XIMPORT_CDECL*)(uint32_t framesDone, uint32_t totalFrames,
                                                     void* progressData);
inline constexpr int32_t kTrimProgressStop = 0;
inline constexpr int32_t kTrimProgressGoOn = 1;  // or any value but kTrimProgressStop
static_assert(kTrimProgressStop == 0);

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
    void* progressData;  // the host's, passed back untouched; null disables the callback
};
static_assert(offsetof(TrimRecord, privateData) == 0);
static_assert(offsetof(TrimRecord, startFrame) == 8);
static_assert(offsetof(TrimRecord, frameCount) == 12);
static_assert(offsetof(TrimRecord, destinationPath) == 24);
static_assert(offsetof(TrimRecord, progressCallback) == 36);
static_assert(offsetof(TrimRecord, progressData) == 40);
static_assert(sizeof(TrimRecord) == 44);

// TimeCodeRecord.valid and MetadataRecord.valid: any value but 0, which
// makes the selector refuse the request.
inline constexpr uint32_t kRecordValid = 1;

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
    uint32_t type;  // four-character code, as stored by the host
    // Set: the bytes of buffer. Get: in, the room behind buffer; out, the
    // item's size as the media library reports it, more than the room when
    // the buffer was too small.
    uint32_t size;
    void* buffer;  // the host's; read or written during the request only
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
