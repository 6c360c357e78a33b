// UTF-16 to UTF-8 conversion and parameter substitution.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "plinth/utf16_string.h"
#include "tarn/strings.h"
#include "unicode_reference.h"

namespace {

using hostlibs_test::AppendCodePoint;
using hostlibs_test::Iconv;
using hostlibs_test::Utf16leBytes;

Plinth::UTF16String Host(const std::u16string& text) { return Plinth::UTF16String(text.begin(), text.end()); }

TEST(MakeStdString, EncodesEachCharacterAndReplacesUnpairedSurrogates) {
    struct Case {
        std::u16string in;
        std::string out;
    };
    const Case cases[] = {
        {u"", ""},
        {u"Windows WAVE audio file", "Windows WAVE audio file"},
        {{0x7F, 0x80, 0x7FF, 0x800}, "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80"},
        {u"Gr\u00F6\u00DFe \u20AC",
         "Gr\xC3\xB6\xC3\x9F"
         "e \xE2\x82\xAC"},
        {{0xFFFD, 0xFFFF}, "\xEF\xBF\xBD\xEF\xBF\xBF"},
        {{0xD834, 0xDD1E}, "\xF0\x9D\x84\x9E"},
        {{0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"},
        {{'a', 0, 'b'}, std::string("a\0b", 3)},
        // A high surrogate with no low one after it, at the end or not.
        {{'a', 0xD834}, "a\xEF\xBF\xBD"},
        {{0xD834, 'x'}, "\xEF\xBF\xBDx"},
        // A low surrogate with no high one before it.
        {{0xDD1E, 'a'},
         "\xEF\xBF\xBD"
         "a"},
        // The second of two highs pairs with the low that follows.
        {{0xD834, 0xD834, 0xDD1E}, "\xEF\xBF\xBD\xF0\x9D\x84\x9E"},
        // A pair in the wrong order is two unpaired surrogates.
        {{0xDD1E, 0xD834}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Tarn::MakeStdString(Host(c.in)), c.out) << Utf16leBytes(c.in).size() / 2 << " units";
    }
}

// Random well-formed text across every range, pairs included, encodes as
// iconv encodes it.
TEST(MakeStdString, AgreesWithIconvOnWellFormedText) {
    std::mt19937 random(7);
    for (int round = 0; round < 50; ++round) {
        std::u16string text;
        for (int i = 0; i < 200; ++i) {
            const uint32_t ranges[] = {0x80, 0x800, 0xD800, 0x10000, 0x110000};
            const uint32_t top = ranges[random() % 5];
            uint32_t c = random() % top;
            if (c >= 0xD800 && c < 0xE000) c -= 0x800;
            AppendCodePoint(text, c);
        }
        const auto expected = Iconv("UTF-8", "UTF-16LE", Utf16leBytes(text));
        ASSERT_TRUE(expected);
        EXPECT_EQ(Tarn::MakeStdString(Host(text)), *expected) << "round " << round;
    }
}

TEST(AsciiToUTF16, WidensEachByte) {
    EXPECT_TRUE(Plinth::utility::AsciiToUTF16("TEXT") == Host(u"TEXT"));
    EXPECT_TRUE(Plinth::utility::AsciiToUTF16("") == Host(u""));
    EXPECT_TRUE(Plinth::utility::AsciiToUTF16(nullptr) == Host(u""));
    // A byte above 0x7F is one code unit of the same value, never negative.
    EXPECT_TRUE(Plinth::utility::AsciiToUTF16("\xE9t\xFF") == Host(u"\u00E9t\u00FF"));
}

TEST(ParseStdString, ReplacesNumberedParametersAndEscapes) {
    struct Case {
        std::string format;
        std::vector<std::string> params;
        std::string out;
        int32_t replacements;
    };
    const Case cases[] = {
        {"Source image contains %1 channels of audio.",
         {"6"},
         "Source image contains 6 channels of audio.",
         1},
        {"Source image contains %1 channels of audio.",
         {"12"},
         "Source image contains 12 channels of audio.",
         1},
        {"%2 before %1, %1 again", {"a", "b"}, "b before a, a again", 3},
        {"%1%2%3%4%5%6%7%8%9", {"1", "2", "3", "4", "5", "6", "7", "8", "9"}, "123456789", 9},
        {"missing: [%3]", {"x"}, "missing: []", 1},
        {"no parameters", {}, "no parameters", 0},
        {"", {"x"}, "", 0},
        {"100%% sure", {}, "100% sure", 0},
        {"%%1 is literal", {"x"}, "%1 is literal", 0},
        {"%%%1", {"x"}, "%x", 1},
        {"ends with %", {"x"}, "ends with %", 0},
        {"%0 %a % 1", {"x"}, "%0 %a % 1", 0},
        {"%10", {"x"}, "x0", 1},
        // A parameter's own text is never expanded again.
        {"[%1]", {"%2", "y"}, "[%2]", 1},
        {"%1", {std::string("a\0b", 3)}, std::string("a\0b", 3), 1},
    };
    for (const Case& c : cases) {
        Tarn::ParamVectorImpl params;
        for (const std::string& p : c.params) params.push_back(p);

        std::string separate = "stale";
        EXPECT_EQ(Tarn::ParseStdString(c.format, params, separate), c.replacements) << c.format;
        EXPECT_EQ(separate, c.out) << c.format;

        // The module passes one string as both format and output.
        std::string same = c.format;
        EXPECT_EQ(Tarn::ParseStdString(same, params, same), c.replacements) << c.format;
        EXPECT_EQ(same, c.out) << c.format;
    }
}

}  // namespace
