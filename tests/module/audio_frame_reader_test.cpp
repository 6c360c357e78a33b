// Which frames an import delivers from an open file: the file's own stored
// bytes only when the handler reads through the file's frame reader; any
// other frame reader's frames even when a reader is passed with the request,
// whose cached blocks hold other bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/import_audio.h"
#include "audio/read_wave_frames.h"
#include "audio/wave_file_state.h"
#include "io_fixture.h"
#include "synthetic_stream.h"

namespace io_test {
namespace {

using wave_module::FrameReader;
using wave_module::ImportRequest;
using wave_module::WaveFileState;

// 16-bit stereo from byte 44 of the pattern file, a whole cached block and
// more.
constexpr int64_t kDataOffset = 44;
constexpr uint32_t kFrames = 300000;
constexpr int64_t kFileSize = kDataOffset + int64_t{kFrames} * 4;

class ImportFrameReaderTest : public IoTest {
protected:
    void SetUp() override {
        IoTest::SetUp();
        path = dir.File("stereo.bin");
        WritePatternFile(path, kFileSize);
    }

    // Imports count frames from position through frames, with the open
    // file's reader passed as the host passes it, into out[2].
    void Import(FrameReader& frames, AsyncFileReader* reader, int64_t position, uint32_t count) {
        const wave_module::StreamDescription stream{.sourceChannels = 2,
                                                    .outputChannels = 2,
                                                    .bytesPerSample = 2,
                                                    .sampleType = wave_module::kSampleInt16,
                                                    .totalFrames = kFrames,
                                                    .dataOffset = kDataOffset};
        WaveFileState state(wave_module::FormatDescription{{}, stream, {}}, frames);
        for (auto& o : out) o.assign(count, -9.0f);
        float* buffers[2] = {out[0].data(), out[1].data()};
        ASSERT_EQ(wave_module::ImportAudio(ImportRequest{position, count, buffers, &state}, reader), resOk);
    }

    std::string path;
    std::vector<float> out[2];
};

TEST_F(ImportFrameReaderTest, TheFileBytesComeOnlyThroughTheFilesFrameReader) {
    OpenFile file(host, path);
    ASSERT_EQ(file.Open(), resOk);
    // From the first frame, and across the end of the first cached block.
    for (const int64_t position : {int64_t{0}, int64_t{kMiB / 4 - 1000}}) {
        SCOPED_TRACE(position);
        constexpr uint32_t kCount = 5000;

        wave_test::SyntheticStream synthetic;
        Import(synthetic, file.Reader(), position, kCount);
        ASSERT_FALSE(synthetic.reads.empty());
        for (uint32_t c = 0; c < 2; ++c) {
            for (uint32_t i = 0; i < kCount; ++i) {
                ASSERT_EQ(out[c][i], wave_test::SyntheticStream::Expected(position + i, c))
                    << "channel " << c << " frame " << i;
            }
        }

        Import(wave_module::WaveFrames(), file.Reader(), position, kCount);
        const std::vector<uint8_t> stored =
            Pattern(kDataOffset + position * 4, int64_t{kCount} * 4, kFileSize);
        for (uint32_t c = 0; c < 2; ++c) {
            for (uint32_t i = 0; i < kCount; ++i) {
                int16_t sample;
                std::memcpy(&sample, &stored[std::size_t(i) * 4 + c * 2], 2);
                ASSERT_EQ(out[c][i], float(sample) / 32768.0f) << "channel " << c << " frame " << i;
            }
        }
    }
}

}  // namespace
}  // namespace io_test
