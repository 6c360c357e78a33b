// Selector 14 as the host sees it: the one file type, byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "module_file.h"
#include "wave_import/wave_import.h"

namespace abi_test {
namespace {

using namespace wave_import;

constexpr uint8_t kFill = 0xCC;
constexpr char kLongName[] = "Windows WAVE audio file";
constexpr char kShortName[] = "Windows Waveform";
// "wav", NUL, "bwf", NUL and the empty entry that ends the list.
constexpr uint8_t kExtensions[] = {0x77, 0x61, 0x76, 0x00, 0x62, 0x77, 0x66, 0x00, 0x00};

class FileTypeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(module.Load(), ""); }

    // The record as the host hands it in: every byte set, so that a write
    // past a field shows.
    static std::vector<uint8_t> FreshRecord() { return std::vector<uint8_t>(sizeof(FileTypeRecord), kFill); }

    int32_t Register(uintptr_t index, std::vector<uint8_t>& record) {
        return module.Call(selGetIndexFormat, nullptr, reinterpret_cast<void*>(index), record.data());
    }

    ModuleFile module;
};

std::vector<uint8_t> Bytes(const std::vector<uint8_t>& record, size_t offset, size_t count) {
    return {record.begin() + offset, record.begin() + offset + count};
}

void ExpectNamesAndCode(const std::vector<uint8_t>& record) {
    EXPECT_EQ(Bytes(record, 0, 4), (std::vector<uint8_t>{0x45, 0x56, 0x41, 0x57}));
    EXPECT_EQ(Bytes(record, 4, 4), (std::vector<uint8_t>{0x04, 0xE6, 0x00, 0x00}));
    EXPECT_EQ(Bytes(record, 8, 4), std::vector<uint8_t>(4, kFill));
    EXPECT_EQ(std::memcmp(record.data() + 12, kLongName, sizeof kLongName), 0);
    EXPECT_EQ(record[12 + sizeof kLongName], kFill);
    EXPECT_EQ(std::memcmp(record.data() + 268, kShortName, sizeof kShortName), 0);
    EXPECT_EQ(record[268 + sizeof kShortName], kFill);
}

TEST_F(FileTypeTest, IndexZeroDescribesTheWaveType) {
    std::vector<uint8_t> record = FreshRecord();
    ASSERT_EQ(Register(0, record), resOk);
    ExpectNamesAndCode(record);
    EXPECT_EQ(Bytes(record, 300, sizeof kExtensions),
              std::vector<uint8_t>(kExtensions, kExtensions + sizeof kExtensions));
    EXPECT_EQ(record[300 + sizeof kExtensions], kFill);

    std::vector<uint8_t> again = FreshRecord();
    ASSERT_EQ(Register(0, again), resOk);
    EXPECT_EQ(again, record);
}

TEST_F(FileTypeTest, OtherIndexesLeaveTheRecordUntouched) {
    for (uintptr_t index : {uintptr_t{1}, uintptr_t{2}, uintptr_t{0xFFFFFFFF}}) {
        SCOPED_TRACE(index);
        std::vector<uint8_t> record = FreshRecord();
        const std::vector<uint8_t> before = record;
        EXPECT_EQ(Register(index, record), resNoMoreFileTypes);
        EXPECT_EQ(record, before);
    }
}

// After shutdown the module object is gone: the record is filled without
// the extension list, and nothing crashes.
TEST_F(FileTypeTest, AfterShutdownTheExtensionListIsLeftAlone) {
    ASSERT_EQ(module.Call(selShutdown), resAcknowledged);
    std::vector<uint8_t> record = FreshRecord();
    ASSERT_EQ(Register(0, record), resOk);
    ExpectNamesAndCode(record);
    EXPECT_EQ(Bytes(record, 300, sizeof(FileTypeRecord) - 300),
              std::vector<uint8_t>(sizeof(FileTypeRecord) - 300, kFill));
}

}  // namespace
}  // namespace abi_test
