#pragma once
// What reading the settings file and saving it share: every key of the file (the
// key table), the check that a file's bytes are a settings file at all, and the
// texts of a failed read.
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

#include "uAppSettings.h"
#include "uIniDocument.h"

namespace kivo {

// An Int key without a bound on that side.
inline constexpr int32_t NoLow = INT32_MIN;
inline constexpr int32_t NoHigh = INT32_MAX;

// Every key of the file, in the order in which it is written.
template <class TVisitor> void VisitKeys(TAppSettings& S, const TVisitor& V) {
    V.Text("Algemeen", "Taal", S.LanguageCode);
    V.Text("Algemeen", "Stijl", S.StyleName);
    V.Bool("Algemeen", "Loggen", S.Logging);
    V.Optional("Algemeen", "LogLimietMB", S.LogLimitMB, 1, 1024 * 1024, 64);
    V.Port("Netwerk", "Poort", S.ListenPort);
    V.Text("Netwerk", "Adres", S.ListenAddress);
    V.Text("Netwerk", "Toegestaan", S.AllowedHosts);
    V.Int("Mengtafel", "Type", S.ConsoleType, 0, 5);
    V.Text("Mengtafel", "DhdAdres", S.DhdHost);
    V.Port("Mengtafel", "DhdPoort", S.DhdPort);
    V.Text("Mengtafel", "AxiaAdres", S.AxiaHost);
    V.Port("Mengtafel", "AxiaPoort", S.AxiaPort);
    V.Int("Mengtafel", "ArduinoPoort", S.ArduinoPort, 0);
    for (int n = 1; n <= TDeckTriggers::Count; ++n) {
        const std::string section = "Speler" + std::to_string(n);
        TDeckTrigger& d = S.Decks[n];
        V.Text(section, "DhdStart", d.DhdStart);
        V.Text(section, "DhdStop", d.DhdStop);
        V.Kind(section, "AxiaSoort", d.AxiaKind);
        V.Int(section, "AxiaKanaal", d.AxiaChannel);
        V.Int(section, "AxiaStartPin", d.AxiaStartPin, 1, 5);
        V.Int(section, "AxiaStopPin", d.AxiaStopPin, 0, 5);
        V.Int(section, "AirenceBediening", d.AirenceControl, 0, 38);
        V.Int(section, "StopActie", d.StopAction, 0, 1);
    }
    V.Text("StraksLive", "DhdCode", S.NextLive.DhdCode);
    V.Kind("StraksLive", "AxiaSoort", S.NextLive.AxiaKind);
    V.Int("StraksLive", "AxiaKanaal", S.NextLive.AxiaChannel);
    V.Int("StraksLive", "AxiaPin", S.NextLive.AxiaPin, 1, 5);
    V.Int("StraksLive", "AirenceBediening", S.NextLive.AirenceControl, 0, 38);
    V.Int("Bewaking", "Poort", S.StatusPort, 0, 65535);
    V.Text("Bewaking", "Adres", S.StatusAddress);
}

// Why the file's bytes are no settings file, or empty when they are one. Binary
// data with none of the program's keys in it is no settings file; a file that
// was damaged in part (a block of NUL bytes after a power cut, say) still has
// the station's settings in its other lines, and those count.
std::string NotSettingsReason(std::string_view AContent, const TIniDocument& ADoc,
                              TAppSettings& ASettings);

// The reason of a failed file operation: the system's text of an errno value,
// or ours for the cases the file module adds (not a regular file, too large,
// read-only).
std::string FileErrorText(int AErr);
std::string ReadErrorText(const std::string& AFileName, const std::string& AReason);
std::string ReadErrorText(const std::string& AFileName, int AErr);

} // namespace kivo
