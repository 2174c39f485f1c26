/*
 * Checks the line protocol with tables of inputs and expected results: one line is split into a
 * command and its arguments, the parts are joined into a line, integers are read from arguments,
 * and role names are looked up. The tests share no state and may run in any order. Splitting and
 * joining are not exact inverses: only splitting changes the case of the command, and only joining
 * replaces blanks inside an argument.
 */
#include "uKivoProtocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kivo;

namespace {

using TArgs = std::vector<std::string>;

TEST(KivoProtocol, ParseMessage) {
    struct TCase {
        std::string Line;
        std::string Command;
        TArgs Args;
    };
    // In the first row the outer blanks go, a run of blanks separates like a single one, and only
    // the command is raised to upper case, so "live" stays as sent. A line with nothing in it
    // yields an empty command and no arguments.
    const TCase cases[] = {
        {"  hello   live   desk_1  ", "HELLO", {"live", "desk_1"}},
        {"ping", "PING", {}},
        {"STATE AUTO 1", "STATE", {"AUTO", "1"}},
        {"nextLive On", "NEXTLIVE", {"On"}},
        {"", "", {}},
        {"   ", "", {}},
        {" \t \r ", "", {}},                       // everything up to U+0020 is trimmed
        {"\tDECK 1\tPLAY\t", "DECK", {"1\tPLAY"}}, // a tab inside stays part of its piece
        {"a\tb c", "A\tB", {"c"}},
        {"ENDHOUR 7  text ", "ENDHOUR", {"7", "text"}},
        {"\xC3\xA9t\xC3\xA9 x", "\xC3\xA9T\xC3\xA9", {"x"}}, // only a-z change case
        {"hello live\r", "HELLO", {"live"}},
    };
    for (const auto& c : cases) {
        TKivoMessage m = ParseMessage(c.Line);
        EXPECT_EQ(m.Command, c.Command) << "line [" << c.Line << "]";
        EXPECT_EQ(m.Args, c.Args) << "line [" << c.Line << "]";
    }
}

TEST(KivoProtocol, BuildLine) {
    struct TCase {
        std::string Command;
        TArgs Args;
        std::string Line;
    };
    // " my desk  one " loses its outer blanks, then each inner one becomes its own "_", so the
    // result stays one argument when split again. An argument that trims to nothing keeps its
    // separator, but ParseMessage skips runs of blanks and would not give it back. Literals are
    // split after some hex escapes because \x takes every hex digit that follows: "\x01b" would be
    // a single character.
    const TCase cases[] = {
        {"PEER", {"LIVE", "ONLINE"}, "PEER LIVE ONLINE"},
        {"DECK", {"2", "PAUSE"}, "DECK 2 PAUSE"},
        {"DECK", {"2", "   ", "PLAY"}, "DECK 2  PLAY"}, // blanks-only argument: two blanks
        {"ENDHOUR", {"7", ""}, "ENDHOUR 7 "},           // empty last argument: trailing blank
        {"NAME", {" my desk  one "}, "NAME my_desk__one"},
        {"next", {"on"}, "next on"}, // the command is taken as given
        {"STARTAD", {}, "STARTAD"},
        {"X", {"\ta\t"}, "X a"},
        // Inner controls but TAB count as blanks: no second line for a peer that ends at
        // CR, and no extra argument.
        {"STATE", {"X\rDECK\t2\tPLAY", "0"}, "STATE X_DECK\t2\tPLAY 0"},
        {"BLOCK",
         {"3", "a\x01"
               "b\x1B\x1F c\x7F"},
         "BLOCK 3 a_b___c_"},
        // DEL, C1, the line and paragraph separators, the direction embeddings,
        // overrides and isolates and U+FEFF: one "_" each; other characters stay.
        {"X",
         {"a\x7F"
          "b\xC2\x85"
          "c\xC2\x9F"
          "d\xC2\xA0"
          "e"},
         "X a_b_c_d\xC2\xA0"
         "e"},
        {"X",
         {"l\xE2\x80\xA8"
          "p\xE2\x80\xA9"
          "q\xE2\x80\xA7"
          "r"},
         "X l_p_q\xE2\x80\xA7"
         "r"},
        {"X",
         {"\xE2\x80\xAA"
          "1\xE2\x80\xAE"
          "2\xE2\x81\xA6"
          "3\xE2\x81\xA9"
          "4\xE2\x81\xAA"},
         "X _1_2_3_4\xE2\x81\xAA"},
        {"X",
         {"\xEF\xBB\xBF"
          "bom\xEF\xBB\xBE"},
         "X _bom\xEF\xBB\xBE"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BuildLine(c.Command, c.Args), c.Line) << c.Command;
}

TEST(KivoProtocol, ArgAndArgInt) {
    TKivoMessage m = ParseMessage("X 42 -7 +007 abc 12abc 0x10 2147483647 2147483648 - +");
    EXPECT_EQ(m.Arg(0, "d"), "42");
    EXPECT_EQ(m.Arg(-1, "d"), "d");
    EXPECT_EQ(m.Arg(99, "d"), "d");
    struct TCase {
        int Index;
        int32_t Value;
    };
    // The default -99 does not occur in the line, so a fallback cannot pass for a parsed value.
    // "12abc" is rejected whole instead of being read as 12, and 2147483648, one above the int32_t
    // maximum, falls back instead of wrapping.
    const TCase cases[] = {{0, 42},
                           {1, -7},
                           {2, 7},
                           {3, -99},
                           {4, -99},
                           {5, -99},
                           {6, 2147483647},
                           {7, -99},
                           {8, -99},
                           {9, -99},
                           {10, -99 /*missing*/}};
    for (const auto& c : cases)
        EXPECT_EQ(m.ArgInt(c.Index, -99), c.Value) << "arg " << c.Index;
}

TEST(KivoProtocol, RoleNames) {
    struct TCase {
        std::string Role, Display, Peer;
    };
    // The lookup is case-sensitive, and ParseMessage leaves the case of arguments alone, so a role
    // sent as "live" is unknown here. DISPLAY is a known role without a peer.
    const TCase cases[] = {
        {"SERVER", "KIVO-Server", "LIVE"},
        {"LIVE", "KIVO-Live", "SERVER"},
        {"DISPLAY", "KIVO-Display", ""},
        {"live", "?", ""},
        {"", "?", ""},
        {"PLAYER", "?", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RoleDisplayName(c.Role), c.Display) << c.Role;
        EXPECT_EQ(PeerRole(c.Role), c.Peer) << c.Role;
    }
}

} // namespace
