// Streams of a 16-channel file in turn, which make and read the copies of
// its frames kept channel after channel, with one host suite call failing
// at a time: the request that meets the failure answers with a failure and
// the same request then succeeds, every delivery is the file's channel bit
// for bit, and no buffer is left held.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ketch/feature.h"
#include "reliability_session.h"

namespace wave_test {
namespace {

using namespace wave_import;

constexpr int32_t kHostFailure = -42;
constexpr int kStreams = 4;
constexpr uint32_t kRequestFrames = 8192;

class ChannelCopyFaultTest : public ReliabilitySession {
protected:
    void TearDown() override {
        Ketch::Feature::SetMultipleSequences(false);
        ReliabilitySession::TearDown();
    }

    // Streams 0 to kStreams - 1, whole, in requests of kRequestFrames;
    // failures counts the requests that failed and then succeeded again.
    ::testing::AssertionResult ImportStreams(const Source& source, int* failures) {
        Ketch::Feature::SetMultipleSequences(true);
        host_app::ImportedFile file(host(), module());
        if (file.Open(source.path) != resOk) return ::testing::AssertionFailure() << "open";
        std::vector<std::vector<float>> out;
        for (int s = 0; s < kStreams; ++s) {
            if (const int32_t r = file.Describe(s); r != resMoreChannels) {
                return ::testing::AssertionFailure() << "stream " << s << " described as " << r;
            }
            for (int64_t at = 0; at < source.frames; at += kRequestFrames) {
                if (file.Import(at, kRequestFrames, out) != resOk) {
                    ++*failures;
                    if (const int32_t again = file.Import(at, kRequestFrames, out); again != resOk) {
                        return ::testing::AssertionFailure()
                               << "stream " << s << " at " << at << ": the retry gave " << again;
                    }
                }
                for (uint32_t i = 0; i < kRequestFrames; ++i) {
                    const float want = source.at(at + i, s);
                    if (std::memcmp(&out[0][i], &want, sizeof want) != 0) {
                        return ::testing::AssertionFailure() << "stream " << s << " frame " << at + i;
                    }
                }
            }
        }
        return ::testing::AssertionSuccess();
    }
};

TEST_F(ChannelCopyFaultTest, AFailedSuiteCallNeverDeliversAnotherChannelsAudio) {
    const std::string path = dir().File("sixteen.wav");
    ASSERT_TRUE(RunQuietly("sox -R -n -r 44100 -c 16 -b 16 -t wavpcm " + Quoted(path) +
                           " synth 1.3 whitenoise vol 0.5"));  // 1.8 MB: two reader blocks
    const std::optional<Source> source = DecodeSource(path, false);
    ASSERT_TRUE(source.has_value());
    // Read between the runs, so that the memory the host hands out again
    // holds another file's blocks and copies, never this one's.
    const std::string decoyPath = dir().File("sixteen-decoy.wav");
    ASSERT_TRUE(RunQuietly("sox -R -n -r 44100 -c 16 -b 16 -t wavpcm " + Quoted(decoyPath) +
                           " synth 1.3 sine 440 vol 0.5"));
    const std::optional<Source> decoy = DecodeSource(decoyPath, false);
    ASSERT_TRUE(decoy.has_value());

    const host_fault::Call calls[] = {host_fault::Call::CreateBuffer, host_fault::Call::GetAddress,
                                      host_fault::Call::GetSize, host_fault::Call::CacheAdd,
                                      host_fault::Call::CacheFind};
    host().EvictAll();
    host_fault::StartCounting();
    int failures = 0;
    ASSERT_TRUE(ImportStreams(*source, &failures));
    ASSERT_EQ(failures, 0);
    std::map<host_fault::Call, uint32_t> counted;
    for (const host_fault::Call call : calls) counted[call] = host_fault::CallCount(call);

    for (const host_fault::Call call : calls) {
        for (uint32_t nth = 1; nth <= counted[call]; ++nth) {
            SCOPED_TRACE(::testing::Message() << "call kind " << uint32_t(call) << ", failing call " << nth);
            host_fault::Reset();
            ASSERT_TRUE(ImportStreams(*decoy, &failures));
            host().EvictAll();
            host_fault::FailNthCall(call, nth, kHostFailure);
            failures = 0;
            ASSERT_TRUE(ImportStreams(*source, &failures));
            host_fault::Reset();
            host().EvictAll();
            ASSERT_EQ(host().LiveBuffers(), 0) << "a buffer is still held";
        }
    }
}

}  // namespace
}  // namespace wave_test
