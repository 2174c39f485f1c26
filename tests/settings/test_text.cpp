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
        // Each lead's range for its second byte, just inside and just outside.
        {"\xE0\xA0\x80", "\xE0\xA0\x80"}, // U+0800
        {"\xE0\x9F\xBF", r + r + r},      // overlong three-byte form
        {"\xED\x9F\xBF", "\xED\x9F\xBF"}, // U+D7FF, the last before the surrogates
        {"\xF0\x90\x80\x80", "\xF0\x90\x80\x80"},
        {"\xF0\x8F\xBF\xBF", r + r + r + r},      // overlong four-byte form
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"}, // U+10FFFF
        {"\xC1\xBF", r + r},
        {"\xF5\x80", r + r},
        // A sequence cut short by a byte that is no continuation, and at the end.
        {"\xF0\x9F\x8E"
         "a",
         r + "a"},
        {"\xF0\x9F\x8E", r},
        {"\xE2\x82\xC3\xA9", r + "\xC3\xA9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SanitizeUtf8(c.In), c.Out);
}

TEST(Text, ControlCharLengthStopsAtEachRangeEnd) {
    struct TCase {
        std::string In;
        std::size_t At;
        std::size_t Length;
    };
    const TCase cases[] = {
        {"a\x1F", 1, 1},
        {" ", 0, 0},
        {"\x7F", 0, 1},
        {"\x7E", 0, 0},
        {"\xC2\x80", 0, 2},
        {"\xC2\x9F", 0, 2},
        {"\xC2\xA0", 0, 0},
        {"\xC2", 0, 0},
        {"\xE2\x80\xA7", 0, 0},
        {"\xE2\x80\xA8", 0, 3},
        {"\xE2\x80\xAE", 0, 3},
        {"\xE2\x80\xAF", 0, 0},
        {"\xE2\x81\xA5", 0, 0},
        {"\xE2\x81\xA6", 0, 3},
        {"\xE2\x81\xA9", 0, 3},
        {"\xE2\x81\xAA", 0, 0},
        {"\xE2\x80", 0, 0},
        {"\xEF\xBB\xBF", 0, 3},
        {"\xEF\xBB\xBE", 0, 0},
        {"\xEF\xBB", 0, 0},
        {"ab", 2, 0},
        // Past the end, and inside a sequence, nothing starts.
        {"a\xE2\x80\xA8", 2, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ControlCharLength(c.In, c.At), c.Length)
            << EscapeControls(c.In) << " at " << c.At;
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
