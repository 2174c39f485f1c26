// The one text module: repair, escapes, 8-bit text and trimming.
#include "uAppSettings.h" // OneLineText
#include "uText.h"

#include <gtest/gtest.h>

#include <string>

namespace kivo {
namespace {

TEST(Text, SanitizeUtf8ReplacesEachBadSequence) {
    const std::string r = "\xEF\xBF\xBD";
    struct TCase {
        std::string In, Out;
    };
    const TCase cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\x99", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\x99"},
        {"a\xFF"
         "b",
         "a" + r + "b"},
        {"\xC3\x28", r + "("},               // broken two-byte sequence
        {"\xE2\x82", r},                     // truncated at the end
        {"\xC0\xAF", r + r},                 // overlong form
        {"\xED\xA0\x80", r + r + r},         // surrogate
        {"\xF4\x90\x80\x80", r + r + r + r}, // above U+10FFFF
        {"\xE2\x82"
         "x\x80",
         r + "x" + r},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SanitizeUtf8(c.In), c.Out);
}

TEST(Text, EscapeControlsMakesThemVisible) {
    EXPECT_EQ(EscapeControls("a\rb\nc\td\x1B\x7F"), "a\\x0Db\\x0Ac\\x09d\\x1B\\x7F");
    EXPECT_EQ(EscapeControls("x\xC2\x85y \xC3\xA9"), "x\\x85y \xC3\xA9"); // C1 NEL; é stays
    EXPECT_EQ(EscapeControls("back\\slash"), "back\\slash");
    // Separators, direction controls and U+FEFF as their code point.
    EXPECT_EQ(EscapeControls("a\xE2\x80\xA8"
                             "b\xE2\x80\xAE"
                             "c\xE2\x81\xA6"
                             "d\xEF\xBB\xBF"),
              "a\\u2028b\\u202Ec\\u2066d\\uFEFF");
}

TEST(Text, ShownTextAndCutTextStayWithinTheirCharacters) {
    const std::string e = "\xC3\xA9"; // one character, two bytes
    const std::string long4k(4000, 'x');
    struct TCase {
        std::string In;
        std::size_t Max;
        std::string Shown;
        std::string Cut;
    };
    const TCase cases[] = {
        {"short", 10, "short", "short"},
        {"exactly10!", 10, "exactly10!", "exactly10!"},
        {"eleven chars", 10, "eleven ...", "eleven ..."},
        // Cut on a character boundary, counted in characters, not bytes.
        {e + e + e + e + e + e, 5, e + e + "...", e + e + "..."},
        {e + e + e + e + e, 5, e + e + e + e + e, e + e + e + e + e},
        // An escape is never split, and counts with its shown width.
        {"ab\x1B"
         "cdefgh",
         8, "ab...",
         "ab\x1B"
         "cd..."},
        {"ab\x1B", 6, "ab\\x1B", "ab\x1B"},
        {long4k, 200, std::string(197, 'x') + "...", std::string(197, 'x') + "..."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ShownText(c.In, c.Max), c.Shown) << c.In.substr(0, 20);
        EXPECT_EQ(CutText(c.In, c.Max), c.Cut) << c.In.substr(0, 20);
    }
}

TEST(Text, SanitizeUtf8ReplacesBrokenSequences) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xC3", "\xEF\xBF\xBD"},
        {"\xE2\x82"
         "x",
         "\xEF\xBF\xBD"
         "x"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                 // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                 // surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // above U+10FFFF
    };
    for (const auto& c : cases)
        EXPECT_EQ(SanitizeUtf8(c.in), c.out) << c.in;
    EXPECT_EQ(OneLineText("  a\r\nb\nc\rd  \r\n"), "a b c d");
}

TEST(Text, Latin1BecomesUtf8) {
    EXPECT_EQ(Latin1ToUtf8("caf\xE9 \xFF\x7F"), "caf\xC3\xA9 \xC3\xBF\x7F");
    EXPECT_EQ(Latin1ToUtf8(""), "");
}

} // namespace
} // namespace kivo
