// File-type registration inside the process: localised names cut to their
// fields, and no extension list without a module object.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "entry/handlers.h"
#include "entry/module_ptr.h"
#include "plinth/localizer.h"
#include "plinth/utf16_string.h"
#include "wave_import/wave_import.h"

namespace {

using namespace wave_import;

constexpr uint8_t kFill = 0xCC;
constexpr char kLongPath[] = "$$$/Tallis/Importers/Brindle/Name";
constexpr char kShortPath[] = "$$$/Tallis/Importers/Brindle/ShortName";

Plinth::UTF16String Utf16(const std::u16string& text) { return Plinth::UTF16String(text.c_str()); }

class FileTypeInProcessTest : public ::testing::Test {
protected:
    void TearDown() override { Plinth::config::Localizer::Get()->ClearTranslations(); }

    std::vector<uint8_t> Register() {
        std::vector<uint8_t> record(sizeof(FileTypeRecord), kFill);
        EXPECT_EQ(wave_module::HandleGetIndexFormat(nullptr, nullptr, record.data()), resOk);
        return record;
    }
};

// Text of n letters in turn, so that the place of a cut shows.
std::u16string Letters(size_t n) {
    std::u16string text;
    for (size_t i = 0; i < n; ++i) text.push_back(static_cast<char16_t>(u'a' + i % 26));
    return text;
}
std::string AsciiLetters(size_t n) {
    std::string text;
    for (size_t i = 0; i < n; ++i) text.push_back(static_cast<char>('a' + i % 26));
    return text;
}

TEST_F(FileTypeInProcessTest, TranslationsAreCutToTheirFields) {
    struct Case {
        const char* what;
        std::u16string text;
        std::string expected;  // as stored, before its NUL
    };
    const std::u16string accented = Letters(254) + u"\u00e9";  // 256 bytes in UTF-8
    const Case longCases[] = {
        {"empty", u"", ""},
        {"fits", Letters(255), AsciiLetters(255)},
        {"one too many", Letters(256), AsciiLetters(255)},
        {"far too many", Letters(1000), AsciiLetters(255)},
        {"a two-byte character across the end", accented, AsciiLetters(254)},
        {"non-ASCII that fits", u"Fichier audio WAVE \u00e9", "Fichier audio WAVE \xc3\xa9"},
    };
    for (const Case& c : longCases) {
        SCOPED_TRACE(c.what);
        Plinth::config::Localizer::Get()->SetTranslation(kLongPath, Utf16(c.text));
        const std::vector<uint8_t> record = Register();
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data() + 12)), c.expected);
        EXPECT_EQ(record[267], c.expected.size() == 255 ? 0 : kFill);
        EXPECT_EQ(std::memcmp(record.data() + 268, "Windows Waveform", 17), 0);
    }

    const Case shortCases[] = {
        {"fits", Letters(31), AsciiLetters(31)},
        {"one too many", Letters(32), AsciiLetters(31)},
        {"far too many", Letters(300), AsciiLetters(31)},
    };
    Plinth::config::Localizer::Get()->ClearTranslations();
    for (const Case& c : shortCases) {
        SCOPED_TRACE(c.what);
        Plinth::config::Localizer::Get()->SetTranslation(kShortPath, Utf16(c.text));
        const std::vector<uint8_t> record = Register();
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data() + 268)), c.expected);
        // The field ends at 300, where the extension list begins.
        EXPECT_EQ(record[300], kFill);
    }
}

// No system entry ran in this process, so there is no module object: the
// extension list is skipped and the flags word is written all the same.
TEST_F(FileTypeInProcessTest, WithoutAModuleObjectTheExtensionListIsSkipped) {
    ASSERT_FALSE(wave_module::ModulePtr);
    const std::vector<uint8_t> record = Register();
    EXPECT_EQ(std::vector<uint8_t>(record.begin() + 300, record.end()), std::vector<uint8_t>(256, kFill));
    EXPECT_EQ(std::vector<uint8_t>(record.begin() + 4, record.begin() + 8),
              (std::vector<uint8_t>{0x04, 0xE6, 0, 0}));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data() + 12)), "Windows WAVE audio file");
}

TEST_F(FileTypeInProcessTest, NoRecordIsABadRequest) {
    EXPECT_EQ(wave_module::HandleGetIndexFormat(nullptr, nullptr, nullptr), resBadRequest);
}

}  // namespace
