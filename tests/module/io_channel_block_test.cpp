// Copies of a file's frames kept channel after channel in the host's cache:
// each channel's samples are the file's own, at copy edges, at frames two
// reader blocks share and at the file's end, and a copy is made once.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "eventually.h"
#include "io/channel_block.h"
#include "io_fixture.h"

namespace io_test {
namespace {

using wave_module::ChannelBlockFrames;
using wave_module::ChannelBlockView;
using wave_module::FrameLayout;
using wave_module::ReleaseChannelBlock;
using wave_module::ViewChannelBlock;

class ChannelBlockTest : public IoTest {
protected:
    void SetUp() override {
        IoTest::SetUp();
        path = dir.File("pattern.bin");
        WritePatternFile(path, kFileSize);
    }

    // Frames of which every byte lies in the file.
    static int64_t FramesInFile(const FrameLayout& l) {
        return (kFileSize - l.dataOffset) / (int64_t{l.sampleBytes} * l.channels);
    }

    // Every sample of every channel in the view against the file's bytes.
    static ::testing::AssertionResult HoldsTheFilesSamples(const ChannelBlockView& view, const FrameLayout& l,
                                                           int64_t frame) {
        const int64_t frameBytes = int64_t{l.sampleBytes} * l.channels;
        const std::vector<uint8_t> stored =
            Pattern(l.dataOffset + frame * frameBytes, view.frames * frameBytes, kFileSize);
        for (uint32_t c = 0; c < l.channels; ++c) {
            for (uint32_t i = 0; i < view.frames; ++i) {
                const uint8_t* want = stored.data() + i * frameBytes + c * l.sampleBytes;
                const uint8_t* got = view.rows + c * view.rowStride + std::size_t(i) * l.sampleBytes;
                if (std::memcmp(want, got, l.sampleBytes) != 0) {
                    return ::testing::AssertionFailure() << "channel " << c << " frame " << frame + i;
                }
            }
        }
        return ::testing::AssertionSuccess();
    }

    // The file ends 4321 bytes into its fourth block, part way into a frame.
    static constexpr int64_t kFileSize = 3 * kMiB + 4321;
    std::string path;
};

// The layouts take each transposition: 16-bit in registers (8 and 64
// channels, with a tail of frames), and one sample at a time for the other
// widths; odd data offsets make frames that two blocks share.
const FrameLayout kLayouts[] = {
    {44, 2, 64}, {68, 2, 8}, {58, 3, 9}, {45, 1, 17}, {80, 4, 12}, {72, 8, 10}, {46, 2, 11},
};

TEST_F(ChannelBlockTest, EveryChannelHoldsTheFilesSamplesAtEveryEdge) {
    OpenFile file(host, path);
    ASSERT_EQ(file.Open(), resOk);
    AsyncFileReader& reader = *file.Reader();
    for (const FrameLayout& l : kLayouts) {
        SCOPED_TRACE(::testing::Message()
                     << l.sampleBytes << " bytes x " << l.channels << " from " << l.dataOffset);
        const int64_t perCopy = ChannelBlockFrames(l);
        ASSERT_GT(perCopy, 0);
        const int64_t frameBytes = int64_t{l.sampleBytes} * l.channels;
        const int64_t last = FramesInFile(l) - 1;
        const int64_t straddling = (kMiB - l.dataOffset) / frameBytes;  // holds byte kMiB - 1
        const int64_t frames[] = {0,   1, perCopy - 1, perCopy, 2 * perCopy + 3, straddling, straddling + 1,
                                  last};
        for (const int64_t frame : frames) {
            SCOPED_TRACE(frame);
            ChannelBlockView view;
            ASSERT_EQ(ViewChannelBlock(reader, l, frame, &view), resOk);
            // The view runs to its copy's end, or to the last whole frame.
            EXPECT_EQ(int64_t{view.frames}, std::min(perCopy - frame % perCopy, last + 1 - frame));
            EXPECT_TRUE(HoldsTheFilesSamples(view, l, frame));
            ReleaseChannelBlock(view);
        }
        // The frame the file's end cuts through, and any after it, are no
        // copy's: the caller delivers them as silence.
        ChannelBlockView view;
        EXPECT_EQ(ViewChannelBlock(reader, l, last + 1, &view), resIoFailed);
        EXPECT_EQ(ViewChannelBlock(reader, l, -1, &view), resIoFailed);
        EXPECT_EQ(view.entry.buffer, nullptr);
    }
    EXPECT_EQ(file.Close(), resOk);
}

TEST_F(ChannelBlockTest, ACopyIsMadeOnceAndACopyOfAnotherLayoutIsNeverTakenForIt) {
    OpenFile file(host, path);
    ASSERT_EQ(file.Open(), resOk);
    AsyncFileReader& reader = *file.Reader();
    const FrameLayout wide{44, 2, 64}, other{44, 2, 32};
    ChannelBlockView view;
    ASSERT_EQ(ViewChannelBlock(reader, wide, 10, &view), resOk);
    ReleaseChannelBlock(view);
    // The read-ahead that the block reads started enters its blocks too.
    ASSERT_TRUE(
        wave_test::Eventually([] { return wave_module::CompletionWorker::Snapshot().pendingRequests == 0; }));
    const host_app::CacheStats made = host.Stats();
    ASSERT_EQ(ViewChannelBlock(reader, wide, 20, &view), resOk);
    EXPECT_TRUE(HoldsTheFilesSamples(view, wide, 20));
    ReleaseChannelBlock(view);
    EXPECT_EQ(host.Stats().adds, made.adds) << "the copy was made again";

    // Both layouts' first copy sits under the same key.
    for (const FrameLayout& l : {other, wide, other}) {
        SCOPED_TRACE(l.channels);
        ASSERT_EQ(ViewChannelBlock(reader, l, 5, &view), resOk);
        EXPECT_TRUE(HoldsTheFilesSamples(view, l, 5));
        ReleaseChannelBlock(view);
    }
    EXPECT_EQ(file.Close(), resOk);
    EXPECT_EQ(host.LiveBuffers(), int32_t(host.Stats().blocks)) << "a view's buffer was not released";
}

// Copies are made once streams of two channels have read through the
// reader; before that a missing copy is no copy, and nothing is made.
TEST_F(ChannelBlockTest, CopiesAreMadeOnceASecondChannelsStreamReads) {
    OpenFile file(host, path);
    ASSERT_EQ(file.Open(), resOk);
    AsyncFileReader& reader = *file.Reader();
    const bool several[] = {reader.NoteStreamChannel(3), reader.NoteStreamChannel(3),
                            reader.NoteStreamChannel(5), reader.NoteStreamChannel(3)};
    EXPECT_FALSE(several[0]);
    EXPECT_FALSE(several[1]);
    EXPECT_TRUE(several[2]);
    EXPECT_TRUE(several[3]) << "a stream of the first channel again forgot the second";

    const FrameLayout l{44, 2, 16};
    ChannelBlockView view;
    EXPECT_EQ(ViewChannelBlock(reader, l, 100, &view, wave_module::CopyMaking::kFindOnly), resIoFailed);
    EXPECT_EQ(view.entry.buffer, nullptr);
    ASSERT_TRUE(
        wave_test::Eventually([] { return wave_module::CompletionWorker::Snapshot().pendingRequests == 0; }));
    const uint64_t adds = host.Stats().adds;
    EXPECT_EQ(ViewChannelBlock(reader, l, 100, &view, wave_module::CopyMaking::kFindOnly), resIoFailed);
    EXPECT_EQ(host.Stats().adds, adds) << "a copy was made";
    ASSERT_EQ(ViewChannelBlock(reader, l, 100, &view), resOk);
    ReleaseChannelBlock(view);
    ASSERT_EQ(ViewChannelBlock(reader, l, 100, &view, wave_module::CopyMaking::kFindOnly), resOk);
    EXPECT_TRUE(HoldsTheFilesSamples(view, l, 100));
    ReleaseChannelBlock(view);
    EXPECT_EQ(file.Close(), resOk);
}

TEST_F(ChannelBlockTest, AFrameWiderThanACopyHasNone) {
    OpenFile file(host, path);
    ASSERT_EQ(file.Open(), resOk);
    const FrameLayout tooWide{0, 8, 65535};  // 512 KiB a frame: fits a copy once
    EXPECT_EQ(ChannelBlockFrames(tooWide), 1u);
    EXPECT_EQ(ChannelBlockFrames(FrameLayout{0, 8, 0}), 0u);
    ChannelBlockView view;
    EXPECT_EQ(ViewChannelBlock(*file.Reader(), FrameLayout{0, 8, 0}, 0, &view), resIoFailed);
    EXPECT_EQ(ViewChannelBlock(*file.Reader(), tooWide, 0, &view), resOk);
    EXPECT_TRUE(HoldsTheFilesSamples(view, tooWide, 0));
    ReleaseChannelBlock(view);
    EXPECT_EQ(file.Close(), resOk);
}

}  // namespace
}  // namespace io_test
