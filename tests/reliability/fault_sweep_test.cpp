// One failure at a time at every call a whole file session makes to the
// host's suites, the kernel and the codec manager: the calls of a clean
// session are counted, then the session is run once per call with that call
// failing. Each time the request that meets the failure answers with the code
// the design gives for it, the same request then succeeds (the reader and the
// file state survive the failure), every delivery is the source's audio bit
// for bit, and the session leaves nothing behind.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "reliability_session.h"

namespace wave_test {
namespace {

using namespace wave_import;

// kKernelShort: the call moves fewer bytes than asked (`failure` at most)
// and reports success, as a transfer cut short does.
enum class Layer { kHost, kKernel, kKernelShort, kCodec };

// A status no suite of the host gives on its own, so that a pass-through is
// seen to be one.
constexpr int32_t kHostFailure = -42;

struct Point {
    const char* name;
    Layer layer;
    uint32_t call;    // host_fault::Call, win32_fault::Call or acm_fault::Call
    int32_t failure;  // the suite status, kernel error or codec result injected
    bool compressed;  // which source the session reads
    // The results allowed from the request that meets the failure, by the
    // kind of request. A failure that lands elsewhere is a fault.
    std::map<Step::Kind, std::set<int32_t>> expected;
    // A refused codec stream close leaves its stream open.
    uint32_t streamsLeft = 0;
};

void PrintTo(const Point& p, std::ostream* out) { *out << p.name; }

void StartCounting(const Point& p) {
    switch (p.layer) {
        case Layer::kHost: host_fault::StartCounting(); return;
        case Layer::kKernel:
        case Layer::kKernelShort: win32_fault::StartCounting(); return;
        case Layer::kCodec: acm_fault::StartCounting(); return;
    }
}

uint32_t CallCount(const Point& p) {
    switch (p.layer) {
        case Layer::kHost: return host_fault::CallCount(host_fault::Call(p.call));
        case Layer::kKernel:
        case Layer::kKernelShort: return win32_fault::CallCount(win32_fault::Call(p.call));
        case Layer::kCodec: return acm_fault::CallCount(acm_fault::Call(p.call));
    }
    return 0;
}

void FailNth(const Point& p, uint32_t nth) {
    switch (p.layer) {
        case Layer::kHost: host_fault::FailNthCall(host_fault::Call(p.call), nth, p.failure); return;
        case Layer::kKernel:
            win32_fault::FailNthCall(win32_fault::Call(p.call), nth, DWORD(p.failure));
            return;
        case Layer::kKernelShort:
            win32_fault::ShortenNthCall(win32_fault::Call(p.call), nth, DWORD(p.failure));
            return;
        case Layer::kCodec: acm_fault::FailNthCall(acm_fault::Call(p.call), nth, MMRESULT(p.failure)); return;
    }
}

// A session over the PCM source's reader blocks: the first block, a range
// across into the second (reading in sequence, which starts read-ahead of
// the next blocks), the third block (read ahead, or being read), a jump to
// the fifth, sequential imports around a rewind, a continuation, and close
// before dispose.
// clang-format off
const std::vector<Step> kPcmSession = {
    {Step::kOpen},
    {Step::kDescribe},
    {Step::kImport, 0, 1000},
    {Step::kImport, 262000, 3000},
    {Step::kImport, 600000, 3000},
    {Step::kImport, 1100000, 2000},
    {Step::kImportNext, 0, 5000},
    {Step::kRewind},
    {Step::kImportNext, 0, 5000},
    {Step::kImport, -1, 2000},
    {Step::kClose},
    {Step::kDispose},
};
// clang-format on

// The compressed source in order, as it can only be read: a start, a long
// continuation over many codec blocks (and the first enlargement of the
// handler's block), a restart from frame 0 and one more continuation.
// clang-format off
const std::vector<Step> kAdpcmSession = {
    {Step::kOpen},
    {Step::kDescribe},
    {Step::kImport, 0, 3000},
    {Step::kImport, 1, 20000},
    {Step::kImport, 0, 500},
    {Step::kImportNext, 0, 700},
    {Step::kClose},
    {Step::kDispose},
};
// clang-format on

using H = host_fault::Call;
using K = win32_fault::Call;
using A = acm_fault::Call;

// A read-ahead that cannot start is no failure (resOk among the results):
// the block is read when it is needed.
// clang-format off
const Point kPoints[] = {
    // Host suites, met only by block reads of uncompressed audio.
    {"host_create_buffer", Layer::kHost, uint32_t(H::CreateBuffer), kHostFailure, false,
     {{Step::kImport, {resOutOfMemory, resOk}}, {Step::kImportNext, {resOutOfMemory, resOk}}}},
    {"host_get_address", Layer::kHost, uint32_t(H::GetAddress), kHostFailure, false,
     {{Step::kImport, {kHostFailure, resOk}}, {Step::kImportNext, {kHostFailure, resOk}}}},
    {"host_get_size", Layer::kHost, uint32_t(H::GetSize), kHostFailure, false,
     {{Step::kImport, {kHostFailure}}, {Step::kImportNext, {kHostFailure}}}},
    // A failed find is a miss and a failed add a block read again later.
    {"host_cache_find", Layer::kHost, uint32_t(H::CacheFind), kHostFailure, false,
     {{Step::kImport, {resOk}}, {Step::kImportNext, {resOk}}}},
    {"host_cache_add", Layer::kHost, uint32_t(H::CacheAdd), kHostFailure, false,
     {{Step::kImport, {resOk}}, {Step::kImportNext, {resOk}}}},

    // Kernel calls of the reader, the worker and the chunk scan.
    {"kernel_create_file", Layer::kKernel, uint32_t(K::CreateFileW), ERROR_ACCESS_DENIED, false,
     {{Step::kOpen, {resOpenFailed}}}},
    {"kernel_get_file_size", Layer::kKernel, uint32_t(K::GetFileSize), ERROR_GEN_FAILURE, false,
     {{Step::kOpen, {resOpenFailed}}}},
    // The first call creates the port; the association that follows is
    // not examined.
    {"kernel_completion_port", Layer::kKernel, uint32_t(K::CreateIoCompletionPort), ERROR_NOT_ENOUGH_MEMORY,
     false, {{Step::kOpen, {resOpenFailed, resOk}}}},
    {"kernel_create_thread", Layer::kKernel, uint32_t(K::CreateThread), ERROR_NOT_ENOUGH_MEMORY, false,
     {{Step::kOpen, {resOpenFailed}}}},
    // The stop packet is posted again until the worker takes it.
    {"kernel_post_completion", Layer::kKernel, uint32_t(K::PostQueuedCompletionStatus), ERROR_GEN_FAILURE,
     false, {{Step::kClose, {resOk}}}},
    // A chunk header that cannot be read is an I/O failure, not a missing
    // chunk; one past the end of the file is the end the scan would have
    // found anyway. An unreadable fmt body is its own code.
    {"kernel_read_pcm", Layer::kKernel, uint32_t(K::ReadFile), ERROR_READ_FAULT, false,
     {{Step::kDescribe, {resIoFailed, resFileUnreadable, resOk}},
      {Step::kImport, {resIoFailed, resOk}},
      {Step::kImportNext, {resIoFailed, resOk}}}},
    // A read that comes back short is an I/O failure wherever the file
    // as opened has the bytes; nothing is delivered in their place.
    {"kernel_short_read_pcm", Layer::kKernelShort, uint32_t(K::ReadFile), 4096, false,
     {{Step::kDescribe, {resIoFailed, resFileUnreadable, resOk}},
      {Step::kImport, {resIoFailed, resOk}},
      {Step::kImportNext, {resIoFailed, resOk}}}},
    {"kernel_seek_pcm", Layer::kKernel, uint32_t(K::SetFilePointer), ERROR_NEGATIVE_SEEK, false,
     {{Step::kDescribe, {resIoFailed}}, {Step::kImport, {resIoFailed}}, {Step::kImportNext, {resIoFailed}}}},
    // The chunk scan's positions: a length that cannot be learnt only
    // leaves the RIFF size unclamped; a position in the file that cannot be
    // taken or reached is an I/O failure.
    {"kernel_seek64_pcm", Layer::kKernel, uint32_t(K::SetFilePointerEx), ERROR_NEGATIVE_SEEK, false,
     {{Step::kDescribe, {resOk, resIoFailed, resFileUnreadable}}}},

    // The compressed path: its own reads through the access handle and its
    // global memory blocks.
    {"kernel_read_adpcm", Layer::kKernel, uint32_t(K::ReadFile), ERROR_READ_FAULT, true,
     {{Step::kDescribe, {resIoFailed, resFileUnreadable, resOk}},
      {Step::kImport, {resIoFailed}},
      {Step::kImportNext, {resIoFailed}}}},
    {"kernel_short_read_adpcm", Layer::kKernelShort, uint32_t(K::ReadFile), 100, true,
     {{Step::kDescribe, {resIoFailed, resFileUnreadable, resOk}},
      {Step::kImport, {resIoFailed}},
      {Step::kImportNext, {resIoFailed}}}},
    {"kernel_seek64_adpcm", Layer::kKernel, uint32_t(K::SetFilePointerEx), ERROR_NEGATIVE_SEEK, true,
     {{Step::kDescribe, {resOk, resIoFailed, resFileUnreadable}},
      {Step::kImport, {resIoFailed}},
      {Step::kImportNext, {resIoFailed}}}},
    {"kernel_global_alloc", Layer::kKernel, uint32_t(K::GlobalAlloc), ERROR_NOT_ENOUGH_MEMORY, true,
     {{Step::kImport, {resOutOfMemory}}, {Step::kImportNext, {resOutOfMemory}}}},
    {"kernel_global_lock", Layer::kKernel, uint32_t(K::GlobalLock), ERROR_NOT_ENOUGH_MEMORY, true,
     {{Step::kImport, {resOutOfMemory}}, {Step::kImportNext, {resOutOfMemory}}}},

    // The codec manager, at describe and at import.
    {"codec_format_suggest", Layer::kCodec, uint32_t(A::FormatSuggest), ACMERR_NOTPOSSIBLE, true,
     {{Step::kDescribe, {resUnsupportedFormat}}}},
    // At import the manager's own result reaches the host.
    {"codec_stream_open", Layer::kCodec, uint32_t(A::StreamOpen), MMSYSERR_NOMEM, true,
     {{Step::kDescribe, {resDecodeFailed}}, {Step::kImport, {MMSYSERR_NOMEM}}, {Step::kImportNext, {MMSYSERR_NOMEM}}}},
    // One failed size query falls back to sizing one second of PCM.
    {"codec_stream_size", Layer::kCodec, uint32_t(A::StreamSize), ACMERR_NOTPOSSIBLE, true,
     {{Step::kDescribe, {resOk}}}},
    // A failed first preparation is followed by a second one.
    {"codec_prepare", Layer::kCodec, uint32_t(A::PrepareHeader), ACMERR_NOTPOSSIBLE, true,
     {{Step::kImport, {resOk, resDecodeFailed}}, {Step::kImportNext, {resOk, resDecodeFailed}}}},
    {"codec_convert", Layer::kCodec, uint32_t(A::Convert), ACMERR_NOTPOSSIBLE, true,
     {{Step::kImport, {resDecodeFailed}}, {Step::kImportNext, {resDecodeFailed}}}},
    {"codec_unprepare", Layer::kCodec, uint32_t(A::UnprepareHeader), ACMERR_UNPREPARED, true,
     {{Step::kImport, {resOk}}, {Step::kImportNext, {resOk}}}},
    {"codec_stream_close", Layer::kCodec, uint32_t(A::StreamClose), MMSYSERR_INVALHANDLE, true,
     {{Step::kDescribe, {resOk}}, {Step::kClose, {resOk}}}, 1},
};
// clang-format on

class FaultSweep : public ReliabilitySession, public ::testing::WithParamInterface<Point> {
protected:
    const Source& source() const { return GetParam().compressed ? adpcm() : pcm(); }
    const std::vector<Step>& steps() const { return GetParam().compressed ? kAdpcmSession : kPcmSession; }

    // Runs the session with one call armed to fail. The request that meets
    // the failure must answer as the design says for its kind and then
    // succeed when asked again; every other request succeeds. Which request
    // meets it is not predicted: read-ahead completes on other threads, so
    // the calls of a session need not come in the same order each time.
    void RunArmedSession() {
        FileSession session(host(), module(), source());
        bool failed = false;
        for (std::size_t i = 0; i < steps().size(); ++i) {
            const Step& step = steps()[i];
            SCOPED_TRACE(std::string(StepName(step.kind)) + " (step " + std::to_string(i) + ")");
            const int32_t result = session.Run(step);
            if (result == resOk) continue;
            ASSERT_FALSE(failed) << "a second failure, " << result;
            failed = true;
            const auto allowed = GetParam().expected.find(step.kind);
            ASSERT_NE(allowed, GetParam().expected.end())
                << "the failure reached an unexpected request: " << result;
            EXPECT_TRUE(allowed->second.count(result)) << "result " << result;
            ASSERT_EQ(session.Run(step), resOk) << "asked again";
        }
    }
};

TEST_P(FaultSweep, EveryCallOfASessionMayFail) {
    const Point& p = GetParam();
    const Census clean = TakeCensus(host());
    // Every buffer is the cache's or nobody's between sessions.
    ASSERT_EQ(clean.liveBuffers, 0);

    // The calls of a clean session.
    StartCounting(p);
    {
        FileSession session(host(), module(), source());
        for (const Step& step : steps()) ASSERT_EQ(session.Run(step), resOk) << StepName(step.kind);
    }
    const uint32_t calls = CallCount(p);
    ASSERT_EQ(TakeCensus(host()), clean);
    ASSERT_GT(calls, 0u) << "the session never makes the call";

    for (uint32_t n = 1; n <= calls; ++n) {
        SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(calls) + " fails");
        ResetAllHooks();
        const Census before = TakeCensus(host());
        FailNth(p, n);
        RunArmedSession();
        ResetAllHooks();
        Census expectedAfter = before;
        expectedAfter.codecStreams += p.streamsLeft;
        ASSERT_EQ(TakeCensus(host()), expectedAfter);
    }
}

INSTANTIATE_TEST_SUITE_P(Points, FaultSweep, ::testing::ValuesIn(kPoints),
                         [](const ::testing::TestParamInfo<Point>& info) { return info.param.name; });

// A cache that keeps no block a moment longer than someone holds it: every
// read finds its block gone and reads it again, and the buffers still
// balance without the host's help.
TEST_F(ReliabilitySession, ACacheThatEvictsEverythingChangesNoDelivery) {
    const Census before = TakeCensus(host());
    host_fault::EvictEverything(true);
    FileSession session(host(), module(), pcm());
    for (const Step& step : kPcmSession) ASSERT_EQ(session.Run(step), resOk) << StepName(step.kind);
    EXPECT_EQ(host().Stats().blocks, 0u);
    EXPECT_EQ(host().LiveBuffers(), 0);
    EXPECT_EQ(TakeCensus(host()), before);
}

}  // namespace
}  // namespace wave_test
