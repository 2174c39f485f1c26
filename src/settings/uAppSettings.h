#pragma once
// The program's settings and their INI file "KIVO-IO.ini".
//
// The file is our own INI dialect: names are matched without regard to letter
// case, values are the trimmed text after the first "=", lines beginning with
// ";" are comments, and "[Name]" opens a section, also with a comment after it
// ("[Netwerk] ; studio 2"). The file is the station's: a Save changes the values
// it has to and nothing else, so comments, blank lines, stray lines, unknown
// sections and keys, 8-bit bytes and line ends stay as they were. New keys go to
// the end of their section, new sections to the end of the file (each followed
// by one empty line); a new file is UTF-8 with a byte-order mark and CR LF.
//
// uIniDocument keeps the file as it was written; uAppSettings.cpp holds the values,
// their defaults, the table of keys and how a Load reads them; uAppSettingsSave.cpp
// how a Save writes them back, and the file helpers below.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "uText.h"

namespace kivo {

// The name of the settings file inside the program folder.
inline constexpr const char* AppSettingsFileName = "KIVO-IO.ini";

// What starts and stops one player (1..3).
struct TDeckTrigger {
    std::string DhdStart;         // DHD code for "fader open"; empty means none
    std::string DhdStop;          // DHD code for "fader closed"; empty means none
    std::string AxiaKind = "GPO"; // "GPI" or "GPO"
    int32_t AxiaChannel = 0;      // 0 or less: no Axia trigger
    int32_t AxiaStartPin = 4;     // 1..5
    int32_t AxiaStopPin = 0;      // 0..5, 0 means none
    int32_t AirenceControl = 0;   // 0..38, 0 means none
    int32_t StopAction = 0;       // 0 sends STOP, 1 sends PAUSE

    bool operator==(const TDeckTrigger&) const = default;
};

// What asks for (or cancels) next live.
struct TNextLiveTrigger {
    std::string DhdCode;          // empty means none
    std::string AxiaKind = "GPO"; // "GPI" or "GPO"
    int32_t AxiaChannel = 0;      // 0 or less: no Axia trigger
    int32_t AxiaPin = 4;          // 1..5
    int32_t AirenceControl = 0;   // 0..38, 0 means none

    bool operator==(const TNextLiveTrigger&) const = default;
};

// The three player triggers, indexed by player number 1..3 (Decks[1] is player 1).
// Iterating visits players 1, 2 and 3 in that order.
struct TDeckTriggers {
    std::array<TDeckTrigger, 3> Items;

    // APlayer must be 1, 2 or 3.
    TDeckTrigger& operator[](int APlayer) { return Items[static_cast<size_t>(APlayer - 1)]; }
    const TDeckTrigger& operator[](int APlayer) const {
        return Items[static_cast<size_t>(APlayer - 1)];
    }
    static constexpr int Count = 3;
    auto begin() { return Items.begin(); }
    auto end() { return Items.end(); }
    auto begin() const { return Items.begin(); }
    auto end() const { return Items.end(); }

    bool operator==(const TDeckTriggers&) const = default;
};

// Console type numbers (ConsoleType) and what they mean.
inline constexpr int32_t ConsoleTypeNone = 0;
inline constexpr int32_t ConsoleTypeDhd52SX = 1;
inline constexpr int32_t ConsoleTypeDhd52DX2 = 2;
inline constexpr int32_t ConsoleTypeAxiaIQ = 3;
inline constexpr int32_t ConsoleTypeArduino = 4;
inline constexpr int32_t ConsoleTypeAirence = 5;

class TAppSettings {
public:
    // Every field gets its default; the file is not read.
    explicit TAppSettings(std::string AFileName);

    // Reads the file over the current values. A missing file is not an error and
    // changes nothing. A file that exists but cannot be read as a settings file (a
    // folder, a device, too big, a link loop, no right to read it, binary data)
    // changes nothing, returns false with the reason in LoadError(), and makes
    // later Saves refuse to replace it (its contents would be lost) until a Load
    // succeeds.
    bool Load();
    const std::string& LoadError() const { return FLoadError; }
    bool LoadFailed() const { return FLoadFailed; }
    // What the user is told when the last Load failed: why, and that the program
    // runs on the defaults without saving them. Empty after a good Load.
    std::string LoadFailureText() const;

    // Writes every field into the file, keeping everything else the file holds.
    // The file is replaced atomically (temporary file in the same folder, then
    // rename), so a failed Save leaves the old file as it was; a file that would
    // not change is not written at all. Never throws; on failure returns false and
    // gives a one-line reason for the user ("KIVO-IO.ini is read-only"), which the
    // callers put after their "settings not saved: ".
    bool Save(std::string& AError);
    bool Save();

    // True when the last Save refused the file on purpose (see OnSaveRefused).
    bool SaveRefused() const { return FSaveRefused; }
    // Raised by a Save that refuses the file on purpose (it is read-only, or could
    // not be read at start), with the reason: once per reason and run, so the
    // event log says it once however often the program saves.
    std::function<void(const std::string& AReason)> OnSaveRefused;

    // True exactly for the two DHD console types.
    bool IsDhd() const {
        return ConsoleType == ConsoleTypeDhd52SX || ConsoleType == ConsoleTypeDhd52DX2;
    }
    const std::string& FileName() const { return FFileName; }

    // "-" for 0 and for every index outside 1..5.
    static std::string ConsoleTypeName(int32_t AIndex);
    // "GPI" when the trimmed text is "GPI" in any letter case, otherwise "GPO".
    static std::string NormalizeAxiaKind(std::string_view AText);

    std::string LanguageCode;
    std::string StyleName = "Carbon";
    bool Logging = true;
    int32_t LogLimitMB = 64; // what the log file of one day may grow to, in MiB
    int32_t ListenPort = 5300;
    std::string ListenAddress; // IPv4 address the hub listens on; empty: every address
    std::string AllowedHosts;  // comma-separated IPv4 addresses and a.b.c.d/n; empty: all
    int32_t ConsoleType = ConsoleTypeNone; // 0..5
    std::string DhdHost = "192.168.2.200";
    int32_t DhdPort = 3008;
    std::string AxiaHost = "127.0.0.1";
    int32_t AxiaPort = 93;
    int32_t ArduinoPort = 0; // COM<n>; 0 searches with AutoFind
    TDeckTriggers Decks;     // Decks[1..3]
    TNextLiveTrigger NextLive;
    int32_t StatusPort = 5380;               // status page; 0 switches it off
    std::string StatusAddress = "127.0.0.1"; // empty: every IPv4 address

private:
    std::string FFileName;
    std::string FLoadError;
    bool FLoadFailed = false;
    bool FSaveRefused = false;
    // Which refusals OnSaveRefused has told of. Shared by copies: the settings
    // dialog puts back a copy after a failed save, and what was said stays said.
    struct TRefusalsTold {
        bool Unread = false;
        bool ReadOnly = false;
    };
    std::shared_ptr<TRefusalsTold> FTold = std::make_shared<TRefusalsTold>();
    bool Refuse(bool TRefusalsTold::*AFlag, const std::string& AReason, std::string& AError);
};

// The program's settings: null until start-up creates and loads them.
extern std::unique_ptr<TAppSettings> AppSettings;

// Helpers for the program's small text files (settings and socket filter).

// Turns every line break into a blank and trims the result: error texts are one line.
std::string OneLineText(std::string_view AText);

// Reads a whole regular file of at most 16 MiB (a FIFO, a device or a bigger file
// cannot be read). Returns false with a one-line reason when it cannot be read.
bool ReadWholeFile(const std::string& AFileName, std::string& AContent, std::string& AError);

// Replaces AFileName with AContent atomically: a temporary file in the same folder
// is written, flushed to disk and renamed over the old one (a symlink is written
// through, beside its target, so the link stays). Keeps the permission bits of an
// existing file and replaces nothing but a regular file that is not read-only.
// Returns false with a one-line reason on failure, and then the old file is
// untouched (or, on Windows, the reason names the file that holds its contents).
bool WriteFileAtomic(const std::string& AFileName, std::string_view AContent, std::string& AError);

} // namespace kivo
