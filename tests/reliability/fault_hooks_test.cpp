// The test hooks the sweeps rely on: an armed call fails exactly once, with
// the chosen value and no other effect, the calls around it work, and the
// counts of open objects follow what is opened and closed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "reliability_session.h"

namespace wave_test {
namespace {

// Tests the fault injection by making real calls through the host's suites, the codec manager and
// the kernel, and comparing what comes back with what was armed. A fixture fetches the suite
// tables before a test body runs, and the bodies then call through those pointers directly. A hook
// is armed just before the call it targets, because its ordinal counts calls made from then on.
// Counts of open objects are compared with a baseline taken at the start of the test, so objects
// that already exist do not matter.
struct HostSuites {
    const wave_import::CreatorSuite* creator = nullptr;
    const wave_import::BufferSuite* buffers = nullptr;
    const wave_import::SizeSuite* sizes = nullptr;
    const wave_import::CacheSuite* cache = nullptr;
};

HostSuites Acquire(host_app::Host& host) {
    const wave_import::BasicSuite* basic = host.Parms()->services->utilities->getBasicSuite();
    HostSuites s;
    // One untyped cell serves the four requests in turn, so its value must be cast and stored
    // before the next request overwrites it.
    const void* suite = nullptr;
    basic->acquireSuite(wave_import::kCreatorSuiteName, wave_import::kCreatorSuiteVersion, &suite);
    s.creator = static_cast<const wave_import::CreatorSuite*>(suite);
    basic->acquireSuite(wave_import::kBufferSuiteName, wave_import::kBufferSuiteVersion, &suite);
    s.buffers = static_cast<const wave_import::BufferSuite*>(suite);
    basic->acquireSuite(wave_import::kSizeSuiteName, wave_import::kSizeSuiteVersion, &suite);
    s.sizes = static_cast<const wave_import::SizeSuite*>(suite);
    basic->acquireSuite(wave_import::kCacheSuiteName, wave_import::kCacheSuiteVersion, &suite);
    s.cache = static_cast<const wave_import::CacheSuite*>(suite);
    return s;
}

// Differs from the 0 that means success, and the checks compare the exact value, so some other
// error from the suite does not pass for the injected one.
constexpr int32_t kStatus = -42;

class FaultHooks : public ReliabilitySession {
protected:
    void SetUp() override {
        ReliabilitySession::SetUp();
        suites_ = Acquire(host());
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the four
        // pointers without checking them again.
        ASSERT_TRUE(suites_.creator && suites_.buffers && suites_.sizes && suites_.cache);
    }
    // Turns a failing status into a null handle, so callers only assert on the handle. The caller
    // holds the buffer and has to release it.
    wave_import::VexelHandle Create() {
        wave_import::VexelHandle buffer = nullptr;
        return suites_.creator->createBuffer(&buffer, wave_import::kVexelKindBlock, 4096, 16) == 0 ? buffer
                                                                                                   : nullptr;
    }
    HostSuites suites_;
};

// Each entry's second call fails with the status and a cleared cell; the
// first and third work, and all three are counted.
TEST_F(FaultHooks, TheArmedSuiteCallFailsOnceAndClearsItsCell) {
    using host_fault::Call;
    // GetAddress and GetSize work on this block, and CacheFind looks it up under key 7. It is
    // created before the loop, whose Reset drops this createBuffer call from the counts.
    wave_import::VexelHandle block = Create();
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(suites_.cache->add(7, block, 0), 0);
    struct Case {
        Call entry;
        // The lambdas capture nothing, so they convert to plain function pointers and get the
        // suites and block as arguments. Handles, addresses and sizes are all widened into cell,
        // which lets one loop test them against zero.
        int32_t (*call)(const HostSuites&, wave_import::VexelHandle, uintptr_t* cell);
    };
    const Case cases[] = {
        {Call::CreateBuffer,
         [](const HostSuites& s, wave_import::VexelHandle, uintptr_t* cell) {
             // Starts non-null, so a null after the refused call shows that the call cleared the
             // cell rather than left it alone.
             wave_import::VexelHandle made = reinterpret_cast<wave_import::VexelHandle>(1);
             const int32_t status = s.creator->createBuffer(&made, wave_import::kVexelKindBlock, 64, 16);
             *cell = reinterpret_cast<uintptr_t>(made);
             if (made != nullptr) s.buffers->release(made);
             return status;
         }},
        {Call::GetAddress,
         [](const HostSuites& s, wave_import::VexelHandle b, uintptr_t* cell) {
             void* address = reinterpret_cast<void*>(1);
             const int32_t status = s.buffers->getAddress(b, wave_import::kVexelAccessRead, &address);
             *cell = reinterpret_cast<uintptr_t>(address);
             return status;
         }},
        {Call::GetSize,
         [](const HostSuites& s, wave_import::VexelHandle b, uintptr_t* cell) {
             uint32_t size = 1;
             const int32_t status = s.sizes->getSize(b, &size);
             *cell = size;
             return status;
         }},
        {Call::CacheFind,
         [](const HostSuites& s, wave_import::VexelHandle, uintptr_t* cell) {
             wave_import::VexelHandle found = reinterpret_cast<wave_import::VexelHandle>(1);
             const int32_t status = s.cache->find(7, 0, &found);
             *cell = reinterpret_cast<uintptr_t>(found);
             // A successful find gives the caller its own hold on the block, which must be
             // released in addition to the creator's.
             if (found != nullptr) s.buffers->release(found);
             return status;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.entry));
        // Drops the counts of the previous entry, so that the total of 3 below belongs to this
        // entry alone.
        host_fault::Reset();
        host_fault::FailNthCall(c.entry, 2, kStatus);
        uintptr_t cell = 0;
        EXPECT_EQ(c.call(suites_, block, &cell), 0);
        EXPECT_NE(cell, 0u);
        EXPECT_EQ(c.call(suites_, block, &cell), kStatus);
        EXPECT_EQ(cell, 0u);
        EXPECT_EQ(c.call(suites_, block, &cell), 0);
        EXPECT_NE(cell, 0u);
        EXPECT_EQ(host_fault::CallCount(c.entry), 3u);
    }
    // A failed add stores nothing.
    host_fault::Reset();
    host_fault::FailNthCall(Call::CacheAdd, 1, kStatus);
    // Key 8 has not been used before, so a later find could succeed only if this refused add had
    // stored the block.
    EXPECT_EQ(suites_.cache->add(8, block, 0), kStatus);
    wave_import::VexelHandle found = nullptr;
    EXPECT_LT(suites_.cache->find(8, 0, &found), 0);
    suites_.buffers->release(block);
}

TEST_F(FaultHooks, EvictingEverythingKeepsABlockOnlyWhileItIsHeld) {
    const int32_t before = TakeCensus(host()).liveBuffers;
    host_fault::EvictEverything(true);
    wave_import::VexelHandle block = Create();
    ASSERT_NE(block, nullptr);
    suites_.cache->add(9, block, 3);
    wave_import::VexelHandle found = nullptr;
    ASSERT_EQ(suites_.cache->find(9, 3, &found), 0) << "held by its creator, the block stays";
    // Two holds exist here, the creator's and the one from find. Both must go before the live
    // count can return to the baseline.
    suites_.buffers->release(found);
    suites_.buffers->release(block);
    EXPECT_EQ(host().LiveBuffers(), before) << "released by everyone, it is gone at once";
    EXPECT_LT(suites_.cache->find(9, 3, &found), 0);
}

// The armed codec call returns its result and changes nothing: the stream
// stays open through a refused close, and a refused conversion leaves the
// header as prepared.
TEST_F(FaultHooks, TheArmedCodecCallFailsOnceAndChangesNothing) {
    WAVEFORMATEX source{};
    source.wFormatTag = WAVE_FORMAT_MULAW;
    source.nChannels = 1;
    source.nSamplesPerSec = 8000;
    source.nAvgBytesPerSec = 8000;
    source.nBlockAlign = 1;
    source.wBitsPerSample = 8;
    // The fields must agree with each other: 16-bit mono gives a 2-byte block, and 8000 blocks a
    // second give 16000 bytes.
    WAVEFORMATEX pcm{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
    const uint32_t streams = acm_fault::OpenStreams();

    acm_fault::FailNthCall(acm_fault::Call::StreamOpen, 1, MMSYSERR_NOMEM);
    HACMSTREAM stream = nullptr;
    EXPECT_EQ(acmStreamOpen(&stream, nullptr, &source, &pcm, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME),
              MMSYSERR_NOMEM);
    EXPECT_EQ(acm_fault::OpenStreams(), streams);
    // The same arguments as the refused open, so the success shows that the hook is spent after
    // one call.
    ASSERT_EQ(acmStreamOpen(&stream, nullptr, &source, &pcm, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME),
              MMSYSERR_NOERROR);
    EXPECT_EQ(acm_fault::OpenStreams(), streams + 1);

    uint8_t in[64] = {};
    // Mu-law stores a sample in one byte and the PCM side uses two, so 64 source bytes need
    // exactly 128 here.
    uint8_t out[128] = {};
    ACMSTREAMHEADER header{};
    header.cbStruct = sizeof header;
    header.pbSrc = in;
    header.cbSrcLength = sizeof in;
    header.pbDst = out;
    header.cbDstLength = sizeof out;
    // Preparing requires the structure size, both buffers and their lengths to be filled in
    // already.
    ASSERT_EQ(acmStreamPrepareHeader(stream, &header, 0), MMSYSERR_NOERROR);
    acm_fault::FailNthCall(acm_fault::Call::Convert, 1, ACMERR_NOTPOSSIBLE);
    EXPECT_EQ(acmStreamConvert(stream, &header, 0), ACMERR_NOTPOSSIBLE);
    // A completed conversion sets the done flag. With it still clear and the header still
    // prepared, the next convert can use the header without a second prepare.
    EXPECT_EQ(header.fdwStatus & ACMSTREAMHEADER_STATUSF_DONE, 0u);
    EXPECT_EQ(acmStreamConvert(stream, &header, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(header.cbDstLengthUsed, 2 * sizeof in);
    // The header is unprepared while its stream is still open, since the call needs that stream.
    EXPECT_EQ(acmStreamUnprepareHeader(stream, &header, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(acm_fault::CallCount(acm_fault::Call::Convert), 2u);

    acm_fault::FailNthCall(acm_fault::Call::StreamClose, 1, MMSYSERR_INVALHANDLE);
    EXPECT_EQ(acmStreamClose(stream, 0), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(acm_fault::OpenStreams(), streams + 1);
    // Succeeds only because the refused close left the handle valid, and the open count drops here
    // and not before.
    EXPECT_EQ(acmStreamClose(stream, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(acm_fault::OpenStreams(), streams);
}

// The shortened call moves fewer bytes and says so, once; an unbuffered
// handle's count stays aligned; an overlapped transfer completes with it.
TEST_F(FaultHooks, TheShortenedTransferMovesFewerBytesOnce) {
    const std::string path = dir().File("short.bin");
    // The uniform fill makes bytes changed by the later write easy to tell from untouched ones.
    ASSERT_TRUE(WriteFile(path, Bytes(3 * kUnbufferedAlignment, 0x42)));
    const std::u16string path16 = host_app::ToUtf16(path);
    const auto open = [&](DWORD access, DWORD flags) {
        return CreateFileW(reinterpret_cast<LPCWSTR>(path16.c_str()), access,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
    };
    // Unbuffered reads need an aligned buffer as well as an aligned length.
    alignas(4096) static uint8_t buffer[3 * kUnbufferedAlignment];

    HANDLE plain = open(GENERIC_READ | GENERIC_WRITE, FILE_ATTRIBUTE_NORMAL);
    ASSERT_NE(plain, INVALID_HANDLE_VALUE);
    win32_fault::ShortenNthCall(win32_fault::Call::ReadFile, 2, 10);
    DWORD moved = 0;
    // The leading :: selects the kernel call, as the plain name ReadFile is also the helper that
    // returns a whole file.
    ASSERT_TRUE(::ReadFile(plain, buffer, 100, &moved, nullptr));
    EXPECT_EQ(moved, 100u);
    ASSERT_TRUE(::ReadFile(plain, buffer, 100, &moved, nullptr));
    EXPECT_EQ(moved, 10u);
    ASSERT_TRUE(::ReadFile(plain, buffer, 100, &moved, nullptr));
    EXPECT_EQ(moved, 100u);
    // 100 + 10 + 100 bytes were read, so the next transfer starts at 210.
    EXPECT_EQ(SetFilePointer(plain, 0, nullptr, FILE_CURRENT), 210u) << "the position follows what moved";
    win32_fault::ShortenNthCall(win32_fault::Call::WriteFile, 1, 3);
    ASSERT_TRUE(::WriteFile(plain, "abcdef", 6, &moved, nullptr));
    EXPECT_EQ(moved, 3u);
    CloseHandle(plain);
    // The write began at 210 and was cut to 3 bytes, so a, b and c occupy 210 to 212 and offset
    // 213 keeps the fill.
    EXPECT_EQ(ReadFile(path)[212], 'c');
    EXPECT_EQ(ReadFile(path)[213], 0x42);

    HANDLE direct = open(GENERIC_READ, FILE_FLAG_NO_BUFFERING);
    ASSERT_NE(direct, INVALID_HANDLE_VALUE);
    win32_fault::ShortenNthCall(win32_fault::Call::ReadFile, 1, kUnbufferedAlignment + 100);
    ASSERT_TRUE(::ReadFile(direct, buffer, sizeof buffer, &moved, nullptr));
    // The limit of one alignment unit plus 100 is rounded down to a whole unit, as an unbuffered
    // transfer would report.
    EXPECT_EQ(moved, kUnbufferedAlignment);
    CloseHandle(direct);

    HANDLE overlapped = open(GENERIC_READ, FILE_FLAG_OVERLAPPED);
    ASSERT_NE(overlapped, INVALID_HANDLE_VALUE);
    // The file is tied to the port before the read is issued, so that the completion is queued
    // there.
    HANDLE port = CreateIoCompletionPort(overlapped, nullptr, 7, 1);
    ASSERT_NE(port, nullptr);
    // Zeroed, so the read starts at offset 0. It must stay alive until the completion has been
    // collected.
    OVERLAPPED at{};
    win32_fault::ShortenNthCall(win32_fault::Call::ReadFile, 1, 1000);
    // No byte count is requested because the read is still pending on return; the shortened count
    // arrives through the port.
    EXPECT_FALSE(::ReadFile(overlapped, buffer, 2000, nullptr, &at));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* done = nullptr;
    // The timeout of 5000 ms makes a lost completion fail the test instead of hanging it.
    ASSERT_TRUE(GetQueuedCompletionStatus(port, &bytes, &key, &done, 5000));
    EXPECT_EQ(done, &at);
    EXPECT_EQ(bytes, 1000u);
    CloseHandle(overlapped);
    CloseHandle(port);
}

TEST_F(FaultHooks, TheKernelCountsWhatIsOpen) {
    const win32_fault::OpenObjects before = win32_fault::CountOpenObjects();
    const std::u16string path = host_app::ToUtf16(pcm().path);
    HANDLE file = CreateFileW(reinterpret_cast<LPCWSTR>(path.c_str()), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // Passing no file creates a port on its own, so the expected change is one port and nothing
    // else.
    HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    ASSERT_NE(port, nullptr);
    HGLOBAL moveable = GlobalAlloc(GMEM_MOVEABLE, 64);
    HGLOBAL fixed = GlobalAlloc(GMEM_FIXED, 64);
    ASSERT_TRUE(moveable && fixed);

    // Starting from a copy of the baseline means that any count not raised below must have stayed
    // the same.
    win32_fault::OpenObjects open = before;
    ++open.files;
    ++open.ports;
    // Moveable and fixed allocations both count as memory blocks, hence two.
    open.memoryBlocks += 2;
    EXPECT_EQ(win32_fault::CountOpenObjects(), open);

    CloseHandle(file);
    CloseHandle(port);
    GlobalFree(moveable);
    GlobalFree(fixed);
    EXPECT_EQ(win32_fault::CountOpenObjects(), before);
}

}  // namespace
}  // namespace wave_test
