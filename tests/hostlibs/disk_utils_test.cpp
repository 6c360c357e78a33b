// The direct-I/O alignment of a path's file system: a value that direct
// reads really accept, and failures for paths that cannot exist.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kernel_files.h"
#include "tarn/disk_utils.h"
#include "wav_builder.h"

namespace {

using hostlibs_test::ScratchDir;
using hostlibs_test::Wide;

int32_t Alignment(const std::string& path, uint32_t* size) {
    const std::u16string wide = Wide(path);
    return Tarn::DiskUtils::GetEfficientDiskBufferSizeFromPath(wide.c_str(), size);
}

TEST(DiskBufferSize, IsAnAlignmentDirectReadsAccept) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.File("audio.wav");
    ASSERT_TRUE(wave_test::WriteFile(path, wave_test::Bytes(1 << 20, 0x33)));

    uint32_t size = 0;
    ASSERT_GE(Alignment(path, &size), 0);
    EXPECT_GE(size, kUnbufferedAlignment);
    EXPECT_EQ(size & (size - 1), 0u) << size << " is not a power of two";

    // A direct read of one unit, at an offset of one unit, into memory of
    // that alignment, is what the reader will do with it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECT);
    if (fd < 0 && errno == EINVAL) GTEST_SKIP() << "no direct I/O on " << dir.path();
    ASSERT_GE(fd, 0);
    void* buffer = nullptr;
    ASSERT_EQ(posix_memalign(&buffer, size, size), 0);
    EXPECT_EQ(::pread(fd, buffer, size, off_t(size)), ssize_t(size)) << std::strerror(errno);
    EXPECT_EQ(static_cast<uint8_t*>(buffer)[0], 0x33);
    std::free(buffer);
    ::close(fd);
}

TEST(DiskBufferSize, AnswersForPathsInAnExistingDirectory) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    // A file about to be created, and the directory itself.
    for (const std::string& path : {dir.File("not-yet.wav"), dir.path(), dir.path() + "/"}) {
        uint32_t size = 0;
        EXPECT_GE(Alignment(path, &size), 0) << path;
        EXPECT_GE(size, kUnbufferedAlignment) << path;
    }
}

TEST(DiskBufferSize, FailsWhereNoFileCanBe) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string plainFile = dir.File("plain");
    ASSERT_TRUE(wave_test::WriteFile(plainFile, {1}));
    struct Case {
        std::string path;
        DWORD error;
    };
    const Case cases[] = {
        {dir.File("missing/audio.wav"), ERROR_PATH_NOT_FOUND},
        {plainFile + "/audio.wav", ERROR_PATH_NOT_FOUND},  // a file where a directory should be
        {"", ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        uint32_t size = 0xAAAA;
        SetLastError(ERROR_SUCCESS);
        EXPECT_LT(Alignment(c.path, &size), 0) << c.path;
        EXPECT_EQ(GetLastError(), c.error) << c.path;
        EXPECT_EQ(size, 0xAAAAu) << c.path;
    }
    uint32_t size = 0;
    EXPECT_LT(Tarn::DiskUtils::GetEfficientDiskBufferSizeFromPath(nullptr, &size), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_LT(Tarn::DiskUtils::GetEfficientDiskBufferSizeFromPath(u"/tmp", nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
