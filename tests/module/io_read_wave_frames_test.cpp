// The handler's read callback: frames to a byte range of the reader.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "audio/audio_handler.h"
#include "io_fixture.h"

namespace io_test {
namespace {

using wave_module::AudioHandler;
using wave_module::ReadWaveFrames;

// Puts a patterned file on disk so that a frame read can be checked byte by byte: the tests set
// the sample size, channel count and data offset straight on a handler, call ReadWaveFrames, and
// compare the result with Pattern for the byte range they work out themselves.
class ReadWaveFramesTest : public IoTest {
protected:
    void SetUp() override {
        IoTest::SetUp();
        path = dir.File("frames.bin");
        WritePatternFile(path, kFileSize);
    }
    // Larger than the furthest range read here: 8192 frames of 18 bytes from byte 58 + 7 * 18 =
    // 184 end at 147640, so no expected byte is a zero from past the end.
    static constexpr int64_t kFileSize = 200000;
    std::string path;
};

TEST_F(ReadWaveFramesTest, FramesBecomeTheirBytesAfterTheDataOffset) {
    OpenFile file(host, path);
    ASSERT_EQ(file.Open(), resOk);
    AudioHandler handler(2);

    struct Case {
        uint32_t bytesPerSample, channels;
        int64_t dataOffset, position;
        uint32_t frames;
    };
    // 16-bit stereo with its data at byte 44: frame 1000 starts at 4044.
    for (const Case& c : {Case{2, 2, 44, 1000, 1000}, Case{3, 6, 58, 7, 8192}, Case{1, 1, 44, 0, 1}}) {
        SCOPED_TRACE(c.bytesPerSample * 100 + c.channels);
        handler.bytesPerSample = c.bytesPerSample;
        handler.sourceChannels = c.channels;
        handler.dataOffset = c.dataOffset;
        const uint32_t frameBytes = c.bytesPerSample * c.channels;
        std::vector<uint8_t> destination(size_t{c.frames} * frameBytes);
        uint32_t framesRead = 0;
        ASSERT_EQ(
            ReadWaveFrames(file.Reader(), &handler, c.position, c.frames, destination.data(), &framesRead),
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
    AudioHandler handler(2);

    struct Case {
        const char* what;
        uint32_t bytesPerSample, channels;
        int64_t position;
        uint32_t frames;
        int32_t result;
    };
    // In 32 bits the first frame size, 4 * 0x40000000, wraps to 0. The second count is 2^31, one
    // more than INT32_MAX. The third, 16 * 0x10000001, wraps to 16, just what destination holds,
    // so a wrapped read would look like a success. In the fourth, (2^61 - 1) * 8 + 44 wraps in 64
    // bits to 36, a plausible offset.
    const Case cases[] = {
        {"frame size beyond 32 bits", 4, 0x40000000, 0, 1, resBadRequest},
        {"byte count past INT32_MAX", 4, 2, 0, 0x10000000, resBadRequest},
        {"byte count that wraps to a small one", 8, 2, 0, 0x10000001, resBadRequest},
        {"offset past INT64_MAX", 4, 2, std::numeric_limits<int64_t>::max() / 4, 1, resBadRequest},
        {"no frames", 2, 2, 0, 0, resNotOpen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        handler.bytesPerSample = c.bytesPerSample;
        handler.sourceChannels = c.channels;
        handler.dataOffset = 44;
        uint8_t destination[16] = {};
        // Starts nonzero so that the check for 0 proves a refusal writes the count.
        uint32_t framesRead = 12345;
        EXPECT_EQ(ReadWaveFrames(file.Reader(), &handler, c.position, c.frames, destination, &framesRead),
                  c.result);
        EXPECT_EQ(framesRead, 0u);
        // No block was even looked up in the cache, so the refusal came before the reader touched
        // its data.
        EXPECT_EQ(host.Stats().finds, 0u);
    }
}

TEST_F(ReadWaveFramesTest, AClosedFileDeliversNothing) {
    AudioHandler handler(2);
    handler.bytesPerSample = 2;
    handler.sourceChannels = 2;
    handler.dataOffset = 44;
    uint8_t destination[16] = {};
    // Both forms of "no reader" are tried: a null context and kNoReader, the value a slot holds
    // after its file is closed. Neither may be dereferenced as a reader.
    for (void* context : {static_cast<void*>(nullptr), reinterpret_cast<void*>(uintptr_t{kNoReader})}) {
        uint32_t framesRead = 1;
        EXPECT_EQ(ReadWaveFrames(context, &handler, 0, 4, destination, &framesRead), resNotOpen);
        EXPECT_EQ(framesRead, 0u);
    }
}

}  // namespace
}  // namespace io_test
