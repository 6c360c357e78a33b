// Loading a module file, and the host's own conversions.
#include <dlfcn.h>

#include <string>
#include <vector>

#include "host_suites.h"

namespace {

// Checks that a file which is no module is refused with a message naming the cause, that the
// default module path lies in the host library's own directory, and that path and chunk code
// conversions give exact values. The tests are independent of each other and call the host
// library's functions directly.
TEST(ModuleLibrary, AFileThatIsNoModuleIsRefusedWithTheReason) {
    struct Case {
        std::string path;
        std::vector<std::string> errorNames;
    };
    const std::string missing = std::string(WAVE_TEST_BIN_DIR) + "/no-such-module.so";
    const Case cases[] = {
        {missing, {missing, "No such file"}},
        // The host library itself is a shared object that exports no entry point.
        {std::string(WAVE_TEST_BIN_DIR) + "/libhost_app.so", {"xImportEntry"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string error;
        EXPECT_EQ(host_app::ModuleLibrary::Load(c.path, &error), nullptr);
        for (const std::string& name : c.errorNames) EXPECT_NE(error.find(name), std::string::npos) << error;
    }
}

TEST(ModuleLibrary, TheDefaultModuleSitsBesideTheHostLibrary) {
    Dl_info info{};
    // dladdr reports the file that holds DefaultPath itself, so the expected directory comes from
    // the library as loaded and not from a build setting.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&host_app::ModuleLibrary::DefaultPath), &info), 0);
    std::string library = info.dli_fname;
    // The + 1 keeps the slash. Without a slash rfind gives npos, npos + 1 wraps to 0, and the
    // directory is empty.
    const std::string directory = library.substr(0, library.rfind('/') + 1);
    const std::string path = host_app::ModuleLibrary::DefaultPath();
    EXPECT_EQ(path.substr(0, directory.size()), directory);
    EXPECT_EQ(path.substr(directory.size()), "wave_importer.so");
}

TEST(Conversions, Utf8PathsBecomeUtf16WithBrokenBytesEscapedAsLoneSurrogates) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
    };
    // A byte that fits no valid UTF-8 sequence becomes 0xDC00 plus its value, so 0xFF turns into
    // 0xDCFF; the valid bytes around it are converted as usual.
    const Case cases[] = {
        {"", u""},
        {"/tmp/a.wav", u"/tmp/a.wav"},
        {"caf\xC3\xA9", u"caf\u00E9"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xF0\x9D\x84\x9E", u"\U0001D11E"},  // a surrogate pair
        {"a\xFF"
         "b",
         u"a\xDCFF"
         "b"},
        {"caf\xE9.wav", u"caf\xDCE9.wav"},        // Latin-1
        {"\xC3", u"\xDCC3"},                      // cut short
        {"\xC0\xAF", u"\xDCC0\xDCAF"},            // overlong
        {"\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},  // an encoded surrogate
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.utf8));
        EXPECT_EQ(host_app::ToUtf16(c.utf8), c.utf16);
    }
}

TEST(Conversions, FourCharacterCodesAreTheCharactersInMemoryOrder) {
    // The first character sits in the lowest byte: 'a' is 0x61, 'd' is 0x64.
    EXPECT_EQ(host_app::FourCC("abcd"), 0x64636261u);
    // A three-letter code is filled up with a space, the 0x20 in the top byte.
    EXPECT_EQ(host_app::FourCC("ID3"), 0x20334449u);
    EXPECT_EQ(host_app::FourCCText(0x5453494Cu), "LIST");
}

}  // namespace
