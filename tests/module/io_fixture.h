// Files with a known byte at every offset, and readers opened on them through
// the open selector with the host application's suites and block cache.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "code_printers.h"
#include "entry/handlers.h"
#include "host_app/host.h"
#include "io/async_file_reader.h"
#include "io/completion_worker.h"
#include "scratch_dir.h"
#include "wave_import/wave_import.h"
#include "win32/fault_injection.h"

namespace io_test {

using namespace wave_import;
using wave_module::AsyncFileReader;

constexpr int64_t kMiB = 1048576;

// Differs between neighbouring bytes, between the same offset of different
// blocks and between the two halves of a block, so that a copy from a wrong
// place shows.
inline uint8_t PatternByte(int64_t offset) {
    const uint64_t o = static_cast<uint64_t>(offset);
    return static_cast<uint8_t>(o * 31 + (o >> 8) * 7 + (o >> 19) * 101 + 13);
}

inline std::vector<uint8_t> Pattern(int64_t offset, int64_t count, int64_t fileSize) {
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) bytes[i] = offset + i < fileSize ? PatternByte(offset + i) : 0;
    return bytes;
}

inline void WritePatternFile(const std::string& path, int64_t size) {
    std::vector<uint8_t> bytes = Pattern(0, size, size);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline AsyncFileReader* ReaderIn(ReaderSlot slot) {
    return reinterpret_cast<AsyncFileReader*>(static_cast<uintptr_t>(slot));
}

// A file held open by the module for one host, as the host holds it: the
// open record, the slot, and close on destruction.
class OpenFile {
public:
    OpenFile(host_app::Host& host, const std::string& path, int32_t readWrite = kOpenReadOnly)
        : host_(host), path16_(host_app::ToUtf16(path)) {
        record_.filePath = path16_.c_str();
        record_.readWrite = readWrite;
        record_.hostFileId = nextFileId_.fetch_add(1);
    }
    ~OpenFile() { Close(); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    int32_t Open() { return wave_module::HandleOpenFile(host_.Parms(), &slot, &record_); }
    int32_t Close() { return wave_module::HandleCloseFile(host_.Parms(), &slot, nullptr); }
    AsyncFileReader* Reader() const { return slot == kNoReader ? nullptr : ReaderIn(slot); }
    const std::u16string& Path16() const { return path16_; }

    ReaderSlot slot = kNoReader;

private:
    host_app::Host& host_;
    std::u16string path16_;
    FileOpenRecord record_{};
    static inline std::atomic<uint32_t> nextFileId_{1000};
};

// Every test of the reader starts and ends with no reader attached and no
// kernel fault armed.
class IoTest : public ::testing::Test {
protected:
    void SetUp() override {
        win32_fault::Reset();
        ASSERT_EQ(wave_module::CompletionWorker::Snapshot().openReaders, 0);
    }
    void TearDown() override {
        win32_fault::Reset();
        EXPECT_EQ(wave_module::CompletionWorker::Snapshot().openReaders, 0);
    }

    wave_test::ScratchDir dir{"wave-io-test"};
    host_app::Host host;
};

}  // namespace io_test
