// Reads and seeks on kernel handles of real files, past 4 GiB included.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "corvex/media_io.h"
#include "kernel_files.h"
#include "wav_builder.h"

namespace {

using hostlibs_test::KernelFile;
using hostlibs_test::ScratchDir;
using wave_test::Bytes;

// Byte i of the file is a value no shifted range reproduces by chance.
uint8_t PatternAt(uint64_t i) { return uint8_t((i * 7919) ^ (i >> 8)); }

class MediaIo : public ::testing::Test {
protected:
    // An odd length, so the last read ends on no block boundary and short reads can be tried at an
    // uneven end.
    static constexpr uint32_t kLength = 10007;

    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        path_ = dir_.File("pattern.bin");
        Bytes bytes(kLength);
        // The low byte of the product repeats every 256 bytes; the i >> 8 term changes it from one
        // block to the next. Data read from a wrong offset, even one wrong by a multiple of 256,
        // therefore fails the comparison.
        for (uint32_t i = 0; i < kLength; ++i) bytes[i] = PatternAt(i);
        ASSERT_TRUE(wave_test::WriteFile(path_, bytes));
    }

    // A null distance from the current position moves nothing and just reports. The start value of
    // all ones can't pass for a real position if the call reports nothing.
    uint64_t Position(HANDLE h) {
        uint64_t position = ~uint64_t(0);
        EXPECT_EQ(SetFilePointer64(h, nullptr, &position, 1), 0);
        return position;
    }

    // The second argument is the file offset of the first byte in the buffer. An empty buffer
    // matches at any offset.
    static bool MatchesPattern(const Bytes& bytes, uint64_t from) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i] != PatternAt(from + i)) return false;
        }
        return true;
    }

    ScratchDir dir_;
    std::string path_;
};

TEST_F(MediaIo, ReadsSequentiallyAndReportsShortReads) {
    KernelFile file(path_, GENERIC_READ);
    ASSERT_TRUE(file.ok());
    struct Step {
        uint32_t count;
        bool whole;      // all bytes were there
        uint64_t after;  // position afterwards
    };
    // The steps share one handle, and each begins where the one before ended: 4, 8, still 8 after
    // an empty read, then 10000 and 10007. At the end one more byte fails without moving the
    // handle, while a read of zero bytes still succeeds.
    const Step steps[] = {
        {4, true, 4},       {4, true, 8},        {0, true, 8},       {10000 - 8, true, 10000},
        {7, true, kLength}, {1, false, kLength}, {0, true, kLength},
    };
    uint64_t at = 0;
    for (const Step& s : steps) {
        Bytes buffer(s.count);
        const int32_t status = MwRead(file.get(), buffer.data(), s.count);
        EXPECT_EQ(status == 0, s.whole) << "read of " << s.count << " at " << at;
        // The buffer is compared after a whole read alone; what a short read leaves in it is not
        // laid down here.
        if (s.whole) {
            EXPECT_TRUE(MatchesPattern(buffer, at)) << "read of " << s.count << " at " << at;
        }
        EXPECT_EQ(Position(file.get()), s.after);
        at = s.after;
    }
    // Five bytes asked for where three remain: not success.
    const int64_t nearEnd = kLength - 3;
    // Moves to three bytes before the end, so that the next read finds some bytes but not all it
    // asks for.
    ASSERT_EQ(SetFilePointer64(file.get(), &nearEnd, nullptr, 0), 0);
    Bytes tail(5);
    EXPECT_NE(MwRead(file.get(), tail.data(), 5), 0);
}

TEST_F(MediaIo, PositionalReadLeavesTheHandleWhereItWas) {
    KernelFile file(path_, GENERIC_READ);
    ASSERT_TRUE(file.ok());
    const int64_t start = 123;
    ASSERT_EQ(SetFilePointer64(file.get(), &start, nullptr, 0), 0);
    struct Case {
        uint64_t position;
        uint32_t count;
        bool ok;
    };
    // The edges are an empty read exactly at the end, which succeeds, and four bytes where two
    // remain, which fails. The position 1 << 63 would be negative as a signed 64-bit value and has
    // to be refused.
    const Case cases[] = {
        {0, 12, true},           {5000, 4096, true},        {kLength - 1, 1, true},        {kLength, 0, true},
        {kLength - 2, 4, false}, {kLength + 100, 1, false}, {uint64_t(1) << 63, 4, false},
    };
    for (const Case& c : cases) {
        Bytes buffer(c.count);
        const int32_t status = MwPRead(file.get(), buffer.data(), c.count, &c.position);
        EXPECT_EQ(status == 0, c.ok) << c.position << "+" << c.count;
        if (c.ok) {
            EXPECT_TRUE(MatchesPattern(buffer, c.position)) << c.position;
        }
        // Checked after failed reads too: a positional read has to put the handle back on every
        // way out.
        EXPECT_EQ(Position(file.get()), uint64_t(start)) << "after a read at " << c.position;
    }
    uint8_t byte = 0;
    // A positional read without a position is an error and does not fall back to the current one.
    EXPECT_NE(MwPRead(file.get(), &byte, 1, nullptr), 0);
    // The sequential reader carries on from where it stood.
    Bytes next(10);
    ASSERT_EQ(MwRead(file.get(), next.data(), 10), 0);
    EXPECT_TRUE(MatchesPattern(next, start));
}

TEST_F(MediaIo, SeeksFromTheStartOrTheCurrentPosition) {
    KernelFile file(path_, GENERIC_READ);
    ASSERT_TRUE(file.ok());
    struct Step {
        bool hasDistance;
        int64_t distance;
        // 0 counts from the start of the file and 1 from the current position; 2 serves as the
        // unknown method.
        int32_t method;
        bool ok;
        uint64_t position;  // where the handle stands afterwards
    };
    // The order matters, as each step starts where the last one left the handle: 100, then + 50 =
    // 150, then - 30 = 120. Going back 30000 from 20000 would end at -10000, so it fails and the
    // handle stays at 20000.
    const Step steps[] = {
        {true, 100, 0, true, 100},       {true, 50, 1, true, 150},
        {true, -30, 1, true, 120},       {false, 0, 1, true, 120},  // no distance: no move, just the report
        {false, 0, 0, true, 120},        {true, 0, 0, true, 0},
        {true, 20000, 0, true, 20000},  // past the end is allowed, as on the platform
        {true, -1, 0, false, 20000},    // before the start is not
        {true, -30000, 1, false, 20000}, {true, 10, 2, false, 20000},  // an unknown method moves nothing
    };
    for (const Step& s : steps) {
        uint64_t reported = ~uint64_t(0);
        const int32_t status =
            SetFilePointer64(file.get(), s.hasDistance ? &s.distance : nullptr, &reported, s.method);
        EXPECT_EQ(status == 0, s.ok) << s.distance << " by " << s.method;
        if (s.ok) {
            EXPECT_EQ(reported, s.position) << s.distance << " by " << s.method;
        }
        // Read back with a separate call, so a refused seek that moved the handle anyway is
        // noticed.
        EXPECT_EQ(Position(file.get()), s.position) << s.distance << " by " << s.method;
    }
    // The new position need not be reported.
    const int64_t target = 7;
    EXPECT_EQ(SetFilePointer64(file.get(), &target, nullptr, 0), 0);
    uint8_t byte = 0;
    ASSERT_EQ(MwRead(file.get(), &byte, 1), 0);
    EXPECT_EQ(byte, PatternAt(7));
}

// Each call gets INVALID_HANDLE_VALUE, the value a KernelFile holds when its open fails, and must
// return an error.
TEST_F(MediaIo, ClosedHandlesFail) {
    uint8_t byte = 0;
    const uint64_t zero = 0;
    uint64_t position = 0;
    EXPECT_NE(MwRead(INVALID_HANDLE_VALUE, &byte, 1), 0);
    EXPECT_NE(MwPRead(INVALID_HANDLE_VALUE, &byte, 1, &zero), 0);
    EXPECT_NE(SetFilePointer64(INVALID_HANDLE_VALUE, nullptr, &position, 1), 0);
}

// Positions are 64-bit: bytes past 4 GiB of a sparse file read correctly.
TEST_F(MediaIo, ReachesPastFourGibibytes) {
    const std::string big = dir_.File("sparse.bin");
    // Offset 5368721465. Cut to 32 bits it would be 1073754169, which lies in the hole before the
    // marker and reads as zeros, so a truncated offset can't pass.
    const uint64_t far = (uint64_t(5) << 30) + 12345;
    const uint8_t marker[6] = {'f', 'a', 'r', 'o', 'f', 'f'};
    {
        const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // Writing far past the end of an empty file leaves a hole before the marker, so a file
        // system with sparse files stores very little.
        ASSERT_EQ(::pwrite(fd, marker, sizeof marker, off_t(far)), ssize_t(sizeof marker));
        ::close(fd);
    }
    KernelFile file(big, GENERIC_READ);
    ASSERT_TRUE(file.ok());
    uint8_t read[6] = {};
    ASSERT_EQ(MwPRead(file.get(), read, sizeof read, &far), 0);
    EXPECT_EQ(std::memcmp(read, marker, sizeof marker), 0);

    const int64_t distance = int64_t(far);
    uint64_t reported = 0;
    ASSERT_EQ(SetFilePointer64(file.get(), &distance, &reported, 0), 0);
    EXPECT_EQ(reported, far);
    // Cleared so that the second comparison can't succeed on the bytes of the first read.
    std::memset(read, 0, sizeof read);
    ASSERT_EQ(MwRead(file.get(), read, sizeof read), 0);
    EXPECT_EQ(std::memcmp(read, marker, sizeof marker), 0);
    EXPECT_EQ(Position(file.get()), far + sizeof marker);
}

}  // namespace
