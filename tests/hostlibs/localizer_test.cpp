// The process localizer: the default text of each key, the host's
// translations over it, and both from many threads.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "plinth/localizer.h"
#include "unicode_reference.h"

namespace {

using Plinth::config::Localizer;

// Looks a key up as the host would and copies the result into a standard string, which the tests
// can compare with u"" literals.
std::u16string Text(const char* key) {
    const Plinth::UTF16String text = Localizer::Get()->GetLocalizedString(key);
    return std::u16string(text.begin(), text.end());
}

// The way back from Text: wraps a literal in the string type that SetTranslation takes.
Plinth::UTF16String Host(const std::u16string& text) { return Plinth::UTF16String(text.begin(), text.end()); }

// The localizer is one object for the whole process, so translations outlive the test that set
// them. Clearing on both sides keeps the tests independent of their order.
class LocalizerTest : public ::testing::Test {
protected:
    void SetUp() override { Localizer::Get()->ClearTranslations(); }
    void TearDown() override { Localizer::Get()->ClearTranslations(); }
};

TEST_F(LocalizerTest, IsOneObjectForTheProcess) {
    ASSERT_NE(Localizer::Get(), nullptr);
    EXPECT_EQ(Localizer::Get(), Localizer::Get());
}

TEST_F(LocalizerTest, DefaultTextIsEverythingAfterTheFirstEquals) {
    struct Case {
        const char* key;
        std::u16string text;
    };
    // The key ends at the first equals sign, so "$$$/a=b=c" gives "b=c". The last literal is split
    // before the "e" because a hex escape takes in every hex digit that follows it. Its last
    // character lies above U+FFFF and must come out as a surrogate pair.
    const Case cases[] = {
        {"$$$/Tallis/Importers/Brindle/Name=Windows WAVE audio file", u"Windows WAVE audio file"},
        {"$$$/Tallis/Importers/Brindle/ShortName=Windows Waveform", u"Windows Waveform"},
        {"$$$/a=b=c", u"b=c"},
        {"$$$/empty=", u""},
        {"=only default", u"only default"},
        // No default: the key names itself.
        {"$$$/No/Default", u"$$$/No/Default"},
        {"", u""},
        {"$$$/x=Gr\xC3\xB6\xC3\x9F"
         "e \xE2\x82\xAC \xF0\x9D\x84\x9E",
         u"Gr\u00F6\u00DFe \u20AC \U0001D11E"},
    };
    for (const Case& c : cases) EXPECT_EQ(Text(c.key), c.text) << c.key;
    // A null key is answered with an empty text.
    EXPECT_TRUE(Localizer::Get()->GetLocalizedString(nullptr).empty());
}

// Ill-formed UTF-8 in a default costs one U+FFFD per maximal ill-formed
// subsequence, and the rest of the text survives.
TEST_F(LocalizerTest, IllFormedDefaultsAreReplacedPiecewise) {
    struct Case {
        std::string utf8;
        std::u16string text;
    };
    // In the first case F1 80 80, E1 80 and C2 are each a sequence cut short and give one U+FFFD
    // apiece, while the lone continuation bytes 80 and BF give one each. In the overlong,
    // surrogate and too-high forms the second byte can't follow its lead byte, so every byte is
    // replaced separately.
    const Case cases[] = {
        // The example of the Unicode standard's recommended practice.
        {"a\xF1\x80\x80\xE1\x80\xC2"
         "b\x80"
         "c\x80\xBF"
         "d",
         u"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong '/'
        {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},            // overlong three-byte form
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // an encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xF5\xFF", u"\uFFFD\uFFFD"},
        {"x\xE2\x82", u"x\uFFFD"},  // cut short at the end
        {"\xE2\x82x", u"\uFFFDx"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
    };
    for (const Case& c : cases) {
        const std::string key = "$$$/k=" + c.utf8;
        EXPECT_EQ(Text(key.c_str()), c.text) << c.utf8;
    }
}

TEST_F(LocalizerTest, DefaultsAgreeWithIconvOnWellFormedText) {
    // The fixed seed gives the same texts on every run, so a failing round can be repeated.
    std::mt19937 random(11);
    for (int round = 0; round < 50; ++round) {
        std::u16string text;
        for (int i = 0; i < 100; ++i) {
            // Yields 1 to 0x10FFFF. Zero is left out because the key is passed as a C string and
            // would end there.
            uint32_t c = 1 + random() % 0x10FFFF;
            // Surrogate code points have no well-formed UTF-8, so a plain letter takes their
            // place.
            if (c >= 0xD800 && c < 0xE000) c = 'q';
            hostlibs_test::AppendCodePoint(text, c);
        }
        const auto utf8 = hostlibs_test::Iconv("UTF-8", "UTF-16LE", hostlibs_test::Utf16leBytes(text));
        ASSERT_TRUE(utf8);
        // An equals sign within the random text does no harm, as the one after "k" comes first and
        // ends the key.
        EXPECT_EQ(Text(("$$$/k=" + *utf8).c_str()), text) << "round " << round;
    }
}

TEST_F(LocalizerTest, TranslationsReplaceTheDefaultOfTheirPath) {
    const char kName[] = "$$$/Tallis/Importers/Brindle/Name=Windows WAVE audio file";
    const char kShort[] = "$$$/Tallis/Importers/Brindle/ShortName=Windows Waveform";
    // A translation is set under the path alone, while the lookup key carries the path and its
    // default. The two meet on the part before the equals sign.
    Localizer::Get()->SetTranslation("$$$/Tallis/Importers/Brindle/Name", Host(u"Fichier audio WAVE"));
    EXPECT_EQ(Text(kName), u"Fichier audio WAVE");
    EXPECT_EQ(Text(kShort), u"Windows Waveform") << "another path keeps its default";

    Localizer::Get()->SetTranslation("$$$/Tallis/Importers/Brindle/Name", Host(u"WAVE-Audiodatei \u00E4"));
    EXPECT_EQ(Text(kName), u"WAVE-Audiodatei \u00E4") << "a second translation replaces the first";

    // The path is matched whole, never as a prefix.
    Localizer::Get()->SetTranslation("$$$/Tallis/Importers/Brindle/Nam", Host(u"wrong"));
    // A key without a default can be translated too; its whole text is the path.
    Localizer::Get()->SetTranslation("$$$/No/Default", Host(u"translated"));
    EXPECT_EQ(Text(kName), u"WAVE-Audiodatei \u00E4");
    EXPECT_EQ(Text("$$$/No/Default"), u"translated");

    // Drops all translations at once, and each key falls back to its own default or, without one,
    // to itself.
    Localizer::Get()->ClearTranslations();
    EXPECT_EQ(Text(kName), u"Windows WAVE audio file");
    EXPECT_EQ(Text("$$$/No/Default"), u"$$$/No/Default");
}

// Readers always see a whole text, the default or the translation, while
// another thread sets and clears it.
TEST_F(LocalizerTest, TranslationsChangeSafelyUnderReaders) {
    const char kKey[] = "$$$/Threads/Key=the default text of this key";
    // Differs from the default in length and in every character, so a mixture of the two texts
    // would match neither.
    const std::u16string translation(300, u'\u00E9');
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!done.load()) {
                const std::u16string text = Text(kKey);
                // Counted in an atomic and checked after the join, which keeps the test's
                // assertions on the main thread.
                if (text != u"the default text of this key" && text != translation) ++torn;
            }
        });
    }
    for (int i = 0; i < 2000; ++i) {
        Localizer::Get()->SetTranslation("$$$/Threads/Key", Host(translation));
        Localizer::Get()->ClearTranslations();
    }
    // Must come before the joins, since the readers loop until they see it.
    done = true;
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
