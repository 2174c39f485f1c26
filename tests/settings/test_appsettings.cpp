/*
 * Checks how TAppSettings reads an ini file into its fields and writes them back, down to single
 * bytes. The fixture gives each test an empty temporary folder; a typical test writes raw text
 * there, loads it, changes a field, saves and compares the bytes on disk. DefaultFile is the
 * layout a first save must produce, and several tests edit a copy of it to get their input. The
 * later tests cover refusals: locked, unreadable, oversized or special files must stay as they
 * are, and a save must leave no temporary files behind.
 */
#include "uAppSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kivo;
namespace fs = std::filesystem;

namespace {

// The folder is new for each test, so tests cannot see each other's files, and a count of the
// folder's entries shows whether a save left something behind.
class AppSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the XXXXXX, so it needs a writable buffer; afterwards
        // the same string holds the folder's path.
        std::string tmpl = (fs::temp_directory_path() / "kivo-settings-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        FDir = tmpl;
        FFile = (FDir / "KIVO-IO.ini").string();
    }
    void TearDown() override {
        // With an error code, a clean-up that fails is ignored instead of throwing out of
        // TearDown.
        std::error_code ec;
        fs::remove_all(FDir, ec);
    }
    void WriteRaw(const std::string& AText) const { WriteRawTo(FFile, AText); }
    // Binary mode keeps CR and LF as given, which the byte comparisons depend on. The text is
    // written by its length, so zero bytes in it reach the file too. The stream closes on return,
    // so the file is complete for the next step.
    static void WriteRawTo(const std::string& AFile, const std::string& AText) {
        std::ofstream out(AFile, std::ios::binary | std::ios::trunc);
        out << AText;
    }
    // Returns the bytes unchanged. A file that cannot be opened gives an empty string, not an
    // error.
    static std::string ReadRaw(const std::string& AFile) {
        std::ifstream in(AFile, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Writes the text and loads it into a new object, so a key that is absent or refused shows the
    // built-in default. EXPECT is used because ASSERT cannot stand in a function that returns a
    // value.
    TAppSettings Loaded(const std::string& AText) const {
        WriteRaw(AText);
        TAppSettings s(FFile);
        EXPECT_TRUE(s.Load());
        return s;
    }
    fs::path FDir;
    std::string FFile;
};

// The exact bytes of a first save: a UTF-8 mark, CRLF line ends, and a blank line after each
// section, the last one included. The three player sections differ in AxiaKanaal (1, 2, 3) and
// AirenceBediening (27, 30, 33).
const std::string DefaultFile =
    "\xEF\xBB\xBF"
    "[Algemeen]\r\nTaal=\r\nStijl=Carbon\r\nLoggen=1\r\n\r\n"
    "[Netwerk]\r\nPoort=5300\r\nAdres=\r\nToegestaan=\r\n\r\n"
    "[Mengtafel]\r\nType=0\r\nDhdAdres=192.168.2.200\r\nDhdPoort=3008\r\n"
    "AxiaAdres=127.0.0.1\r\nAxiaPoort=93\r\nArduinoPoort=0\r\n\r\n"
    "[Speler1]\r\nDhdStart=\r\nDhdStop=\r\nAxiaSoort=GPO\r\nAxiaKanaal=1\r\n"
    "AxiaStartPin=4\r\nAxiaStopPin=0\r\nAirenceBediening=27\r\nStopActie=0\r\n\r\n"
    "[Speler2]\r\nDhdStart=\r\nDhdStop=\r\nAxiaSoort=GPO\r\nAxiaKanaal=2\r\n"
    "AxiaStartPin=4\r\nAxiaStopPin=0\r\nAirenceBediening=30\r\nStopActie=0\r\n\r\n"
    "[Speler3]\r\nDhdStart=\r\nDhdStop=\r\nAxiaSoort=GPO\r\nAxiaKanaal=3\r\n"
    "AxiaStartPin=4\r\nAxiaStopPin=0\r\nAirenceBediening=33\r\nStopActie=0\r\n\r\n"
    "[StraksLive]\r\nDhdCode=\r\nAxiaSoort=GPO\r\nAxiaKanaal=0\r\nAxiaPin=4\r\n"
    "AirenceBediening=0\r\n\r\n"
    "[Bewaking]\r\nPoort=5380\r\nAdres=127.0.0.1\r\n\r\n";

} // namespace

TEST_F(AppSettingsTest, MissingFileKeepsDefaultsAndFirstSaveWritesTheLayout) {
    // Neither "sub" nor "folder" exists. Load must take a missing file as success with defaults,
    // and Save must create both folders.
    const std::string file = (FDir / "sub" / "folder" / "KIVO-IO.ini").string();
    TAppSettings s(file);
    EXPECT_EQ(s.FileName(), file);
    EXPECT_TRUE(s.Load());
    EXPECT_EQ(s.LanguageCode, "");
    EXPECT_EQ(s.StyleName, "Carbon");
    EXPECT_TRUE(s.Logging);
    EXPECT_EQ(s.ListenPort, 5300);
    EXPECT_EQ(s.ListenAddress, "");
    EXPECT_EQ(s.AllowedHosts, "");
    EXPECT_EQ(s.StatusPort, 5380);
    EXPECT_EQ(s.StatusAddress, "127.0.0.1");
    EXPECT_EQ(s.ConsoleType, 0);
    EXPECT_EQ(s.DhdHost, "192.168.2.200");
    EXPECT_EQ(s.DhdPort, 3008);
    EXPECT_EQ(s.AxiaHost, "127.0.0.1");
    EXPECT_EQ(s.AxiaPort, 93);
    EXPECT_EQ(s.ArduinoPort, 0);
    // Decks are counted from 1 here, as in [Speler1] to [Speler3].
    for (int n = 1; n <= 3; ++n) {
        TDeckTrigger expected;
        expected.AxiaChannel = n;
        // Gives 27, 30 and 33 for decks 1, 2 and 3; the other members keep the defaults of
        // TDeckTrigger.
        expected.AirenceControl = 24 + 3 * n;
        EXPECT_EQ(s.Decks[n], expected) << n;
    }
    EXPECT_EQ(s.NextLive, TNextLiveTrigger{});
    EXPECT_EQ(s.NextLive.AxiaKind, "GPO");
    EXPECT_EQ(s.NextLive.AxiaPin, 4);

    std::string error;
    ASSERT_TRUE(s.Save(error)) << error;
    EXPECT_EQ(error, "");
    // Compares the whole file, so a changed order, a lost blank line or another line end fails
    // here, not just a wrong value.
    EXPECT_EQ(ReadRaw(file), DefaultFile);
}

TEST_F(AppSettingsTest, EveryFieldSurvivesARoundTrip) {
    TAppSettings s(FFile);
    s.LanguageCode = "de";
    s.StyleName = "Aqua Light Slate";
    s.Logging = false;
    // 65535 here and 1 for DhdPort below are the two ends of the valid TCP port range, so both
    // ends must survive.
    s.ListenPort = 65535;
    s.ConsoleType = 3;
    s.DhdHost = "dhd.studio";
    s.DhdPort = 1;
    s.AxiaHost = "127.0.0.9";
    s.AxiaPort = 4010;
    s.ArduinoPort = 7;
    for (int n = 1; n <= 3; ++n) {
        // Each deck gets its own values, so mixed-up sections would show. Deck 2, for example,
        // becomes "0A0B0C02", "FF00", "GPI", -2, 5, 2, 12, 0; the negative number must come back
        // with its sign.
        s.Decks[n] = {
            "0A0B0C0" + std::to_string(n), "FF00", n == 2 ? "GPI" : "GPO", -n, 5, n, 10 + n, n % 2};
    }
    s.NextLive = {"12345678", "GPI", 42, 2, 38};
    ASSERT_TRUE(s.Save());

    // A second object starts from defaults, so what it holds after Load can have come from nowhere
    // but the file.
    TAppSettings r(FFile);
    ASSERT_TRUE(r.Load());
    EXPECT_EQ(r.LanguageCode, "de");
    EXPECT_EQ(r.StyleName, "Aqua Light Slate");
    EXPECT_FALSE(r.Logging);
    EXPECT_EQ(r.ListenPort, 65535);
    EXPECT_EQ(r.ConsoleType, 3);
    EXPECT_EQ(r.DhdHost, "dhd.studio");
    EXPECT_EQ(r.DhdPort, 1);
    EXPECT_EQ(r.AxiaHost, "127.0.0.9");
    EXPECT_EQ(r.AxiaPort, 4010);
    EXPECT_EQ(r.ArduinoPort, 7);
    EXPECT_EQ(r.Decks, s.Decks);
    EXPECT_EQ(r.NextLive, s.NextLive);
}

TEST_F(AppSettingsTest, LoadClampsAndFallsBack) {
    // Two rules apply to numbers. Most are pulled to the nearest limit: Type=9 becomes 5,
    // AxiaStartPin=0 becomes 1, and the status port 70000 becomes 65535. The listen, DHD and Axia
    // ports are refused outside 1..65535 and keep their default, so Poort=70000 leaves 5300. Text
    // that is not wholly a number, such as 12abc, is refused too.
    const struct {
        // The rows also pin the syntax: section and key names ignore case and outer blanks, a lone
        // CR ends a line, the first '=' splits key from value, and the last of two equal keys
        // wins. "[Net]werk]" is not taken for [Netwerk], and a key before the first section is
        // ignored.
        const char* text;
        // The lambdas take auto&, which becomes a const reference when called through this type,
        // so a check cannot alter the settings.
        std::function<bool(const TAppSettings&)> check;
    } cases[] = {
        {"[Mengtafel]\r\nType=9", [](auto& s) { return s.ConsoleType == 5; }},
        {"[Mengtafel]\r\nType=-1", [](auto& s) { return s.ConsoleType == 0; }},
        {"[Mengtafel]\r\nArduinoPoort=-3", [](auto& s) { return s.ArduinoPort == 0; }},
        {"[Mengtafel]\r\nDhdPoort=+12", [](auto& s) { return s.DhdPort == 12; }},
        {"[Mengtafel]\r\nDhdPoort=99999999999", [](auto& s) { return s.DhdPort == 3008; }},
        {"[Speler1]\r\nAxiaSoort=  gpi  ", [](auto& s) { return s.Decks[1].AxiaKind == "GPI"; }},
        {"[Speler1]\r\nAxiaSoort=GPIO", [](auto& s) { return s.Decks[1].AxiaKind == "GPO"; }},
        {"[Speler1]\r\nAxiaSoort=", [](auto& s) { return s.Decks[1].AxiaKind == "GPO"; }},
        {"[Speler2]\r\nAxiaStartPin=0", [](auto& s) { return s.Decks[2].AxiaStartPin == 1; }},
        {"[Speler2]\r\nAxiaStopPin=7", [](auto& s) { return s.Decks[2].AxiaStopPin == 5; }},
        {"[Speler3]\r\nAirenceBediening=40",
         [](auto& s) { return s.Decks[3].AirenceControl == 38; }},
        {"[Speler3]\r\nStopActie=2", [](auto& s) { return s.Decks[3].StopAction == 1; }},
        {"[StraksLive]\r\nAxiaPin=9", [](auto& s) { return s.NextLive.AxiaPin == 5; }},
        {"[StraksLive]\r\nAirenceBediening=-4",
         [](auto& s) { return s.NextLive.AirenceControl == 0; }},
        {"[StraksLive]\r\nAxiaSoort=Gpi", [](auto& s) { return s.NextLive.AxiaKind == "GPI"; }},
        {"[Bewaking]\r\nPoort=70000", [](auto& s) { return s.StatusPort == 65535; }},
        {"[Bewaking]\r\nPoort=-1", [](auto& s) { return s.StatusPort == 0; }},
        // A TCP port outside 1..65535 is refused, not taken by its low 16 bits.
        {"[Netwerk]\r\nPoort=70000", [](auto& s) { return s.ListenPort == 5300; }},
        {"[Netwerk]\r\nPoort=0", [](auto& s) { return s.ListenPort == 5300; }},
        {"[Netwerk]\r\nPoort=65535", [](auto& s) { return s.ListenPort == 65535; }},
        {"[Mengtafel]\r\nDhdPoort=65536", [](auto& s) { return s.DhdPort == 3008; }},
        {"[Mengtafel]\r\nAxiaPoort=-93", [](auto& s) { return s.AxiaPort == 93; }},
        {"[Netwerk]\r\nPoort=abc", [](auto& s) { return s.ListenPort == 5300; }},
        {"[Netwerk]\r\nPoort=12abc", [](auto& s) { return s.ListenPort == 5300; }},
        {"[Algemeen]\r\nLoggen=abc", [](auto& s) { return s.Logging; }},
        {"[Algemeen]\r\nLoggen=0", [](auto& s) { return !s.Logging; }},
        {"[Algemeen]\r\nLoggen=2", [](auto& s) { return s.Logging; }},
        {"[ALGEMEEN]\r\ntaal=fr", [](auto& s) { return s.LanguageCode == "fr"; }},
        {"  [ speler1 ]  \n  DHDSTART  =  0A 0B  \n",
         [](auto& s) { return s.Decks[1].DhdStart == "0A 0B"; }},
        {"[Mengtafel]\rDhdAdres=a=b\r", [](auto& s) { return s.DhdHost == "a=b"; }},
        // A comment after a section's name: the keys below are that section's.
        {"[Mengtafel]\r\nType=3\r\n[Netwerk] ; studio 2\r\nPoort=5301\r\n[Speler1];x\r\nType=1",
         [](auto& s) { return s.ListenPort == 5301 && s.ConsoleType == 3; }},
        {"[Net]werk]\r\nPoort=5301", [](auto& s) { return s.ListenPort == 5300; }},
        {"\xEF\xBB\xBF[Algemeen]\r\n;Taal=nl\r\nTaal=en",
         [](auto& s) { return s.LanguageCode == "en"; }},
        {"[Algemeen]\r\nTaal=en\r\nTaal=nl", [](auto& s) { return s.LanguageCode == "nl"; }},
        {"[Algemeen]\r\nTaal=en\r\n[Eigen]\r\n[algemeen]\r\nTAAL=de",
         [](auto& s) { return s.LanguageCode == "de"; }},
        {"[Algemeen]\r\nTaal=en\r\n[Algemeen]\r\nStijl=Glow",
         [](auto& s) { return s.LanguageCode == "en" && s.StyleName == "Glow"; }},
        {"Taal=nl\r\n[Eigen]\r\nTaal=nl", [](auto& s) { return s.LanguageCode.empty(); }},
        {"[Algemeen]\r\nStijl=a\xFF"
         "b",
         [](auto& s) {
             // 0xFF read as an 8-bit character is U+00FF, which is C3 BF in UTF-8. The literal is
             // split because a 'b' directly after the escape would be read as another hex digit.
             return s.StyleName == "a\xC3\xBF" // not UTF-8: read as 8-bit text
                                   "b";
         }},
        {"garbage\r\n[Algemeen\r\n]=[\r\n\x01\x02",
         [](auto& s) { return s.StyleName == "Carbon"; }},
    };
    for (const auto& c : cases) {
        TAppSettings s = Loaded(c.text);
        EXPECT_TRUE(c.check(s)) << c.text;
    }
}

TEST_F(AppSettingsTest, LoadKeepsTheValueInForceForAMissingOrBadKey) {
    // One of each kind: Poort is present but not a number, and DhdAdres is absent from a section
    // that does exist.
    WriteRaw("[Netwerk]\r\nPoort=x\r\n[Mengtafel]\r\n");
    TAppSettings s(FFile);
    s.ListenPort = 6000;
    s.DhdHost = "earlier";
    ASSERT_TRUE(s.Load());
    EXPECT_EQ(s.ListenPort, 6000);
    EXPECT_EQ(s.DhdHost, "earlier");
}

TEST_F(AppSettingsTest, ConsoleTypesAndAxiaKinds) {
    // The last two rows lie outside 0..5 and must give "-", the same name as type 0.
    const struct {
        int32_t type;
        const char* name;
        bool dhd;
    } types[] = {{0, "-", false},
                 {1, "DHD 52SX", true},
                 {2, "DHD 52DX2", true},
                 {3, "Axia IQ", false},
                 {4, "Arduino AutoFind", false},
                 {5, "D&R Airence MK II", false},
                 {9, "-", false},
                 {-1, "-", false}};
    TAppSettings s(FFile);
    for (const auto& t : types) {
        EXPECT_EQ(TAppSettings::ConsoleTypeName(t.type), t.name) << t.type;
        // Assigned directly, so no limit from Load applies and IsDhd itself meets 9 and -1.
        s.ConsoleType = t.type;
        EXPECT_EQ(s.IsDhd(), t.dhd) << t.type;
    }
    // Outer blanks and case do not matter, but the rest must be exactly GPI. Whatever else is
    // given, an empty text or "G PI" with its inner blank included, becomes GPO.
    const struct {
        const char* text;
        const char* kind;
    } kinds[] = {{"GPI", "GPI"}, {" gpi ", "GPI"}, {"gPi", "GPI"}, {"GPO", "GPO"},
                 {"", "GPO"},    {"GPIO", "GPO"},  {"G PI", "GPO"}};
    for (const auto& k : kinds)
        EXPECT_EQ(TAppSettings::NormalizeAxiaKind(k.text), k.kind) << k.text;
}

TEST_F(AppSettingsTest, SaveKeepsUnknownSectionsKeysAndTheOrderInPlace) {
    // Uses LF and has no UTF-8 mark, unlike a file the program makes itself. It mixes unknown
    // sections and keys, a line without '=', known names in lower case and known sections with
    // keys missing.
    WriteRaw("; a comment\n"
             "vooraf=1\n"
             "[Eigen]\nx = 1\n\n"
             "[algemeen]\nEigenSleutel=ja\nloggen=1\nTaal=nl\nlosse regel\n"
             "[StraksLive]\nAxiaPin=2\n"
             "[Nog een]\ny=2\n");
    TAppSettings s(FFile);
    ASSERT_TRUE(s.Load());
    EXPECT_EQ(s.NextLive.AxiaPin, 2);
    // The one field changed. In the expected text Taal=nl becomes Taal=fr on its own line, while
    // "loggen=1" keeps its lower-case spelling because its value still holds.
    s.LanguageCode = "fr";
    ASSERT_TRUE(s.Save());
    // Every line stays as written, with its LF; missing keys go after the last
    // line of their section that says something, missing sections to the end.
    const std::string expected = "; a comment\n"
                                 "vooraf=1\n"
                                 "[Eigen]\nx = 1\n\n"
                                 "[algemeen]\nEigenSleutel=ja\nloggen=1\nTaal=fr\nlosse regel\n"
                                 "Stijl=Carbon\n"
                                 "[StraksLive]\nAxiaPin=2\nDhdCode=\nAxiaSoort=GPO\nAxiaKanaal=0\n"
                                 "AirenceBediening=0\n"
                                 "[Nog een]\ny=2\n\n"
                                 "[Netwerk]\nPoort=5300\nAdres=\nToegestaan=\n\n";
    const std::string written = ReadRaw(FFile);
    // Compares the start of the file up to the end of the added [Netwerk]; the sections appended
    // after it are checked more loosely below.
    ASSERT_EQ(written.substr(0, expected.size()), expected);
    // 11 is the length of "[Mengtafel]": the next missing section must follow directly.
    EXPECT_EQ(written.substr(expected.size(), 11), "[Mengtafel]");
    // The first and the last place found are the same, so the section was not added twice.
    EXPECT_EQ(written.find("[Speler1]"), written.rfind("[Speler1]"));
    // Saving again changes nothing: the layout is stable.
    ASSERT_TRUE(s.Save());
    EXPECT_EQ(ReadRaw(FFile), written);
}

// A hand edit in an 8-bit code page: the program reads it as 8-bit text, and a
// save changes no byte of a line the program did not change.
TEST_F(AppSettingsTest, EightBitBytesSurviveASaveByteForByte) {
    std::string file = DefaultFile;
    // Replaces the first match. The assertion guards the test itself: if DefaultFile changes and
    // the text is no longer in it, this fails instead of leaving the input unedited.
    auto put = [&file](const std::string& AFrom, const std::string& ATo) {
        ASSERT_NE(file.find(AFrom), std::string::npos) << AFrom;
        file.replace(file.find(AFrom), AFrom.size(), ATo);
    };
    put("Stijl=Carbon", "Stijl=Caf\xE9");
    put("DhdAdres=192.168.2.200", "DhdAdres=studio-\xE9\xE8");
    // The first match is in [Speler1]. The byte B7 puts 8-bit text into a deck field as well.
    put("DhdStart=\r\n", "DhdStart=0a \xB7 0b\r\n");
    // Lines the program has no field for, with 8-bit bytes in a value, in a key, in a line without
    // '=' and in a section name. One line holds valid UTF-8, so both encodings occur in one file
    // and must each stay as they are.
    file += "[Studio]\r\nNaam=Caf\xE9\r\nGr\xFC\xDF=1\r\nUtf8=Caf\xC3\xA9\r\n"
            "losse \xFF regel\r\n\r\n[Caf\xE9]\r\nx=\x80\x81\r\n\r\n";
    WriteRaw(file);
    TAppSettings s(FFile);
    ASSERT_TRUE(s.Load());
    // In memory the text is UTF-8: the byte E9 is U+00E9, which becomes C3 A9. The comparison with
    // the file further down shows that this conversion is not written back for a value nobody
    // changed.
    EXPECT_EQ(s.StyleName, "Caf\xC3\xA9");
    EXPECT_EQ(s.DhdHost, "studio-\xC3\xA9\xC3\xA8");
    ASSERT_TRUE(s.Save());
    EXPECT_EQ(ReadRaw(FFile), file);

    // A field the program changes is written in UTF-8; every other line stays.
    s.StyleName = "Glow";
    ASSERT_TRUE(s.Save());
    std::string changed = file;
    // 10 bytes are replaced: 6 for "Stijl=", 3 for "Caf" and 1 for the byte E9.
    changed.replace(changed.find("Stijl=Caf\xE9"), 10, "Stijl=Glow");
    EXPECT_EQ(ReadRaw(FFile), changed);
}

// A prepared file of a station, with its comments and its own layout: a save
// changes the bytes of the changed value and nothing else, and a save that
// changes nothing does not write at all.
TEST_F(AppSettingsTest, ACommentedFileKeepsEveryByteButTheChangedValue) {
    std::string file = DefaultFile;
    auto put = [&file](const std::string& AFrom, const std::string& ATo) {
        ASSERT_NE(file.find(AFrom), std::string::npos) << AFrom;
        file.replace(file.find(AFrom), AFrom.size(), ATo);
    };
    // The comment lands between the UTF-8 mark and the first section, so the mark stays at the
    // very start of the file. The section line gets blanks and a comment behind its bracket.
    put("[Algemeen]\r\n", "; KIVO-IO, studio 2\r\n;\r\n\r\n[Algemeen]   ; taal en stijl\r\n");
    // Blanks before the key, around '=' and after the value: Load must trim them, and a later
    // change of the value must leave them standing.
    put("Stijl=Carbon\r\n", "  Stijl = Carbon  \r\n\r\n\t; de stijl van het venster\r\n");
    put("[Netwerk]\r\nPoort=5300", "; --- netwerk ---\r\n[Netwerk] ; studio 2\r\nPoort=5301");
    put("[Speler2]\r\n", "[Speler2]\r\n; fader 2 is the jingle player\r\n\r\n\r\n");
    // The last line has no line end, and a save must not add one.
    file += "; end of the file, no line end";
    WriteRaw(file);
    TAppSettings s(FFile);
    ASSERT_TRUE(s.Load());
    EXPECT_EQ(s.ListenPort, 5301);
    EXPECT_EQ(s.StyleName, "Carbon");

    struct stat before {};
    ASSERT_EQ(stat(FFile.c_str(), &before), 0);
    ASSERT_TRUE(s.Save());
    struct stat after {};
    ASSERT_EQ(stat(FFile.c_str(), &after), 0);
    // A save puts a new file in the place of the old one, which would normally show as another
    // inode number. Comparing contents alone could not tell an untouched file from one rewritten
    // with the same bytes.
    EXPECT_EQ(after.st_ino, before.st_ino); // not replaced: nothing changed
    EXPECT_EQ(ReadRaw(FFile), file);

    s.StyleName = "Glow";
    s.ListenPort = 5302;
    std::string error;
    ASSERT_TRUE(s.Save(error)) << error;
    std::string changed = file;
    // Replaces the 14 bytes of "Stijl = Carbon" and nothing around them, so the expected text
    // keeps the leading and trailing blanks. The text gets 2 bytes shorter, which is why the port
    // is searched for again afterwards.
    changed.replace(changed.find("Stijl = Carbon"), 14, "Stijl = Glow");
    changed.replace(changed.find("Poort=5301"), 10, "Poort=5302");
    EXPECT_EQ(ReadRaw(FFile), changed);

    // A key the file lacks goes after the last key of its section, before the
    // blank lines and the comment that head the next section.
    std::string without = changed;
    // Removes 13 bytes, the 11 of "Toegestaan=" and its CRLF, so the section lacks one known key.
    without.erase(without.find("Toegestaan=\r\n"), 13);
    WriteRaw(without);
    TAppSettings t(FFile);
    ASSERT_TRUE(t.Load());
    ASSERT_TRUE(t.Save());
    // The key must return to exactly the place it was cut from, which makes the earlier text the
    // expected result again. No field was changed, so a missing key alone is enough for a save to
    // write.
    EXPECT_EQ(ReadRaw(FFile), changed);
}

// A station locks its settings with 0444. Root, as in CI, could write it anyway:
// the mode bits decide.
TEST_F(AppSettingsTest, AReadOnlyFileIsNeverReplacedAndTheRefusalIsToldOnce) {
    const std::string text = "; locked by the station\r\n[Algemeen]\r\nTaal=en\r\n";
    WriteRaw(text);
    fs::permissions(FFile, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                    fs::perm_options::replace);
    TAppSettings s(FFile);
    ASSERT_TRUE(s.Load());
    std::vector<std::string> told;
    // Collects each call, so the test can check both how often the refusal was reported and with
    // what text.
    s.OnSaveRefused = [&told](const std::string& AReason) { told.push_back(AReason); };
    s.StyleName = "Glow";
    // Each of the three saves must fail and fill in the error for its caller; the callback,
    // however, may fire for the first one alone.
    for (int i = 0; i < 3; ++i) {
        std::string error;
        EXPECT_FALSE(s.Save(error));
        EXPECT_EQ(error, "KIVO-IO.ini is alleen-lezen");
        // The settings dialog puts a copy back after a failed save: still told once.
        const TAppSettings copy = s;
        // Copying the settings back must not reset the memory of having reported the refusal, or
        // the callback would fire again on the next turn.
        s = copy;
    }
    EXPECT_EQ(told, std::vector<std::string>{"KIVO-IO.ini is alleen-lezen"});
    EXPECT_EQ(ReadRaw(FFile), text);
    EXPECT_EQ(fs::status(FFile).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // One entry in the folder, the file itself: a refused save leaves no temporary file next to
    // it.
    EXPECT_EQ(std::distance(fs::directory_iterator(FDir), fs::directory_iterator()), 1);

    // Unlocked, the next save goes through.
    fs::permissions(FFile, fs::perms::owner_write, fs::perm_options::add);
    // The refusal is not final for this object: StyleName still holds "Glow", and the same object
    // writes it once the owner may write.
    EXPECT_TRUE(s.Save());
    EXPECT_NE(ReadRaw(FFile).find("Stijl=Glow"), std::string::npos);
}

TEST_F(AppSettingsTest, AValueWithALineBreakStaysOnItsLine) {
    TAppSettings s(FFile);
    // Written as it is, this value would open a second [Netwerk] section and set the port to 1 at
    // the next load.
    s.DhdHost = "host\r\n[Netwerk]\r\nPoort=1";
    ASSERT_TRUE(s.Save());
    TAppSettings r(FFile);
    ASSERT_TRUE(r.Load());
    EXPECT_EQ(r.ListenPort, 5300);
    // CR and LF each become one blank, so the pair leaves two. The bracketed text is then just
    // part of the value.
    EXPECT_EQ(r.DhdHost, "host  [Netwerk]  Poort=1");
}

TEST_F(AppSettingsTest, FailedSaveReportsOneLineAndLeavesTheOldFile) {
    // The folder cannot be created: a regular file stands where it should be.
    WriteRawTo((FDir / "blocked").string(), "x");
    TAppSettings s((FDir / "blocked" / "KIVO-IO.ini").string());
    std::string error;
    EXPECT_FALSE(s.Save(error));
    EXPECT_FALSE(error.empty());
    // The reason must be a single line, so neither CR nor LF may occur in it.
    EXPECT_EQ(error.find_first_of("\r\n"), std::string::npos);

    // The rename cannot replace the target: the old one stays, no temporary is left.
    const fs::path target = FDir / "target";
    // A folder that is not empty stands at the target path, and a file cannot be renamed over
    // that. The failure thus comes at the last step, after the new content has been written
    // elsewhere.
    fs::create_directories(target / "inside");
    EXPECT_FALSE(WriteFileAtomic(target.string(), "new", error));
    EXPECT_NE(error.find(target.string()), std::string::npos) << error;
    EXPECT_TRUE(fs::is_directory(target / "inside"));
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(FDir))
        ++entries;
    EXPECT_EQ(entries, 2); // "blocked" and "target"
}

TEST_F(AppSettingsTest, SaveReplacesTheFileAndKeepsItsPermissions) {
    WriteRaw("[Algemeen]\r\nTaal=nl\r\n");
    // 0640: the group may read and others may not. A save makes a new file, which would get its
    // own mode if the old one were not carried over, and this checks that it is.
    fs::permissions(FFile, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    TAppSettings s(FFile);
    ASSERT_TRUE(s.Load());
    s.StyleName = "Glow";
    ASSERT_TRUE(s.Save());
    EXPECT_EQ(fs::status(FFile).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_NE(ReadRaw(FFile).find("Stijl=Glow\r\n"), std::string::npos);
}

TEST_F(AppSettingsTest, AnUnreadableFileIsNeverOverwrittenByDefaults) {
    // A folder in the place of the file cannot be read (this also holds for root).
    fs::create_directories(FFile);
    TAppSettings s(FFile);
    // Unlike a missing file, one that is there but cannot be read makes Load return false. The
    // fields still hold defaults, so the object stays usable.
    EXPECT_FALSE(s.Load());
    EXPECT_FALSE(s.LoadError().empty());
    EXPECT_NE(s.LoadFailureText().find(s.LoadError()), std::string::npos);
    EXPECT_EQ(s.StyleName, "Carbon");
    int told = 0;
    // Counts the reports; the two refused saves below must together give one.
    s.OnSaveRefused = [&told](const std::string&) { ++told; };

    // Even once the file can be read again, this object holds defaults, not the
    // user's settings: it refuses to write them over the file.
    fs::remove(FFile);
    WriteRaw("[Algemeen]\r\nTaal=de\r\n");
    std::string error;
    EXPECT_FALSE(s.Save(error));
    // The message gives the failed load as the cause, since the file on disk is readable again by
    // now.
    EXPECT_NE(error.find("KIVO-IO.ini kon bij de start niet gelezen worden"), std::string::npos)
        << error;
    EXPECT_FALSE(s.Save(error));
    EXPECT_EQ(told, 1);
    EXPECT_EQ(ReadRaw(FFile), "[Algemeen]\r\nTaal=de\r\n");

    // A load that succeeds lifts the block: the object now holds the user's own values, the
    // failure text is empty and saving works again.
    ASSERT_TRUE(s.Load());
    EXPECT_EQ(s.LanguageCode, "de");
    EXPECT_EQ(s.LoadFailureText(), "");
    EXPECT_TRUE(s.Save(error)) << error;
}

namespace {

// The pid of a process that has ended.
pid_t DeadPid() {
    // The child ends at once through _exit, which skips the exit handlers and the flushing of
    // buffers it inherited from the test program.
    const pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    // Until the parent has waited for it, an ended child keeps its process entry and would still
    // look alive to a check by pid.
    waitpid(pid, nullptr, 0);
    return pid;
}

std::vector<std::string> FolderEntries(const fs::path& AFolder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(AFolder))
        names.push_back(e.path().filename().string());
    // The order in which a folder is listed is not fixed, so the names are sorted to make them
    // comparable with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST_F(AppSettingsTest, SpecialAndHugeFilesAreUnreadableAndNeverReplaced) {
    // Each case puts something at the file's path with make; after a failed load and a refused
    // save, unchanged must still find it there. A plain read would wait for a writer on the FIFO
    // and never reach an end on /dev/zero, so Load has to turn such things away rather than read
    // them through.
    const struct {
        const char* name;
        std::function<void(const std::string&)> make;
        std::function<bool(const std::string&)> unchanged;
    } cases[] = {
        {"a FIFO", [](const std::string& F) { ASSERT_EQ(mkfifo(F.c_str(), 0600), 0); },
         [](const std::string& F) { return fs::is_fifo(F); }},
        {"a link to /dev/zero", [](const std::string& F) { fs::create_symlink("/dev/zero", F); },
         [](const std::string& F) {
             // Checks the link itself, not what it points to: a save that replaced the link by a
             // regular file would fail here.
             return fs::is_symlink(F) && fs::read_symlink(F) == "/dev/zero";
         }},
        {"one byte over 16 MiB",
         [](const std::string& F) {
             WriteRawTo(F, "[Algemeen]\r\nTaal=de\r\n");
             // Stretches the file with zero bytes to 16777217, one more than the largest size
             // accepted. The valid text at its start must not be loaded.
             fs::resize_file(F, 16 * 1024 * 1024 + 1);
         },
         [](const std::string& F) { return fs::file_size(F) == 16 * 1024 * 1024 + 1; }},
        {"a link that loops", [](const std::string& F) { fs::create_symlink("KIVO-IO.ini", F); },
         [](const std::string& F) { return fs::read_symlink(F) == "KIVO-IO.ini"; }},
        {"binary data",
         [](const std::string& F) {
             // The length 9 is given because the data ends in two zero bytes. The literal is split
             // after \x7F because 'E' is a hex digit and would be drawn into the escape.
             WriteRawTo(F, std::string("\x7F"
                                       "ELF\x02\x01\x01\0\0",
                                       9));
         },
         [](const std::string& F) {
             return ReadRaw(F) == std::string("\x7F"
                                              "ELF\x02\x01\x01\0\0",
                                              9);
         }},
        {"control bytes",
         [](const std::string& F) { WriteRawTo(F, "[Algemeen]\r\n" + std::string(64, '\x01')); },
         [](const std::string& F) { return ReadRaw(F).size() == 76; }},
        {"UTF-16 text",
         [](const std::string& F) { WriteRawTo(F, std::string("\xFF\xFE[\0A\0]\0", 8)); },
         [](const std::string& F) { return ReadRaw(F).size() == 8; }},
        {"no right to read it",
         [](const std::string& F) {
             // The content is valid, so the missing read permission is the one reason left for
             // Load to fail.
             WriteRawTo(F, "[Algemeen]\r\nTaal=de\r\n");
             fs::permissions(F, fs::perms::none, fs::perm_options::replace);
         },
         [](const std::string& F) { return fs::status(F).permissions() == fs::perms::none; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears away what the case before left. For a link this removes the link and not its
        // target, so /dev/zero is not touched.
        fs::remove(FFile);
        c.make(FFile);
        if (geteuid() == 0 && std::string(c.name) == "no right to read it")
            continue; // root reads it all the same
        TAppSettings s(FFile);
        EXPECT_FALSE(s.Load());
        EXPECT_NE(s.LoadError().find(FFile), std::string::npos) << s.LoadError();
        // Some cases hold Taal=de. An empty code shows that nothing was taken over from a file
        // that was refused.
        EXPECT_EQ(s.LanguageCode, "");
        std::string error;
        EXPECT_FALSE(s.Save(error));
        EXPECT_TRUE(c.unchanged(FFile));
        // The refused save must leave nothing beside the file, not even a temporary one.
        EXPECT_EQ(FolderEntries(FDir), std::vector<std::string>{"KIVO-IO.ini"});
    }
    // Exactly 16 MiB is still read.
    fs::remove(FFile);
    // The closing ';' starts a comment line, so the zero bytes that fill the file up to 16 MiB
    // belong to that comment and not to a key or section.
    WriteRaw("[Algemeen]\r\nTaal=de\r\n;");
    fs::resize_file(FFile, 16 * 1024 * 1024);
    TAppSettings s(FFile);
    EXPECT_TRUE(s.Load()) << s.LoadError();
    EXPECT_EQ(s.LanguageCode, "de");
}

TEST_F(AppSettingsTest, ASymlinkedFileIsReadAndSavedThroughItsLink) {
    fs::create_directories(FDir / "real");
    const fs::path target = FDir / "real" / "studio.ini";
    WriteRawTo(target.string(), "[Algemeen]\r\nTaal=fr\r\n[Eigen]\r\nx=1\r\n");
    // A relative target counts from the folder of the link. The chain is KIVO-IO.ini to middle.ini
    // to real/studio.ini, and a save has to follow both steps.
    fs::create_symlink("real/studio.ini", FDir / "middle.ini"); // relative, and a chain
    fs::create_symlink(FDir / "middle.ini", FFile);
    TAppSettings s(FFile);
    ASSERT_TRUE(s.Load()) << s.LoadError();
    EXPECT_EQ(s.LanguageCode, "fr");
    s.LanguageCode = "de";
    std::string error;
    ASSERT_TRUE(s.Save(error)) << error;
    // Putting the new file at the link's own path would have turned the link into a regular file
    // and left the real settings unchanged.
    EXPECT_TRUE(fs::is_symlink(FFile));
    EXPECT_EQ(fs::read_symlink(FDir / "middle.ini"), "real/studio.ini");
    const std::string written = ReadRaw(target.string());
    EXPECT_NE(written.find("Taal=de\r\n"), std::string::npos);
    EXPECT_NE(written.find("[Eigen]\r\nx=1\r\n"), std::string::npos);
    // The folder of the real file is checked too, since nothing but that file may remain there
    // after the save.
    EXPECT_EQ(FolderEntries(FDir / "real"), std::vector<std::string>{"studio.ini"});

    // A link whose target is gone: the save creates the target, the link stays.
    fs::remove(target);
    ASSERT_TRUE(s.Save(error)) << error;
    EXPECT_TRUE(fs::is_symlink(FFile));
    // Opened by its real path, so this shows that the content went to the target and not to the
    // link's place.
    TAppSettings back(target.string());
    ASSERT_TRUE(back.Load());
    EXPECT_EQ(back.LanguageCode, "de");
}

TEST_F(AppSettingsTest, ASaveRemovesTheTemporaryFilesOfASaveThatDied) {
    // A leftover is recognised by its name, ".KIVO-IO.ini.", a pid, a number and ".tmp", and is
    // removed when the process with that pid has ended.
    const std::string dead = std::to_string(DeadPid());
    const std::string alive = std::to_string(getpid());
    // Names that must survive. The first fits the pattern, but its pid is this running test. The
    // next ones each miss it in one way: no number, something after .tmp, one number too many, a
    // letter before the pid, another file's name, no leading dot. The last fits fully but is a
    // folder.
    const std::vector<std::string> kept = {
        "." + std::string("KIVO-IO.ini.") + alive + ".7.tmp", // a save of a process that runs
        ".KIVO-IO.ini." + dead + ".tmp",                      // not our pattern
        ".KIVO-IO.ini." + dead + ".1.tmp.bak",
        ".KIVO-IO.ini." + dead + ".1.2.tmp",
        ".KIVO-IO.ini.x" + dead + ".1.tmp",
        ".other.ini." + dead + ".1.tmp",
        "KIVO-IO.ini." + dead + ".1.tmp",
        ".KIVO-IO.ini." + dead + ".3.tmp", // a folder of that name
    };
    // Stops before the last name, which is made as a folder below.
    for (size_t i = 0; i + 1 < kept.size(); ++i)
        WriteRawTo((FDir / kept[i]).string(), "keep");
    fs::create_directories(FDir / kept.back());
    // The two real leftovers, with a one-digit and a two-digit number. Both must be gone after the
    // save.
    for (const char* n : {".0.tmp", ".12.tmp"})
        WriteRawTo((FDir / (".KIVO-IO.ini." + dead + n)).string(), std::string(1000, 'x'));
    TAppSettings s(FFile);
    ASSERT_TRUE(s.Save());
    std::vector<std::string> expected = kept;
    // The one new entry: there was no settings file before this save.
    expected.push_back("KIVO-IO.ini");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FolderEntries(FDir), expected);
}

TEST_F(AppSettingsTest, ASectionWrittenTwiceIsReadAndSavedAsOne) {
    WriteRaw("[Algemeen]\r\nTaal=nl\r\n"
             "[Mengtafel]\r\nDhdAdres=127.0.0.2\r\nOnbekend=a\r\n"
             "[Eigen]\r\nx=1\r\n"
             "[mengtafel]\r\nDHDADRES=127.0.0.3\r\nDhdPoort=4000\r\nNogEen=b\r\nOnbekend=c\r\n");
    TAppSettings s(FFile);
    ASSERT_TRUE(s.Load());
    // The later copy wins although its section and key are spelled in other capitals.
    EXPECT_EQ(s.DhdHost, "127.0.0.3"); // the copy added by hand at the end counts
    EXPECT_EQ(s.DhdPort, 4000);
    EXPECT_EQ(s.LanguageCode, "nl");
    ASSERT_TRUE(s.Save());
    const std::string written = ReadRaw(FFile);
    // The merged section stands where the first copy stood and keeps that copy's spelling. Keys in
    // both copies take the later value in place: DhdAdres ends in .3 and Onbekend is c. Keys found
    // just in the second copy follow, then the known keys that neither had, with their defaults.
    const std::string merged =
        "[Mengtafel]\r\nDhdAdres=127.0.0.3\r\nOnbekend=c\r\nDhdPoort=4000\r\n"
        "NogEen=b\r\nType=0\r\nAxiaAdres=127.0.0.1\r\nAxiaPoort=93\r\n"
        "ArduinoPoort=0\r\n[Eigen]\r\nx=1\r\n\r\n";
    EXPECT_NE(written.find("[Algemeen]\r\nTaal=nl\r\nStijl=Carbon\r\nLoggen=1\r\n" + merged),
              std::string::npos)
        << written;
    EXPECT_EQ(written.find("[mengtafel]"), std::string::npos);
    TAppSettings again(FFile);
    ASSERT_TRUE(again.Load());
    EXPECT_EQ(again.DhdHost, "127.0.0.3");
    ASSERT_TRUE(again.Save());
    // The merge is done once: loading and saving the merged file again changes no byte.
    EXPECT_EQ(ReadRaw(FFile), written);

    // The file's last line, without a line end, moves up with its section: it gets
    // one, and the section after it stays a section.
    WriteRaw("[Mengtafel]\r\nType=1\r\nDhdAdres=a\r\nAxiaAdres=b\r\nAxiaPoort=93\r\n"
             "ArduinoPoort=0\r\n[StraksLive]\r\nAxiaPin=2\r\n[mengtafel]\r\nDhdPoort=4001");
    TAppSettings moved(FFile);
    ASSERT_TRUE(moved.Load());
    ASSERT_TRUE(moved.Save());
    // Without an added line end, the moved line would run into the next header as
    // "DhdPoort=4001[StraksLive]".
    EXPECT_NE(ReadRaw(FFile).find("DhdPoort=4001\r\n"), std::string::npos) << ReadRaw(FFile);
    TAppSettings back(FFile);
    ASSERT_TRUE(back.Load());
    // The value 2 can be read back because [StraksLive] still starts its own line; were it lost,
    // the default 4 would show here.
    EXPECT_EQ(back.NextLive.AxiaPin, 2);
    EXPECT_EQ(back.DhdPort, 4001);
}

TEST_F(AppSettingsTest, ASaveRefusesAFileThatBecameUnreadableSinceTheLoad) {
    // What it holds now is not what was loaded, and it cannot be read to keep it.
    WriteRaw("[Algemeen]\r\nTaal=nl\r\n");
    TAppSettings s(FFile);
    ASSERT_TRUE(s.Load());
    // The file grows past the size limit after a good load, so the check made at load time is not
    // enough: Save has to look at the file again before it replaces it.
    fs::resize_file(FFile, 16 * 1024 * 1024 + 1);
    std::string error;
    EXPECT_FALSE(s.Save(error));
    EXPECT_NE(error.find(FFile), std::string::npos) << error;
    // A file that had been replaced would be far smaller, so the unchanged size shows that the
    // save did not write.
    EXPECT_EQ(fs::file_size(FFile), 16u * 1024 * 1024 + 1);
}
