// The cost of a call grows linearly with a file's chunks and items: at 4N
// chunks or INFO items a call takes about four times the parse steps (and
// kernel reads) it takes at N, and the chunk walk reads headers in blocks
// rather than one read per chunk. Counted, not timed.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "bwf_fixtures.h"
#include "corvex/time_code.h"
#include "riff_fixtures.h"
#include "win32/fault_injection.h"

namespace {

using namespace hostlibs_test;
using wave_test::Chunk;

// N empty JUNK chunks and an INFO list of N items of distinct codes before
// the data.
Bytes Crafted(std::size_t n) {
    Bytes junk;
    for (std::size_t i = 0; i < n; ++i) {
        const Bytes one = Chunk("JUNK", {});
        junk.insert(junk.end(), one.begin(), one.end());
    }
    Bytes info = {'I', 'N', 'F', 'O'};
    for (std::size_t i = 0; i < n; ++i) {
        const char code[5] = {'X', char('a' + i % 26), char('a' + i / 26 % 26), char('a' + i / 676 % 26), 0};
        const Bytes item = Chunk(code, {'t', 0});
        info.insert(info.end(), item.begin(), item.end());
    }
    const Bytes title = Chunk("INAM", {'T', 0});
    info.insert(info.end(), title.begin(), title.end());
    Bytes file = ByteWave({Mono8Format(), Chunk("LIST", info), Chunk("data", Samples(64))});
    file.insert(file.begin() + 36, junk.begin(), junk.end());
    PutRiffSize(file, uint32_t(file.size() - 8));
    return file;
}

struct Cost {
    uint64_t steps = 0;
    uint32_t reads = 0;
};

TEST(ParseCost, GrowsLinearlyWithChunksAndItems) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    struct Call {
        const char* name;
        std::function<int32_t(HANDLE)> run;
    };
    const Call calls[] = {
        {"get an INFO item",
         [](HANDLE h) {
             char text[16];
             uint32_t size = sizeof text;
             return vfwGetMetaData(h, StoredType("INAM"), text, &size);
         }},
        {"get a chunk item",
         [](HANDLE h) {
             uint32_t size = 0;
             return vfwGetMetaData(h, StoredType("none"), nullptr, &size) == kVfwNotFound ? kVfwOk : -100;
         }},
        {"set an INFO item",
         [](HANDLE h) { return vfwSetMetaData(h, FirstCharacterHigh("INAM"), "New", 3); }},
        {"get the time code",
         [](HANDLE h) {
             const TimeCodeResult r = ReadTimeCode(h);
             return r.status == kVfwNotFound ? kVfwOk : r.status;
         }},
    };
    constexpr std::size_t kN = 3000;
    for (const Call& call : calls) {
        Cost cost[2];
        for (int i = 0; i < 2; ++i) {
            const std::string path = dir.File("crafted.wav");
            ASSERT_TRUE(StoreFile(path, Crafted(kN << (2 * i))));
            KernelFile file(path, GENERIC_READ | GENERIC_WRITE);
            win32_fault::Reset();
            win32_fault::StartCounting();
            const uint64_t before = vfwParseSteps();
            ASSERT_EQ(call.run(file.get()), kVfwOk) << call.name;
            cost[i] = {vfwParseSteps() - before, win32_fault::CallCount(win32_fault::Call::ReadFile)};
            win32_fault::Reset();
        }
        EXPECT_GE(cost[0].steps, kN) << call.name << ": the chunks are not counted";
        EXPECT_LE(cost[1].steps, 4 * cost[0].steps + 64) << call.name << ": steps grow faster than the file";
        EXPECT_LE(cost[1].reads, 4 * cost[0].reads + 64) << call.name << ": reads grow faster than the file";
        EXPECT_LT(cost[0].reads, kN / 10) << call.name << ": a read per chunk";
    }
}

}  // namespace
