// Get-info through the selector handler, on files opened by the module's own
// reader with the host application's suites.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "acm/fault_injection.h"
#include "audio/audio_handler.h"
#include "audio/wave_file_state.h"
#include "entry/handlers.h"
#include "get_info_session.h"
#include "handler_routing.h"
#include "io/async_file_reader.h"
#include "ketch/feature.h"
#include "wave/chunk_index.h"
#include "wave_import/records.h"
#include "wave_import/results.h"
#include "wave_test_files.h"
#include "win32/fault_injection.h"

namespace wave_test {
namespace {

using namespace wave_import;
using wave_module::AudioHandler;
using wave_module::kSampleCompressed;
using wave_module::kSampleFloat32;
using wave_module::kSampleFloat64;
using wave_module::kSampleInt16;
using wave_module::kSampleInt24;
using wave_module::kSampleInt32;
using wave_module::kSampleInt64;
using wave_module::kSampleUInt8;
using wave_module::WaveFileState;

constexpr uint16_t kTagExtensible = 0xFFFE;

Format Pcm(uint16_t channels, uint16_t bits, uint32_t rate = 44100, uint16_t tag = 1) {
    Format f;
    f.tag = tag;
    f.channels = channels;
    f.bits = bits;
    f.rate = rate;
    return f;
}

Format Extensible(uint16_t channels, uint16_t bits, uint32_t mask, uint16_t subTag = 1) {
    Format f = Pcm(channels, bits, 48000, kTagExtensible);
    f.extension = ExtensibleExtension(bits, mask, subTag);
    return f;
}

Bytes Wave(const Format& f, uint32_t dataBytes) { return SimpleWave(f, Bytes(dataBytes, 0)); }

// Data bytes that differ from frame to frame, and whose every fourth byte
// makes a stored float or double a moderate number.
Bytes PatternData(uint32_t dataBytes) {
    Bytes data(dataBytes);
    for (uint32_t i = 0; i < dataBytes; ++i) data[i] = i % 4 == 3 ? 0x3F : uint8_t(i * 37 + 11);
    return data;
}

// The value of the stored sample at p, as the handler's type reads its
// container of width bytes: integers over their full scale, floats as stored.
float StoredValue(uint32_t handlerType, const uint8_t* p, uint32_t width) {
    using namespace wave_module;
    uint64_t bits = 0;
    for (uint32_t k = width; k-- > 0;) bits = bits << 8 | p[k];
    const int shift = 64 - 8 * int(width);
    const auto value = int64_t(bits << shift);  // sign-extended from the container
    switch (handlerType) {
        case kSampleUInt8: return float((int(p[0]) - 128) / 128.0);
        case kSampleInt16:
        case kSampleInt24:
        case kSampleInt32: return float(double(value >> shift) / double(uint64_t(1) << (8 * width - 1)));
        case kSampleFloat32: return std::bit_cast<float>(uint32_t(bits));
        case kSampleFloat64: return float(std::bit_cast<double>(bits));
        case kSampleInt64: return float(value) * 0x1p-63f;
    }
    return -99.0f;
}

// The format body followed by the frame-count record, beyond cbSize.
Bytes WithFrameCount(Bytes fmtBody, uint32_t count, std::size_t keep = 8) {
    Bytes record;
    PutId(record, "Zvtq");
    PutU32(record, count);
    fmtBody.insert(fmtBody.end(), record.begin(), record.begin() + keep);
    return fmtBody;
}

Format MuLaw() {
    Format f;
    f.tag = 7;
    f.channels = 1;
    f.rate = 8000;
    f.bits = 8;
    f.blockAlign = 1;
    f.hasCbSize = true;
    return f;
}

// A mu-law format body with the given byte rate, 0 included.
Bytes MuLawBody(uint32_t avgBytes) {
    Bytes b = FmtBody(MuLaw());
    for (int i = 0; i < 4; ++i) b[8 + i] = uint8_t(avgBytes >> (8 * i));
    return b;
}

// A mono MPEG layer 3 format body with the given byte rate, 0 (a variable
// bit rate) included.
Bytes Mp3Body(uint32_t avgBytes) {
    Format f;
    f.tag = 0x55;
    f.channels = 1;
    f.rate = 8000;
    f.bits = 0;
    f.blockAlign = 1;
    f.avgBytes = avgBytes;
    // wID 1, fdwFlags 2, nBlockSize 144, nFramesPerBlock 1, nCodecDelay 0.
    for (uint16_t v : {1, 2, 0, 144, 1, 0}) PutU16(f.extension, v);
    Bytes b = FmtBody(f);
    for (int i = 0; i < 4; ++i) b[8 + i] = uint8_t(avgBytes >> (8 * i));
    return b;
}

// Mono MS ADPCM with blocks of 1024 bytes: 7 header bytes, then two samples
// per byte, 2036 samples a block.
Format MsAdpcm() {
    Format f;
    f.tag = 2;
    f.channels = 1;
    f.rate = 8000;
    f.bits = 4;
    f.blockAlign = 1024;
    f.avgBytes = 4096;
    PutU16(f.extension, 2036);
    PutU16(f.extension, 7);
    const int16_t coefficients[14] = {256, 0, 512, -256, 0, 0, 192, 64, 240, 0, 460, -208, 392, -232};
    for (int16_t c : coefficients) PutU16(f.extension, uint16_t(c));
    return f;
}

class GetInfoTest : public ::testing::Test, protected GetInfoSession {
protected:
    void TearDown() override {
        Release();
        Ketch::Feature::SetMultipleSequences(false);
    }

    int32_t Describe(const Bytes& file, int32_t streamIndex = 0) {
        const std::string path = dir_.Write("file" + std::to_string(files_++) + ".wav", file);
        return DescribePath(path, streamIndex);
    }

    int32_t DescribePath(const std::string& path, int32_t streamIndex = 0) {
        return DescribeAs(path, streamIndex, 0x7000 + files_);
    }

    AudioHandler& handler() const { return state()->Handler(); }
    const wave_module::StoredFormat& format() const { return state()->Format(); }

    TempDir dir_;
    int files_ = 0;
};

struct PlainCase {
    const char* name;
    Format format;
    uint32_t dataBytes;
    uint32_t channels;
    uint32_t reportedType;
    uint32_t handlerType;
    int64_t frames;
};

// Samples narrower than their container, left-justified in whole bytes.
Format Bits(uint16_t bits, uint16_t container) {
    Format f = Pcm(2, bits);
    f.blockAlign = uint16_t(2 * container);
    return f;
}

TEST_F(GetInfoTest, UncompressedFormatsAreDescribedFromTheFormatAndDataChunks) {
    const PlainCase cases[] = {
        {"16-bit stereo", Pcm(2, 16), 176400, 2, kReportedSampleTypeInt16, kSampleInt16, 44100},
        {"8-bit mono", Pcm(1, 8), 1001, 1, kReportedSampleTypeUInt8, kSampleUInt8, 1001},
        {"24-bit stereo", Pcm(2, 24), 600, 2, kReportedSampleTypeInt24, kSampleInt24, 100},
        {"32-bit integer", Pcm(3, 32), 1200, 3, kReportedSampleTypeInt32, kSampleInt32, 100},
        {"20 bits in 3 bytes", Bits(20, 3), 600, 2, kReportedSampleTypeInt24, kSampleInt24, 100},
        {"12 bits in 2 bytes", Bits(12, 2), 600, 2, kReportedSampleTypeInt16, kSampleInt16, 150},
        {"32-bit float", Pcm(2, 32, 44100, 3), 800, 2, kReportedSampleTypeFloat32, kSampleFloat32, 100},
        {"64-bit float", Pcm(1, 64, 44100, 3), 800, 1, kReportedSampleTypeOther, kSampleFloat64, 100},
        {"empty data chunk", Pcm(2, 16), 0, 2, kReportedSampleTypeInt16, kSampleInt16, 0},
        {"odd data length keeps whole frames", Pcm(2, 16), 7, 2, kReportedSampleTypeInt16, kSampleInt16, 1},
        {"eight channels give six", Pcm(8, 16), 1600, 6, kReportedSampleTypeInt16, kSampleInt16, 100},
        {"extensible stereo mask 3", Extensible(2, 16, 0x3), 400, 2, kReportedSampleTypeInt16, kSampleInt16,
         100},
        {"extensible quad mask 0x33", Extensible(4, 16, 0x33), 800, 6, kReportedSampleTypeInt16, kSampleInt16,
         100},
        {"extensible 24 in 32 bits", Extensible(2, 32, 0x3), 800, 2, kReportedSampleTypeInt32, kSampleInt32,
         100},
        {"extensible float", Extensible(2, 32, 0x3, 3), 800, 2, kReportedSampleTypeFloat32, kSampleFloat32,
         100},
        {"extensible double", Extensible(6, 64, 0x3F, 3), 4800, 6, kReportedSampleTypeOther, kSampleFloat64,
         100},
        {"5 bits in a byte", Bits(5, 1), 200, 2, kReportedSampleTypeUInt8, kSampleUInt8, 100},
        {"64-bit integer", Pcm(2, 64), 1600, 2, kReportedSampleTypeOther, kSampleInt64, 100},
        // Two speakers named for four channels: the channels in their order.
        {"mask naming fewer speakers than channels", Extensible(4, 16, 0x3), 800, 4, kReportedSampleTypeInt16,
         kSampleInt16, 100},
    };
    for (const PlainCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes data = PatternData(c.dataBytes);
        ASSERT_EQ(Describe(SimpleWave(c.format, data)), resOk);
        EXPECT_EQ(uint32_t{info_.channelCount}, c.channels);
        EXPECT_EQ(float{info_.sampleRate}, float(c.format.rate));
        EXPECT_EQ(uint32_t{info_.sampleType}, c.reportedType);
        EXPECT_EQ(int64_t{info_.frameCount}, c.frames);
        EXPECT_EQ(uint32_t{info_.accessFlags}, kAccessFlagsUncompressed);
        EXPECT_EQ(info_.flag0, kInfoFlag0Set);
        EXPECT_EQ(info_.flag1, kInfoFlag1Set);
        ASSERT_NE(state(), nullptr);
        EXPECT_EQ(state()->NextSequentialFrame(), 0);
        // RIFF header and form type, the format chunk, the data header.
        EXPECT_EQ(handler().DataOffset(), int64_t(12 + 8 + FmtBody(c.format).size() + 8));

        // What import delivers: the stored samples of the file's data read as
        // the handler's type, from any position (frame 1 first: a file read
        // only in sequence would give frame 0) up to the length and no
        // further, on the outputs the record names and no more.
        const uint32_t frameBytes = FmtBody(c.format)[12] | FmtBody(c.format)[13] << 8;
        const uint32_t width = frameBytes / c.format.channels;
        if (c.frames >= 2) {
            ASSERT_EQ(Import(1, 1, c.channels + 1), resOk);
            EXPECT_EQ(out_[0][0], StoredValue(c.handlerType, data.data() + frameBytes, width));
            EXPECT_EQ(out_[c.channels][0], kUntouched);
            ASSERT_EQ(Import(0, 1, c.channels + 1), resOk);
            EXPECT_EQ(out_[0][0], StoredValue(c.handlerType, data.data(), width));
            EXPECT_EQ(out_[c.channels][0], kUntouched);
            // Served from the reader's cached block; the handler's block,
            // which serves the frames that straddle cached blocks or the end
            // of the file, holds a block of stored bytes.
            EXPECT_EQ(handler().BlockCapacity(), AudioHandler::kBlockBytes / frameBytes);
        }
        EXPECT_EQ(Import(c.frames, 1, c.channels), resOk);
        EXPECT_EQ(out_[0][0], 0.0f);
        EXPECT_EQ(Import(c.frames + 1, 1, c.channels), resBadRequest);
        EXPECT_EQ(format().fmtSize, FmtBody(c.format).size());
        EXPECT_EQ(state()->BlockTable().Capacity(), 0);
        EXPECT_EQ(format().sourceBlockBytes, 0u);
        EXPECT_EQ(format().decodedBlockBytes, 0u);
        EXPECT_NE(state()->NoticeOfChannels().kind, wave_module::ChannelNotice::kSplitToMono);
        EXPECT_FALSE(state()->Codec().IsOpen());
    }
}

struct RefusalCase {
    const char* name;
    Bytes file;
    int32_t result;
};

Bytes FmtOnly(const Format& f) { return List("RIFF", "WAVE", {Chunk("fmt ", FmtBody(f))}); }

Bytes Truncated(Bytes b, std::size_t size) {
    b.resize(size);
    return b;
}

TEST_F(GetInfoTest, FilesThatCannotBeDescribedGetAResultAndNoState) {
    Format noChannels = Pcm(0, 16);
    Format extensibleShortExtension = Extensible(2, 16, 0x3);
    Bytes shortFmt = FmtBody(extensibleShortExtension);
    shortFmt.resize(30);  // cbSize says 22 bytes follow; 12 do
    const RefusalCase cases[] = {
        {"no fmt chunk", List("RIFF", "WAVE", {Chunk("data", Bytes(8, 0))}), resChunkMissing},
        {"no data chunk", FmtOnly(Pcm(2, 16)), resChunkMissing},
        {"not a RIFF file", Bytes(64, 0), resChunkMissing},
        {"RIFF of zeros", List("RIFF", "WAVE", {Bytes(4096, 0)}), resChunkMissing},
        {"fmt body past the end", Truncated(FmtOnly(Pcm(2, 16)), 30), resFileUnreadable},
        {"zero sample rate", Wave(Pcm(2, 16, 0), 40), resZeroSampleRate},
        {"zero channels", Wave(noChannels, 40), resUnsupportedFormat},
        {"no bits", Wave(Pcm(1, 0), 40), resUnsupportedFormat},
        {"fmt chunk of 14 bytes",
         List("RIFF", "WAVE",
              {Chunk("fmt ", Truncated(FmtBody(Pcm(2, 16)), 14)), Chunk("data", Bytes(40, 0))}),
         resUnsupportedFormat},
        {"16-bit floats", Wave(Pcm(2, 16, 44100, 3), 64), resUnsupportedFormat},
        {"extensible, unknown sub-format", Wave(Extensible(2, 16, 0x3, 2), 40), resUnsupportedFormat},
        {"extensible, extension cut short",
         List("RIFF", "WAVE", {Chunk("fmt ", shortFmt), Chunk("data", Bytes(40, 0))}), resUnsupportedFormat},
        {"compressed, zero channels",
         Wave(
             [] {
                 Format f = MuLaw();
                 f.channels = 0;
                 return f;
             }(),
             40),
         resUnsupportedFormat},
        {"compressed, no codec",
         Wave(
             [] {
                 Format f = MuLaw();
                 f.tag = 0x1234;
                 return f;
             }(),
             40),
         resUnsupportedFormat},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Describe(c.file), c.result);
        EXPECT_EQ(static_cast<void*>(info_.privateData), nullptr);
        EXPECT_EQ(info_.flag1, 0) << "flags are written only with a state";
    }
}

// A chunk that the scan could not read is not a missing one: the host hears
// that the read failed. What lies past the end of the file is no chunk, so a
// failed read there changes nothing.
TEST_F(GetInfoTest, AReadThatFailsWhileDescribingIsAnIoFailureNotAMissingChunk) {
    const Bytes file = List("RIFF", "WAVE",
                            {Chunk("fmt ", FmtBody(Pcm(2, 16))), Chunk("data", Bytes(400, 0)),
                             List("LIST", "INFO", {Chunk("INAM", Bytes(4, 'a'))})});
    // The description's reads in order: one for each four-byte field of the
    // headers (RIFF 1-3, fmt 4-5, data 6-7, LIST 8-10, INAM 11-12), one at
    // the end of the file (13), then the fmt body (14).
    win32_fault::StartCounting();
    ASSERT_EQ(Describe(file), resOk);
    ASSERT_EQ(win32_fault::CallCount(win32_fault::Call::ReadFile), 14u);
    win32_fault::Reset();

    struct Case {
        const char* name;
        uint32_t read;
        bool shortened;  // else failed
        int32_t result;
    } cases[] = {
        {"the data chunk's header", 6, false, resIoFailed},
        {"the data chunk's header cut short", 6, true, resIoFailed},
        {"a header after both chunks", 11, false, resIoFailed},
        {"the read past the end of the file", 13, false, resOk},
        {"the fmt body", 14, false, resFileUnreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.shortened) {
            win32_fault::ShortenNthCall(win32_fault::Call::ReadFile, c.read, 2);
        } else {
            win32_fault::FailNthCall(win32_fault::Call::ReadFile, c.read, ERROR_READ_FAULT);
        }
        EXPECT_EQ(Describe(file), c.result);
        win32_fault::Reset();
        EXPECT_EQ(info_.privateData != nullptr, c.result == resOk);
        EXPECT_EQ(Describe(file), resOk) << "the file itself describes";
    }
}

TEST_F(GetInfoTest, TheLastFormatChunkIsUsedAndALongOneIsKeptToItsFirst1024Bytes) {
    ASSERT_EQ(Describe(List("RIFF", "WAVE",
                            {Chunk("fmt ", FmtBody(Pcm(1, 8, 8000))),
                             Chunk("fmt ", FmtBody(Pcm(2, 16, 22050))), Chunk("data", Bytes(40, 0))})),
              resOk);
    EXPECT_EQ(float{info_.sampleRate}, 22050.0f);
    EXPECT_EQ(uint32_t{info_.channelCount}, 2u);

    Bytes longFmt = FmtBody(Pcm(2, 16, 32000));
    longFmt.resize(1500, 0xAB);
    ASSERT_EQ(Describe(List("RIFF", "WAVE", {Chunk("fmt ", longFmt), Chunk("data", Bytes(400, 0))})), resOk);
    EXPECT_EQ(format().fmtSize, 1024u);
    EXPECT_EQ(int64_t{info_.frameCount}, 100);
    EXPECT_EQ(std::memcmp(format().sourceFormat, longFmt.data(), 1024), 0);
}

TEST_F(GetInfoTest, ChannelMasksShapeTheOutputs) {
    struct Case {
        const char* name;
        Format format;
        uint32_t channels;
        std::vector<int32_t> map;
    } cases[] = {
        {"mono mask is dropped", Extensible(1, 16, 0x4), 1, {0}},
        {"stereo mask 3", Extensible(2, 16, 0x3), 2, {0, 1}},
        {"five-one", Extensible(6, 16, 0x3F), 6, {0, 1, 4, 5, 2, 3}},
        {"five-one with sides", Extensible(6, 16, 0x60F), 6, {0, 1, 4, 5, 2, 3}},
        {"seven-one", Extensible(8, 16, 0x63F), 6, {0, 1, 4, 5, 2, 3}},
        {"three channels 0x7", Extensible(3, 16, 0x7), 6, {0, 1, -1, -1, 2, -1}},
        // None of the six delivered speakers: the channels are kept in order
        // instead of all six outputs falling silent.
        {"stereo of side speakers", Extensible(2, 16, 0x600), 2, {0, 1}},
        {"no mask", Extensible(4, 16, 0x0), 4, {0, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Describe(Wave(c.format, 2400)), resOk);
        EXPECT_EQ(uint32_t{info_.channelCount}, c.channels);
        EXPECT_EQ(Routing(handler()), c.map);
        EXPECT_EQ(handler().SourceChannels(), c.format.channels);
    }
    ASSERT_EQ(Describe(Wave(Extensible(1, 16, 0x4), 40)), resOk);
    EXPECT_EQ(wave_module::FormatU32(format(), 20), 0u) << "the stored mask of a mono file becomes 0";
}

TEST_F(GetInfoTest, MultichannelFilesSplitIntoMonoStreamsWhenTheHostAllows) {
    struct Case {
        const char* name;
        bool feature;
        Format format;
        int32_t stream;
        int32_t result;
        uint32_t channels;
        uint8_t split;
        uint32_t splitCount;
    } cases[] = {
        {"six channels, stream 2", true, Pcm(6, 16), 2, resMoreChannels, 1, 1, 6},
        {"six channels, last stream", true, Pcm(6, 16), 5, resLastChannel, 1, 0, 0},
        {"three channels, stream 0", true, Pcm(3, 24), 0, resMoreChannels, 1, 1, 3},
        {"switch off", false, Pcm(6, 16), 2, resOk, 6, 0, 0},
        {"eight channels, switch off", false, Pcm(8, 16), 0, resOk, 6, 0, 0},
        {"stereo is never split", true, Pcm(2, 16), 0, resOk, 2, 0, 0},
        {"extensible without a mask splits", true, Extensible(8, 16, 0), 7, resLastChannel, 1, 0, 0},
        {"extensible with a mask does not", true, Extensible(6, 16, 0x3F), 2, resOk, 6, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ketch::Feature::SetMultipleSequences(c.feature);
        ASSERT_EQ(Describe(Wave(c.format, 4800), c.stream), c.result);
        EXPECT_EQ(uint32_t{info_.channelCount}, c.channels);
        const wave_module::ChannelNotice notice = state()->NoticeOfChannels();
        EXPECT_EQ(notice.kind == wave_module::ChannelNotice::kSplitToMono, c.split != 0);
        if (c.split != 0) EXPECT_EQ(notice.channels, c.splitCount);
        if (c.channels == 1) {
            EXPECT_EQ(Routing(handler()), std::vector<int32_t>{c.stream});
        }
    }
}

struct CompressedCase {
    const char* name;
    Bytes fmt;
    uint32_t dataBytes;
    int64_t frames;
};

TEST_F(GetInfoTest, CompressedFramesComeFromTheCountRecordTheBlocksOrTheByteRate) {
    const CompressedCase cases[] = {
        {"count record", WithFrameCount(FmtBody(MuLaw()), 123456), 1000, 123456},
        {"count of 2^31 stays positive", WithFrameCount(FmtBody(MuLaw()), 0x80000000u), 1000, 2147483648LL},
        {"no-count marker", WithFrameCount(FmtBody(MuLaw()), 0xFFFFFFFFu), 1000, 1000},
        {"record two bytes short", WithFrameCount(FmtBody(MuLaw()), 123456, 6), 1000, 1000},
        // A codec of fixed blocks counts its blocks, whatever the byte rate.
        {"blocks, not the byte rate", MuLawBody(3000), 1000, 1000},
        {"blocks without a byte rate", MuLawBody(0), 1000, 1000},
        // Without fixed blocks the byte rate is all there is.
        {"estimate rounds half up", Mp3Body(3000), 1000, 2667},
        {"no byte rate", Mp3Body(0), 1000, 0},
        {"estimate beyond 32 bits is held at the largest count", Mp3Body(1), 600000, 0xFFFFFFFFLL},
    };
    for (const CompressedCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = List("RIFF", "WAVE",
                          {Chunk("fmt ", c.fmt), Chunk("data", Bytes(c.dataBytes, 0x7F), c.dataBytes)});
        ASSERT_EQ(Describe(file), resOk);
        EXPECT_EQ(int64_t{info_.frameCount}, c.frames);
        EXPECT_EQ(handler().TotalFrames(), c.frames);
        EXPECT_EQ(uint32_t{info_.sampleType}, kReportedSampleTypeCompressed);
        EXPECT_EQ(handler().StoredType(), kSampleCompressed);
        EXPECT_EQ(uint32_t{info_.accessFlags}, kAccessFlagsCompressed);
        EXPECT_TRUE(handler().SequentialOnly());
        // Decoded to 16-bit: a block holds two bytes a mono frame.
        EXPECT_EQ(handler().BlockCapacity(), AudioHandler::kBlockBytes / 2);
        EXPECT_EQ(float{info_.sampleRate}, 8000.0f);
        EXPECT_EQ(format().decodeFormat.wFormatTag, 1);
        EXPECT_EQ(format().decodeFormat.wBitsPerSample, 16);
        EXPECT_EQ(format().decodeFormat.nChannels, 1);
        EXPECT_EQ(format().decodeFormat.nSamplesPerSec, 8000u);
        EXPECT_FALSE(state()->Codec().IsOpen());
        ASSERT_EQ(state()->BlockTable().Capacity(), 60);
        for (int i = 0; i < 60; ++i) {
            EXPECT_EQ(state()->BlockTable().Entry(i).sourceBytes, 0u);
            EXPECT_EQ(state()->BlockTable().Entry(i).decodedBytes, 0u);
        }
    }
}

// A block codec's "fact" count is taken only where the blocks of the data can
// hold it: past all blocks but the last, and within all of them. Otherwise the
// blocks' own length is the file's.
TEST_F(GetInfoTest, AFactCountIsTakenOnlyWhereTheBlocksCanHoldIt) {
    constexpr uint32_t kBlock = 1024;
    constexpr int64_t kSamples = 2036;  // a block of MsAdpcm()
    struct Case {
        const char* name;
        uint32_t present;    // data bytes in the file
        uint32_t sizeField;  // the data chunk's size field; 0: present
        uint32_t fact;
        int64_t frames;
        uint64_t dataBytes;  // what decoding reads
    } cases[] = {
        {"all the blocks", 4 * kBlock, 0, 4 * kSamples, 4 * kSamples, 4 * kBlock},
        {"one frame into the last block", 4 * kBlock, 0, 3 * kSamples + 1, 3 * kSamples + 1, 4 * kBlock},
        {"no more than all but the last block", 4 * kBlock, 0, 3 * kSamples, 4 * kSamples, 4 * kBlock},
        {"half the length", 4 * kBlock, 0, 2 * kSamples, 4 * kSamples, 4 * kBlock},
        {"more than the blocks hold", 4 * kBlock, 0, 4 * kSamples + 1, 4 * kSamples, 4 * kBlock},
        // A writer that counts a pad byte into the data.
        {"a last block of one byte", 4 * kBlock + 1, 0, 4 * kSamples, 4 * kSamples, 4 * kBlock + 1},
        // The file ends inside block 4 of 8: the four whole blocks.
        {"cut inside a block", 4 * kBlock + 500, 8 * kBlock, 8 * kSamples, 4 * kSamples, 4 * kBlock},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes fact;
        PutU32(fact, c.fact);
        ASSERT_EQ(
            Describe(List("RIFF", "WAVE",
                          {Chunk("fmt ", FmtBody(MsAdpcm())), Chunk("fact", fact),
                           Chunk("data", Bytes(c.present, 0), c.sizeField ? int64_t(c.sizeField) : -1)})),
            resOk);
        EXPECT_EQ(int64_t{info_.frameCount}, c.frames);
        EXPECT_EQ(format().dataBytes, c.dataBytes);
    }
}

// A codec's tag in the sub-format GUID of an extensible file: described and
// decoded as that codec, with its channels laid out by the mask.
TEST_F(GetInfoTest, ACodecUnderTheExtensibleHeaderIsThatCodec) {
    Format muLawQuad = Extensible(4, 8, 0x33, 7);
    muLawQuad.rate = 8000;
    muLawQuad.blockAlign = 4;
    ASSERT_EQ(Describe(Wave(muLawQuad, 8000)), resOk);
    EXPECT_EQ(uint32_t{info_.sampleType}, kReportedSampleTypeCompressed);
    EXPECT_EQ(uint32_t{info_.channelCount}, 6u);
    EXPECT_EQ(int64_t{info_.frameCount}, 2000);
    EXPECT_EQ(Routing(handler()), (std::vector<int32_t>{0, 1, 2, 3, -1, -1}));
    EXPECT_EQ(format().codecFormat[0], 7);
    EXPECT_EQ(format().codecFormat[16], 0) << "the codec's own extension: none";
    EXPECT_EQ(format().sourceFormat[0], 0xFE) << "the stored format is kept";

    // MS ADPCM's coefficient table follows the extensible part.
    Format adpcm = MsAdpcm();
    Format extensible = Extensible(1, 4, 0x4, 2);
    extensible.rate = adpcm.rate;
    extensible.avgBytes = adpcm.avgBytes;
    extensible.blockAlign = adpcm.blockAlign;
    extensible.extension.insert(extensible.extension.end(), adpcm.extension.begin(), adpcm.extension.end());
    ASSERT_EQ(Describe(Wave(extensible, 4096)), resOk);
    EXPECT_EQ(uint32_t{info_.channelCount}, 1u);
    EXPECT_EQ(format().sourceBlockBytes, 1024u);
    EXPECT_EQ(format().decodedBlockBytes, 4072u);
    EXPECT_EQ(format().codecFormat[16], adpcm.extension.size());

    // A GUID other than the base of the codec tags stays refused.
    Format unknown = Extensible(2, 16, 0x3, 7);
    unknown.extension[20] ^= 0xFF;
    EXPECT_EQ(Describe(Wave(unknown, 400)), resUnsupportedFormat);
}

// MPEG audio of a variable bit rate has no byte rate (0): its length is the
// "fact" count, or without one the frames its headers add up to.
TEST_F(GetInfoTest, AVariableBitRateMpegStreamIsCountedByItsFrames) {
    Format mp3;
    mp3.tag = 0x55;
    mp3.channels = 2;
    mp3.rate = 44100;
    mp3.bits = 0;
    mp3.blockAlign = 1;
    mp3.avgBytes = 1;
    for (uint16_t v : {1, 2, 0, 417, 1, 1393}) PutU16(mp3.extension, v);
    Bytes fmt = FmtBody(mp3);
    std::fill(fmt.begin() + 8, fmt.begin() + 12, 0);  // no byte rate

    // Ten MPEG-1 layer 3 frames at 128 and 160 kbit/s (417 and 522 bytes,
    // 1152 frames each) after bytes that start no frame, then a frame cut
    // short by the end of the data.
    Bytes data(7, 0);
    for (int i = 0; i < 11; ++i) {
        const bool fast = i % 3 == 0;
        Bytes frame(fast ? 522 : 417, 0);
        frame[0] = 0xFF;
        frame[1] = 0xFB;
        frame[2] = fast ? 0xA0 : 0x90;
        data.insert(data.end(), frame.begin(), frame.begin() + (i == 10 ? 200 : frame.size()));
    }
    const Bytes noFact = List("RIFF", "WAVE", {Chunk("fmt ", fmt), Chunk("data", data)});
    win32_fault::StartCounting();
    ASSERT_EQ(Describe(noFact), resOk);
    EXPECT_EQ(int64_t{info_.frameCount}, 10 * 1152);
    // The walk's one read, the last of the description, failing: the stream
    // is not taken for a shorter one.
    const uint32_t reads = win32_fault::CallCount(win32_fault::Call::ReadFile);
    win32_fault::Reset();
    win32_fault::FailNthCall(win32_fault::Call::ReadFile, reads, ERROR_READ_FAULT);
    EXPECT_EQ(Describe(noFact), resIoFailed);
    win32_fault::Reset();

    Bytes fact;
    PutU32(fact, 10000);
    ASSERT_EQ(Describe(List("RIFF", "WAVE", {Chunk("fmt ", fmt), Chunk("fact", fact), Chunk("data", data)})),
              resOk);
    EXPECT_EQ(int64_t{info_.frameCount}, 10000);
}

TEST_F(GetInfoTest, CompressedBlocksAreSizedByTheCodec) {
    // A-law and mu-law: one byte becomes one 16-bit sample.
    ASSERT_EQ(
        Describe(List("RIFF", "WAVE",
                      {Chunk("fmt ", WithFrameCount(FmtBody(MuLaw()), 5000)), Chunk("data", Bytes(100, 0))})),
        resOk);
    EXPECT_EQ(format().decodedBlockBytes, 5000u);
    EXPECT_EQ(format().sourceBlockBytes, 2500u);

    // A count beyond the largest target sizes 2 MiB of PCM.
    ASSERT_EQ(Describe(List(
                  "RIFF", "WAVE",
                  {Chunk("fmt ", WithFrameCount(FmtBody(MuLaw()), 3000000)), Chunk("data", Bytes(100, 0))})),
              resOk);
    EXPECT_EQ(format().decodedBlockBytes, 0x200000u);
    EXPECT_EQ(format().sourceBlockBytes, 0x100000u);

    // MS ADPCM: one block of 1024 bytes holds 2036 samples.
    ASSERT_EQ(Describe(Wave(MsAdpcm(), 4096)), resOk);
    EXPECT_EQ(format().sourceBlockBytes, 1024u);
    EXPECT_EQ(format().decodedBlockBytes, 4072u);
    EXPECT_EQ(int64_t{info_.frameCount}, 4 * 2036);  // four blocks, whatever the byte rate

    // GSM 6.10 at a rate no recording has, whose first size query fails:
    // the second of PCM sized instead is bounded like any target, not a
    // decode buffer of gigabytes.
    Format gsm{.tag = 0x31, .channels = 1, .rate = 947280448, .bits = 0, .avgBytes = 1649, .blockAlign = 65};
    PutU16(gsm.extension, 320);  // frames a block
    Bytes count;
    PutU32(count, 800);
    // The second query: the first asks what one block decodes to.
    acm_fault::FailNthCall(acm_fault::Call::StreamSize, 2, MMSYSERR_NOMEM);
    const int32_t described =
        Describe(List("RIFF", "WAVE",
                      {Chunk("fmt ", FmtBody(gsm)), Chunk("fact", count), Chunk("data", Bytes(196, 0x5A))}));
    acm_fault::Reset();
    ASSERT_EQ(described, resOk);
    EXPECT_EQ(format().decodedBlockBytes, 0x200000u);
    EXPECT_EQ(format().sourceBlockBytes % 65, 0u);
    EXPECT_GT(format().sourceBlockBytes, 0u);

    Format oversized = MuLaw();
    oversized.extension = Bytes(2, 0);
    Bytes body = FmtBody(oversized);
    body[16] = 200;  // cbSize claims far more than the chunk stores
    EXPECT_EQ(Describe(List("RIFF", "WAVE", {Chunk("fmt ", body), Chunk("data", Bytes(100, 0))})),
              resUnsupportedFormat);
}

TEST_F(GetInfoTest, TwentyBitSamplesAreReadFromTheirThreeByteContainers) {
    // Two stereo frames; the low four bits of each container are zero.
    const Bytes data = {0x00, 0x00, 0x80, 0x00, 0x00, 0x40, 0xF0, 0xFF, 0x7F, 0x10, 0x00, 0x00};
    ASSERT_EQ(Describe(SimpleWave(Bits(20, 3), data)), resOk);
    ASSERT_EQ(int64_t{info_.frameCount}, 2);
    float left[2] = {9, 9}, right[2] = {9, 9};
    float* buffers[2] = {left, right};
    ImportAudioRecord request{};
    request.frameCount = 2;
    request.buffers = buffers;
    request.privateData = state();
    ASSERT_EQ(wave_module::HandleImportAudio(nullptr, reinterpret_cast<void*>(uintptr_t(slot_)), &request),
              resOk);
    EXPECT_EQ(left[0], -1.0f);
    EXPECT_EQ(right[0], 0.5f);
    EXPECT_EQ(left[1], 1.0f - 0x1p-19f);
    EXPECT_EQ(right[1], 0x1p-19f);
}

// A data chunk that starts beyond 2 GiB: the sparse file holds a 2 GiB
// chunk of nothing before it.
TEST_F(GetInfoTest, ADataChunkBeyondTwoGibibytesIsReadWhereItStands) {
    const uint32_t gap = 0x80000000u;
    Bytes head = List("RIFF", "WAVE", {Chunk("fmt ", FmtBody(Pcm(2, 16)))}, 0xFFFFFFFF);
    PutId(head, "gap ");
    PutU32(head, gap);
    Bytes tail;
    PutId(tail, "data");
    PutU32(tail, 8);
    const uint8_t samples[8] = {0x01, 0x00, 0xFF, 0x7F, 0x00, 0x80, 0xFE, 0xFF};
    tail.insert(tail.end(), samples, samples + 8);

    const std::string path = dir_.File("sparse.wav");
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const int64_t dataHeader = int64_t(head.size()) + gap;
    ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), ssize_t(head.size()));
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), dataHeader), ssize_t(tail.size()));
    ::close(fd);

    ASSERT_EQ(DescribePath(path), resOk);
    EXPECT_EQ(handler().DataOffset(), dataHeader + 8);
    EXPECT_EQ(int64_t{info_.frameCount}, 2);

    float left[2] = {9, 9}, right[2] = {9, 9};
    float* buffers[2] = {left, right};
    ImportAudioRecord request{};
    request.frameCount = 2;
    request.buffers = buffers;
    request.privateData = state();
    ASSERT_EQ(wave_module::HandleImportAudio(nullptr, reinterpret_cast<void*>(uintptr_t(slot_)), &request),
              resOk);
    EXPECT_EQ(left[0], 1.0f / 32768);
    EXPECT_EQ(right[0], 32767.0f / 32768);
    EXPECT_EQ(left[1], -1.0f);
    EXPECT_EQ(right[1], -2.0f / 32768);
}

TEST_F(GetInfoTest, RequestsWithoutRecordsOrReaderAreRefused) {
    FileInfoRecord info{};
    InfoRequestRecord request{};
    EXPECT_EQ(wave_module::HandleGetInfo(nullptr, nullptr, &info), resBadRequest);
    EXPECT_EQ(wave_module::HandleGetInfo(nullptr, &request, nullptr), resBadRequest);
    EXPECT_EQ(wave_module::HandleGetInfo(nullptr, &request, &info), resNotOpen);
    request.reader = reinterpret_cast<void*>(uintptr_t(kNoReader));
    EXPECT_EQ(wave_module::HandleGetInfo(nullptr, &request, &info), resNotOpen);
    EXPECT_EQ(static_cast<void*>(info.privateData), nullptr);
}

}  // namespace
}  // namespace wave_test
