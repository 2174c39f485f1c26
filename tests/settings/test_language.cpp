/*
 * Tests the language functions: text, code and display name picked by language number, and codes
 * turned back into numbers. CurrentLanguage is global, so the tests that write it hold a
 * LangGuard.
 */
#include "uLanguage.h"

#include <gtest/gtest.h>

using namespace kivo;

namespace {
// Declare it before the first write to CurrentLanguage: it saves the value at construction and
// restores it on scope exit.
struct LangGuard {
    uint8_t saved = CurrentLanguage;
    ~LangGuard() { CurrentLanguage = saved; }
};
} // namespace

TEST(Language, LangTextPicksTheCurrentLanguageAndFallsBackToDutch) {
    LangGuard guard;
    const struct {
        uint8_t lang;
        const char* expected;
    } cases[] = {{0, "nl"}, {1, "fr"}, {2, "en"}, {3, "de"}, {4, "nl"}, {7, "nl"}, {255, "nl"}};
    for (const auto& c : cases) {
        CurrentLanguage = c.lang;
        // The cast makes a failure print a number; a uint8_t would stream as a character.
        EXPECT_STREQ(LangText("nl", "fr", "en", "de"), c.expected) << int(c.lang);
    }
}

TEST(Language, CodesAndDisplayNames) {
    const struct {
        uint8_t lang;
        const char* code;
        const char* name;
    } cases[] = {{0, "nl", "Nederlands"}, {1, "fr", "Français"}, {2, "en", "English"},
                 {3, "de", "Deutsch"},    {9, "nl", "Nederlands"}};
    for (const auto& c : cases) {
        EXPECT_EQ(LangCode(c.lang), c.code);
        EXPECT_EQ(LangDisplayName(c.lang), c.name);
    }
}

TEST(Language, TryLangFromCodeIgnoresCaseButNothingElse) {
    const struct {
        const char* code;
        bool ok;
        uint8_t lang;
    } cases[] = {{"nl", true, 0}, {"FR", true, 1}, {"EN", true, 2}, {"De", true, 3},
                 {" en", false, 99}, {"english", false, 99}, {"", false, 99}, {"xx", false, 99},
                 {"en ", false, 99}};
    for (const auto& c : cases) {
        // 99 is no language number here, so a rejected code such as "xx" must leave it untouched.
        uint8_t out = 99;
        EXPECT_EQ(TryLangFromCode(c.code, out), c.ok) << c.code;
        EXPECT_EQ(out, c.lang) << c.code;
    }
}

TEST(Language, SetLangFromCodeSetsDutchForUnknownCodes) {
    LangGuard guard;
    SetLangFromCode("DE");
    EXPECT_EQ(CurrentLanguage, 3);
    // Starting from 3 shows that an unknown code resets the language instead of keeping it.
    SetLangFromCode("xy");
    EXPECT_EQ(CurrentLanguage, 0);
}
