// Whether the program finds a screen before Qt is asked for one.
#include "uDisplayCheck.h"
#include "uLanguage.h"

#include <gtest/gtest.h>

#include <string>

namespace kivo {
namespace {

// Checks that one non-empty value among platform, display and Wayland is enough to count as a
// screen, with null and "" both absent, and that the message shown otherwise stays on one line in
// languages 0 to 3.
TEST(DisplayCheck, APlatformOrADisplayIsEnoughAndEmptyValuesCountAsUnset) {
    const struct {
        const char* Qpa;
        const char* Display;
        const char* Wayland;
        bool Available;
    } cases[] = {
        {nullptr, nullptr, nullptr, false},    {"", "", "", false},
        {"offscreen", nullptr, nullptr, true}, {nullptr, ":0", nullptr, true},
        {nullptr, nullptr, "wayland-0", true}, {"", ":1", "", true},
    };
    // Null prints as a dash because streaming a null char pointer is undefined; "" prints as
    // nothing, which tells the two false rows apart.
    for (const auto& c : cases)
        EXPECT_EQ(DisplayAvailable(c.Qpa, c.Display, c.Wayland), c.Available)
            << (c.Qpa ? c.Qpa : "-") << " " << (c.Display ? c.Display : "-") << " "
            << (c.Wayland ? c.Wayland : "-");
}

TEST(DisplayCheck, TheMessageIsOneLineThatSaysHowToRunWithoutAScreen) {
    for (const uint8_t language : {0, 1, 2, 3}) {
        CurrentLanguage = language;
        const std::string text = NoDisplayText();
        EXPECT_EQ(text.find('\n'), std::string::npos);
        EXPECT_NE(text.find("QT_QPA_PLATFORM=offscreen"), std::string::npos);
    }
    // The language is a global that outlives this test, so it is left at 2, English, for later
    // ones; EXPECT, unlike ASSERT, still reaches this line after a failure.
    CurrentLanguage = 2;
}

} // namespace
} // namespace kivo
