// Loading and unloading the module again and again in one process: each load
// gets a fresh module object, each unload takes the module out of memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "module_file.h"
#include "wave_import/wave_import.h"

namespace abi_test {
namespace {

using namespace wave_import;

// True when selector 14 filled in the extension list, which needs the
// module object.
bool HasExtensionList(const ModuleFile& module) {
    FileTypeRecord record;
    std::memset(&record, 0, sizeof record);
    if (module.Call(selGetIndexFormat, nullptr, nullptr, &record) != resOk) return false;
    return std::memcmp(record.extensions, "wav\0bwf\0", 9) == 0;
}

TEST(LoadCycleTest, EachLoadStartsAfreshAndEachUnloadRemovesTheModule) {
    ASSERT_FALSE(ModuleFile::Mapped());
    for (int cycle = 0; cycle < 6; ++cycle) {
        SCOPED_TRACE(cycle);
        ModuleFile module;
        ASSERT_EQ(module.Load(), "");
        ASSERT_TRUE(ModuleFile::Mapped());

        StartupRecord startup{};
        EXPECT_EQ(module.Call(selInit, nullptr, &startup), resStartupDone);
        EXPECT_TRUE(HasExtensionList(module));
        EXPECT_EQ(module.Call(selShutdown), resAcknowledged);
        EXPECT_FALSE(HasExtensionList(module));

        // Every other cycle unloads without a shutdown: the exit actions
        // release the module object then.
        if (cycle % 2 == 1) {
            module.Unload();
            ASSERT_EQ(module.Load(), "");
            EXPECT_TRUE(HasExtensionList(module));
        }
        module.Unload();
        EXPECT_FALSE(ModuleFile::Mapped());
    }
}

}  // namespace
}  // namespace abi_test
