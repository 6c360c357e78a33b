// The module object over a loaded image: its resources found as the
// system's loader finds them, and its lifetime through the module pointer.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/mman.h>

#include <cstring>
#include <string>
#include <vector>

#include "tarn/module.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The load base of the image holding the address, as a module's system
// entry routine learns its own instance.
void* ImageBase(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0) return nullptr;
    return info.dli_fbase;
}

void* TestProgramBase() { return ImageBase(reinterpret_cast<const void*>(&ImageBase)); }

class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(Tarn::Module::Create(TestProgramBase(), &module_), Tarn::Module::kCreated);
        ASSERT_TRUE(module_);
    }
    Tarn::Module::Ptr module_;
};

TEST_F(ModuleTest, FindsEachResourceByIdAndTypeName) {
    struct Case {
        uint32_t id;
        std::u16string type;
        bool found;
        Bytes bytes;
    };
    const Case cases[] = {
        {1000, u"IMPT", true, {0x00, 0x00, 0x45, 0x56, 0x41, 0x57}},
        {10000, u"TEXT", true, {'w', 'a', 'v', 0, 'b', 'w', 'f', 0, 0}},
        // Named types compare without regard to case.
        {10000, u"text", true, {'w', 'a', 'v', 0, 'b', 'w', 'f', 0, 0}},
        {1000, u"iMpT", true, {0x00, 0x00, 0x45, 0x56, 0x41, 0x57}},
        {2, u"TYPE", true, {'t', 'a', 'i', 'l', '!'}},
        {10001, u"TEXT", true, {}},
        {7, u"LONGNAME", true, {1, 2, 3}},
        {7, u"longname", true, {1, 2, 3}},
        // The name must match whole.
        {7, u"LONGNAMEX", false, {}},
        {7, u"LONGNAM", false, {}},
        {10000, u"TEX", false, {}},
        {10000, u"TEXTS", false, {}},
        {10000, u"", false, {}},
        // An id of another type, a missing id, and a non-ASCII look-alike.
        {1000, u"TEXT", false, {}},
        {1001, u"IMPT", false, {}},
        {1000, u"\u0130MPT", false, {}},
        // Notes of another owner or type, and one that overruns its descriptor.
        {5, u"TEXT", false, {}},
        {6, u"TEXT", false, {}},
        {8, u"TEXT", false, {}},
    };
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.id) + " " + std::string(c.type.begin(), c.type.end());
        uint32_t size = 0xDEADBEEF;
        const void* bytes = module_->FindResource(c.id, c.type.c_str(), &size);
        if (!c.found) {
            EXPECT_EQ(bytes, nullptr) << what;
            EXPECT_EQ(size, 0xDEADBEEF) << what << ": size cell changed";
            continue;
        }
        ASSERT_NE(bytes, nullptr) << what;
        ASSERT_EQ(size, c.bytes.size()) << what;
        EXPECT_TRUE(Bytes(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + size) ==
                    c.bytes)
            << what;
        module_->ReleaseResource(bytes);
    }
    EXPECT_EQ(module_->OutstandingResources(), 0);
}

TEST_F(ModuleTest, CountsResourcesUntilReleased) {
    uint32_t size = 0;
    const void* first = module_->FindResource(10000, u"TEXT", &size);
    const void* second = module_->FindResource(1000, u"IMPT", &size);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(module_->OutstandingResources(), 2);
    module_->ReleaseResource(first);
    EXPECT_EQ(module_->OutstandingResources(), 1);
    // A pointer it never handed out, and null, change nothing.
    const uint8_t foreign[4] = {};
    module_->ReleaseResource(foreign);
    module_->ReleaseResource(nullptr);
    EXPECT_EQ(module_->OutstandingResources(), 1);
    module_->ReleaseResource(second);
    EXPECT_EQ(module_->OutstandingResources(), 0);
    module_->ReleaseResource(second);  // once too often: never below zero
    EXPECT_EQ(module_->OutstandingResources(), 0);
}

TEST_F(ModuleTest, TypeNamesThatAreNotTextFindNothing) {
    uint32_t size = 7;
    // A numeric type in the place of a name is a small integer, not a pointer.
    EXPECT_EQ(module_->FindResource(10000, reinterpret_cast<const char16_t*>(uintptr_t(10)), &size), nullptr);
    EXPECT_EQ(module_->FindResource(10000, nullptr, &size), nullptr);
    EXPECT_EQ(size, 7u);
}

TEST_F(ModuleTest, ReportsItsInstanceAndHoldsOneReference) {
    EXPECT_EQ(module_->Instance(), TestProgramBase());
    ASSERT_NE(module_.Counter(), nullptr);
    EXPECT_EQ(*module_.Counter(), 1);
    Tarn::Module::Ptr copy = module_;
    EXPECT_EQ(*module_.Counter(), 2);
    copy = Tarn::Module::Ptr();
    EXPECT_EQ(*module_.Counter(), 1);
}

// An image without resources gives an object that finds none.
TEST(ModuleCreate, ImageWithoutResources) {
    void* libraryBase = ImageBase(reinterpret_cast<const void*>(&Tarn::Module::Create));
    ASSERT_NE(libraryBase, nullptr);
    ASSERT_NE(libraryBase, TestProgramBase());
    Tarn::Module::Ptr module;
    ASSERT_EQ(Tarn::Module::Create(libraryBase, &module), Tarn::Module::kCreated);
    uint32_t size = 0;
    EXPECT_EQ(module->FindResource(10000, u"TEXT", &size), nullptr);
}

// No object for an address in no loaded image, or none at all; the pointer
// is left empty whatever it held.
TEST(ModuleCreate, FailsOutsideEveryImage) {
    void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    Tarn::Module::Ptr module;
    ASSERT_EQ(Tarn::Module::Create(TestProgramBase(), &module), Tarn::Module::kCreated);
    EXPECT_EQ(Tarn::Module::Create(page, &module), Tarn::Module::kNoImage);
    EXPECT_FALSE(module);
    EXPECT_EQ(module.Counter(), nullptr);
    EXPECT_EQ(Tarn::Module::Create(nullptr, &module), Tarn::Module::kBadArgument);
    EXPECT_FALSE(module);
    EXPECT_EQ(Tarn::Module::Create(TestProgramBase(), nullptr), Tarn::Module::kBadArgument);
    munmap(page, 4096);
}

}  // namespace
