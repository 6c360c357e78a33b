// A file driven through the selectors by the host library, on a file sox
// wrote, compared with libsndfile's reading of it.
#include <sndfile.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host_suites.h"
#include "scratch_dir.h"
#include "sndfile_reader.h"

namespace {

using namespace wave_import;

// Opens one sox-made stereo file through host_app::ImportedFile and the loaded module, and
// compares the samples that arrive with libsndfile's floats. The file, its frame count and its
// samples are made once for the suite and shared as statics, while the host and the module are new
// for each test. SetUp has to load and start the module before an ImportedFile is built on it, and
// TearDown shuts it down after the objects local to the test body are gone. The tests go through
// sequential and positioned reads, cache reuse, the refusals without an open reader and the id an
// open is given.
class ImportedFileTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        scratch_ = std::make_unique<wave_test::ScratchDir>("imported-file-test");
        ASSERT_TRUE(scratch_->ok());
        dir_ = scratch_->path();
        // 16-bit stereo, long enough for several 1 MiB reader blocks.
        path_ = dir_ + "/stereo.wav";
        // With -R sox repeats its random numbers from run to run. 8 s at 44100 Hz is 352800 frames
        // of 4 bytes, 1411200 bytes, so the data crosses a 1 MiB boundary.
        const std::string command =
            "sox -R -n -r 44100 -c 2 -b 16 '" + path_ + "' synth 8 sine 300 sine 500 gain -3";
        ASSERT_EQ(std::system(command.c_str()), 0);
        wave_test::SndfileReader file(path_);
        ASSERT_TRUE(file.ok());
        ASSERT_EQ(file.info().channels, 2);
        frames_ = file.info().frames;
        samples_ = file.Read<float>();
        ASSERT_EQ(file.FramesIn(samples_), frames_);
    }
    static void TearDownTestSuite() { scratch_.reset(); }

    void SetUp() override {
        std::string error;
        module_ = host_app::ModuleLibrary::Load(host_app::ModuleLibrary::DefaultPath(), &error);
        ASSERT_NE(module_, nullptr) << error;
        ASSERT_EQ(module_->Startup(), resStartupDone);
    }
    void TearDown() override {
        // TearDown also runs after a fatal failure in SetUp, when module_ can still be null.
        if (module_) module_->Shutdown();
    }

    // Frames [first, first + count) of channel c as libsndfile read them.
    static std::vector<float> Expected(int64_t first, uint32_t count, int c) {
        // The zeros are the silence expected past the end. samples_ is interleaved stereo, so
        // frame f of channel c is at f * 2 + c.
        std::vector<float> out(count, 0.0f);
        for (uint32_t i = 0; i < count && first + i < frames_; ++i) out[i] = samples_[(first + i) * 2 + c];
        return out;
    }

    host_app::Host host_;
    std::unique_ptr<host_app::ModuleLibrary> module_;
    static inline std::unique_ptr<wave_test::ScratchDir> scratch_;
    static std::string dir_;
    static std::string path_;
    static int64_t frames_;
    static std::vector<float> samples_;
};
std::string ImportedFileTest::dir_;
std::string ImportedFileTest::path_;
int64_t ImportedFileTest::frames_ = 0;
std::vector<float> ImportedFileTest::samples_;

TEST_F(ImportedFileTest, SequentialImportsContinueAndRewindStartsOver) {
    host_app::ImportedFile file(host_, *module_);
    ASSERT_EQ(file.Open(path_), resOk);
    ASSERT_EQ(file.Describe(), resOk);
    EXPECT_EQ(file.Info().frameCount, frames_);
    std::vector<std::vector<float>> out;
    // ImportNext takes no position: the second round gets frames 100000 to 199999 only if the file
    // object carried on where the first stopped.
    for (int64_t first : {int64_t(0), int64_t(100000)}) {
        ASSERT_EQ(file.ImportNext(100000, out), resOk);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0], Expected(first, 100000, 0));
        EXPECT_EQ(out[1], Expected(first, 100000, 1));
    }
    ASSERT_EQ(file.Rewind(), resOk);
    ASSERT_EQ(file.ImportNext(1000, out), resOk);
    EXPECT_EQ(out[1], Expected(0, 1000, 1));

    // Past the end the host receives silence.
    ASSERT_EQ(file.Import(frames_ - 10, 100, out), resOk);
    // Ten frames of audio are left at this start; the other 90 expected values are zeros.
    EXPECT_EQ(out[0], Expected(frames_ - 10, 100, 0));
    // A start beyond the end is refused, unlike a range that merely runs over it.
    EXPECT_EQ(file.Import(frames_ + 1, 100, out), resBadRequest);
}

TEST_F(ImportedFileTest, EveryBufferTheModuleTookIsReleasedAndCachedBlocksAreReused) {
    {
        host_app::ImportedFile file(host_, *module_);
        ASSERT_EQ(file.Open(path_), resOk);
        ASSERT_EQ(file.Describe(), resOk);
        std::vector<std::vector<float>> out;
        // 352800 frames in steps of 65536 take six requests; the last starts at 327680 and runs
        // past the end.
        for (int64_t position = 0; position < frames_; position += 65536) {
            ASSERT_EQ(file.Import(position, 65536, out), resOk);
        }
        const host_app::CacheStats first = host_.Stats();
        EXPECT_GT(first.adds, 1u);
        // Only the cache holds blocks between requests.
        EXPECT_EQ(host_.LiveBuffers(), int32_t(first.blocks));

        // A second pass finds every block in the cache.
        for (int64_t position = 0; position < frames_; position += 65536) {
            ASSERT_EQ(file.Import(position, 65536, out), resOk);
        }
        const host_app::CacheStats second = host_.Stats();
        // An unchanged add count shows that the second pass brought no new block into the cache.
        EXPECT_EQ(second.adds, first.adds);
        EXPECT_GT(second.hits, first.hits);
        // The division rounds down to the start of the last request: 352799 / 65536 * 65536 is
        // 327680, which is what out still holds.
        EXPECT_EQ(out[0], Expected((frames_ - 1) / 65536 * 65536, 65536, 0));
    }
    // The file object is gone by now, so the buffers still alive are the cache's own; evicting
    // them must bring the count to zero.
    host_.EvictAll();
    EXPECT_EQ(host_.LiveBuffers(), 0);
}

TEST_F(ImportedFileTest, WithoutAReaderNothingIsAskedOfTheModule) {
    host_app::ImportedFile file(host_, *module_);
    std::vector<std::vector<float>> out;
    EXPECT_EQ(file.Describe(), resNotOpen);
    EXPECT_EQ(file.Import(0, 10, out), resNotOpen);
    EXPECT_EQ(file.Open(dir_ + "/missing.wav"), resOpenFailed);
    // A failed open must leave no slot behind, or the calls after it would reach a reader that
    // does not exist.
    EXPECT_EQ(file.Slot(), kNoReader);
    ASSERT_EQ(file.Open(path_), resOk);
    ASSERT_EQ(file.Describe(), resOk);
    ASSERT_EQ(file.Close(), resOk);
    EXPECT_EQ(file.Slot(), kNoReader);
    EXPECT_EQ(file.Import(0, 10, out), resNotOpen);
    EXPECT_NE(file.PrivateData(), nullptr) << "close keeps the description";
    // Dispose is the step that gives up the private data; Close above left it in place.
    EXPECT_EQ(file.Dispose(), resOk);
    EXPECT_EQ(file.PrivateData(), nullptr);
}

TEST_F(ImportedFileTest, EachOpenGetsItsOwnCacheFileId) {
    host_app::ImportedFile a(host_, *module_);
    host_app::ImportedFile b(host_, *module_);
    ASSERT_EQ(a.Open(path_), resOk);
    ASSERT_EQ(b.Open(path_), resOk);
    // Both opens name the same path, so the id has to come from the open and not from the name.
    EXPECT_NE(a.HostFileId(), b.HostFileId());
    EXPECT_EQ(a.OpenRecord().hostFileId, a.HostFileId());
    EXPECT_EQ(a.Path16(), host_app::ToUtf16(path_));
}

}  // namespace
