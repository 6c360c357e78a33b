// Text cut to a host field: within the field with its NUL, never through a
// UTF-8 sequence, and nothing written past the field.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/fitting_text.h"

namespace wave_test {
namespace {

TEST(FittingText, ACutFallsBeforeASequenceThatDoesNotFitWhole) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t capacity;
        std::string expected;
    } cases[] = {
        {"short", "abc", 8, "abc"},
        {"exactly full", "abcdefg", 8, "abcdefg"},
        {"one too many", "abcdefgh", 8, "abcdefg"},
        {"two bytes across the end", "abcdef\xC3\xA9", 8, "abcdef"},
        {"three bytes across the end", "abcde\xE2\x82\xAC", 8, "abcde"},
        {"four bytes across the end", "abcd\xF0\x9F\x8E\xB5", 8, "abcd"},
        {"four bytes that fit, then a cut", "ab\xF0\x9F\x8E\xB5xyz", 8, "ab\xF0\x9F\x8E\xB5x"},
        {"room for the NUL alone", "abc", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char field[16];
        std::memset(field, 'X', sizeof field);
        wave_module::CopyFittingText(c.text, field, c.capacity);
        EXPECT_EQ(std::string(field), c.expected);
        for (std::size_t i = c.capacity; i < sizeof field; ++i) EXPECT_EQ(field[i], 'X') << "byte " << i;
    }
}

}  // namespace
}  // namespace wave_test
