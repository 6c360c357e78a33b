// The open selector with a host that offers no suites to read with: the open
// is refused and the host's slot keeps its value.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "module_file.h"
#include "wave_import/wave_import.h"

namespace abi_test {
namespace {

using namespace wave_import;

const BasicSuite* XIMPORT_CDECL NoBasicSuite() { return nullptr; }

int32_t XIMPORT_CDECL AcquireNothing(const char*, int32_t, const void** suite) {
    *suite = nullptr;
    return 0;
}
const BasicSuite kEmptyBasicSuite{AcquireNothing};
const BasicSuite* XIMPORT_CDECL EmptyBasicSuite() { return &kEmptyBasicSuite; }

// The standard-parameters chain down to the function that gives the basic
// suite.
struct HostChain {
    explicit HostChain(const BasicSuite*(XIMPORT_CDECL* getBasic)()) {
        utilities.getBasicSuite = getBasic;
        services.utilities = &utilities;
        parms.services = &services;
    }
    UtilityFunctions utilities{};
    HostServicesRecord services{};
    StandardParms parms{};
};

TEST(OpenFileTest, WithoutSuitesTheOpenFailsAndStoresNothing) {
    ModuleFile module;
    ASSERT_EQ(module.Load(), "");
    const std::u16string path = u"" WAVE_TEST_FIXTURE_DIR "/example.wav";

    HostChain noBasic(NoBasicSuite);
    HostChain noSuites(EmptyBasicSuite);
    struct Case {
        const char* what;
        void* hostParms;
    };
    for (const Case& c : {Case{"no standard parameters", nullptr}, Case{"no basic suite", &noBasic.parms},
                          Case{"no suites", &noSuites.parms}}) {
        SCOPED_TRACE(c.what);
        FileOpenRecord record{};
        record.filePath = path.c_str();
        record.hostFileId = 7;
        ReaderSlot slot = 0x5A5A5A5A;
        EXPECT_EQ(module.Call(selOpenFile, c.hostParms, &slot, &record), resOpenFailed);
        EXPECT_EQ(slot, 0x5A5A5A5Au);
    }
}

}  // namespace
}  // namespace abi_test
