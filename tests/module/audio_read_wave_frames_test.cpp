// The file's frame reader: frames to a byte range of the reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "audio/audio_handler.h"
#include "audio/read_wave_frames.h"
#include "audio/sample_conversion.h"
#include "io/reader_value.h"
#include "io_fixture.h"

namespace io_test {
namespace {

using wave_module::AudioHandler;
using wave_module::SampleType;
using wave_module::WaveFrames;

// A handler of channels stored channels of bytesPerSample bytes from
// dataOffset on, read through the file's frame reader.
AudioHandler Handler(uint32_t bytesPerSample, uint32_t channels, int64_t dataOffset,
                     SampleType type = wave_module::kSampleInt16) {
    const uint32_t outputs = std::min(channels, 6u);
    wave_module::StreamDescription stream;
    stream.sourceChannels = channels;
    stream.outputChannels = outputs;
    stream.bytesPerSample = bytesPerSample;
    stream.sampleType = type;
    stream.totalFrames = 1 << 20;
    stream.sequentialOnly = false;
    stream.dataOffset = dataOffset;
    AudioHandler handler(outputs);
    handler.Configure(stream, WaveFrames());
    return handler;
}

class ReadWaveFramesTest : public IoTest {
protected:
    void SetUp() override {
        IoTest::SetUp();
        path = dir.File("frames.bin");
        WritePatternFile(path, kFileSize);
    }
    static constexpr int64_t kFileSize = 200000;
    std::string path;
};

TEST_F(ReadWaveFramesTest, FramesBecomeTheirBytesAfterTheDataOffset) {
    OpenFile file(host, path);
    ASSERT_EQ(file.Open(), resOk);

    struct Case {
        uint32_t bytesPerSample, channels;
        int64_t dataOffset, position;
        uint32_t frames;
    };
    // 16-bit stereo with its data at byte 44: frame 1000 starts at 4044.
    for (const Case& c : {Case{2, 2, 44, 1000, 1000}, Case{3, 6, 58, 7, 8192}, Case{1, 1, 44, 0, 1}}) {
        SCOPED_TRACE(c.bytesPerSample * 100 + c.channels);
        AudioHandler handler = Handler(c.bytesPerSample, c.channels, c.dataOffset);
        const uint32_t frameBytes = c.bytesPerSample * c.channels;
        std::vector<uint8_t> destination(size_t{c.frames} * frameBytes);
        uint32_t framesRead = 0;
        ASSERT_EQ(WaveFrames().ReadFrames(file.Reader(), handler, c.position, c.frames, destination.data(),
                                          framesRead),
                  resOk);
        EXPECT_EQ(framesRead, c.frames);
        EXPECT_TRUE(destination ==
                    Pattern(c.dataOffset + c.position * frameBytes, destination.size(), kFileSize));
    }
}

// A request whose byte count or offset does not fit is refused before any
// read, instead of wrapping into a different range.
TEST_F(ReadWaveFramesTest, RangesThatDoNotFitAreRefused) {
    OpenFile file(host, path);
    ASSERT_EQ(file.Open(), resOk);

    struct Case {
        const char* what;
        uint32_t bytesPerSample, channels;
        int64_t position;
        uint32_t frames;
        wave_import::Result result;
    };
    const Case cases[] = {
        {"frame size beyond 32 bits", 4, 0x40000000, 0, 1, resBadRequest},
        {"byte count past INT32_MAX", 4, 2, 0, 0x10000000, resBadRequest},
        {"byte count that wraps to a small one", 8, 2, 0, 0x10000001, resBadRequest},
        {"offset past INT64_MAX", 4, 2, std::numeric_limits<int64_t>::max() / 4, 1, resBadRequest},
        {"no frames", 2, 2, 0, 0, resNotOpen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AudioHandler handler = Handler(c.bytesPerSample, c.channels, 44);
        uint8_t destination[16] = {};
        uint32_t framesRead = 12345;
        EXPECT_EQ(
            WaveFrames().ReadFrames(file.Reader(), handler, c.position, c.frames, destination, framesRead),
            c.result);
        EXPECT_EQ(framesRead, 0u);
        EXPECT_EQ(host.Stats().finds, 0u);
    }
}

// The values a closed file's slot passes on name no reader.
TEST_F(ReadWaveFramesTest, AClosedFileDeliversNothing) {
    AudioHandler handler = Handler(2, 2, 44);
    uint8_t destination[16] = {};
    for (void* value : {static_cast<void*>(nullptr), reinterpret_cast<void*>(uintptr_t{kNoReader})}) {
        uint32_t framesRead = 1;
        EXPECT_EQ(WaveFrames().ReadFrames(wave_module::ReaderFromValue(value), handler, 0, 4, destination,
                                          framesRead),
                  resNotOpen);
        EXPECT_EQ(framesRead, 0u);
    }
}

// A block that runs past the end of the file (a header that promises more
// audio than the file holds): the samples in the file convert as stored, and
// every sample the end reaches, even through its middle, is silence, 0.0 in
// every encoding (an unsigned 8-bit zero byte would be -1.0).
TEST_F(ReadWaveFramesTest, SamplesPastTheEndOfTheFileAreSilence) {
    OpenFile file(host, path);
    ASSERT_EQ(file.Open(), resOk);
    struct Case {
        SampleType type;
        uint32_t bytesPerSample;
    };
    const Case cases[] = {{wave_module::kSampleUInt8, 1},   {wave_module::kSampleInt16, 2},
                          {wave_module::kSampleInt24, 3},   {wave_module::kSampleInt32, 4},
                          {wave_module::kSampleFloat32, 4}, {wave_module::kSampleFloat64, 8}};
    constexpr uint32_t kChannels = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // The data starts one byte into a frame's worth, so that the end of
        // the file cuts through a sample wherever the sample is wider.
        constexpr int64_t kDataOffset = 45;
        AudioHandler handler = Handler(c.bytesPerSample, kChannels, kDataOffset, c.type);
        const int64_t frameBytes = int64_t{kChannels} * c.bytesPerSample;
        const int64_t framesInFile = (kFileSize - kDataOffset) / frameBytes;
        const int64_t position = framesInFile - 50;
        ASSERT_EQ(handler.FillBlock(position, file.Reader()), resOk);

        // The whole block, frames past the end included, is delivered from
        // what was read: interleaved again, it is the converted stored
        // samples and then zeros.
        const uint32_t frames = handler.BlockCapacity();
        ASSERT_TRUE(handler.HasBlockAt(position + frames - 1));
        std::vector<std::vector<float>> planar(kChannels, std::vector<float>(frames, -9.0f));
        float* buffers[kChannels] = {planar[0].data(), planar[1].data(), planar[2].data()};
        wave_module::ImportCursor cursor{position, frames};
        handler.CopyOut(buffers, cursor);
        ASSERT_EQ(cursor.remaining, 0u);
        std::vector<float> block;
        for (uint32_t f = 0; f < frames; ++f) {
            for (uint32_t ch = 0; ch < kChannels; ++ch) block.push_back(planar[ch][f]);
        }

        const int64_t firstByte = kDataOffset + position * frameBytes;
        const uint32_t samplesInFile = uint32_t((kFileSize - firstByte) / c.bytesPerSample);
        const std::vector<uint8_t> stored = Pattern(firstByte, samplesInFile * c.bytesPerSample, kFileSize);
        std::vector<float> expected(samplesInFile);
        wave_module::ConvertSamples(c.type, stored.data(), expected.data(), samplesInFile);
        ASSERT_GT(block.size(), samplesInFile);
        EXPECT_EQ(std::memcmp(block.data(), expected.data(), samplesInFile * sizeof(float)), 0);
        for (std::size_t i = samplesInFile; i < block.size(); ++i) {
            uint32_t bits;
            std::memcpy(&bits, &block[i], sizeof bits);
            ASSERT_EQ(bits, 0u) << "sample " << i << " is " << block[i];
        }
    }
}

// A block that the file delivers short is a failure of the fill: no frames,
// no block, the reader's result.
TEST_F(ReadWaveFramesTest, AShortReadFailsTheFill) {
    OpenFile file(host, path);
    ASSERT_EQ(file.Open(), resOk);
    AudioHandler handler = Handler(1, 2, 44, wave_module::kSampleUInt8);
    win32_fault::ShortenNthCall(win32_fault::Call::ReadFile, 1, 65536);
    EXPECT_EQ(handler.FillBlock(0, file.Reader()), resIoFailed);
    EXPECT_FALSE(handler.HasBlockAt(0));
    ASSERT_EQ(handler.FillBlock(0, file.Reader()), resOk);
    EXPECT_TRUE(handler.HasBlockAt(0));
}

}  // namespace
}  // namespace io_test
