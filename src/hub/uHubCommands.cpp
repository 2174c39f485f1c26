#include "uHubCommands.h"

#include "uClock.h"
#include "uHubNet.h"
#include "uHubRoles.h"
#include "uKivoProtocol.h"
#include "uLanguage.h"

#include <fmt/printf.h>

#include <utility>

namespace kivo {

namespace {

// One received line on its way through the command table. The handler runs under
// FLock and says what is to be logged and whether the cards may have changed.
struct TLine {
    enum class TLog { None, Hello, NextOn, NextOff, Line, Refused };

    THubNet& Net;
    THubRoles& Roles;
    const std::size_t PerAddress; // LIVE or SERVER peers one address may hold
    const std::size_t Total;      // and all addresses together
    THubConnection& C;
    const TKivoMessage& Msg;
    std::string Role; // the sender's role when the line came (the new one after HELLO)
    TLog Log = TLog::None;
    bool Change = false;
    int Refused = 0; // a refused HELLO: 1 the role is full, 2 the address has its share
};

using THandler = void (*)(TLine&);
using TLog = TLine::TLog;
using TStored = THubRoles::TStored;

void Ping(TLine& ALine) {
    ALine.Net.SendLine(ALine.C, "PONG");
}

void Hello(TLine& ALine) {
    THubConnection& c = ALine.C;
    const std::string role = UpperAscii(ALine.Msg.Arg(0, ""));
    if (THubRoles::Index(role) < 0) {
        ALine.Net.SendLine(c, "WELCOME 1");
        return;
    }
    // LIVE and SERVER get the fader lines, each written to every peer of its role: a
    // crowd there would hold up the line to the real peer. A peer that has the role
    // already may say HELLO again.
    const int index = THubRoles::Index(role);
    if (role != "DISPLAY" && c.Info.Role != role) {
        const bool full = ALine.Roles.Count(index) >= ALine.Total;
        if (full || ALine.Roles.CountFrom(index, c.Info.Address) >= ALine.PerAddress) {
            ALine.Net.SendLine(
                c, BuildLine("REFUSED", {role, full ? "FULL" : "ADDRESS",
                                         std::to_string(full ? ALine.Total : ALine.PerAddress)}));
            ALine.Role = role;
            ALine.Refused = full ? 1 : 2;
            ALine.Log = TLog::Refused;
            return;
        }
    }
    // A name is for the cards, the page and the log: kept short where it enters.
    ALine.Roles.Join(c, role, CutText(ALine.Msg.Arg(1, c.Info.Address), TKivoHub::MaxNameChars));
    ALine.Net.SendLine(c, "WELCOME 1");
    ALine.Roles.Introduce(c);
    ALine.Role = role;
    ALine.Log = TLog::Hello;
    ALine.Change = true;
}

void NextLive(TLine& ALine) {
    const std::string value = UpperAscii(ALine.Msg.Arg(0, ""));
    if (ALine.Role == "LIVE" || ALine.Role == "DISPLAY") {
        if (value != "ON" && value != "OFF")
            return;
        ALine.Roles.WriteTo("SERVER", BuildLine("NEXTLIVE", {value}));
    }
    // A value other than ON and OFF asks for nothing: the log shows the line as it came.
    ALine.Log = value == "ON" ? TLog::NextOn : value == "OFF" ? TLog::NextOff : TLog::Line;
}

void StartAd(TLine& ALine) {
    if (ALine.Role == "DISPLAY")
        ALine.Roles.WriteTo("SERVER", "STARTAD");
    ALine.Log = TLog::Line;
}

void State(TLine& ALine) {
    if (ALine.Role == "SERVER") {
        const std::string mode = UpperAscii(ALine.Msg.Arg(0, "AUTO"));
        ALine.Roles.PublishState(BuildLine("STATE", {mode, ALine.Msg.Arg(1, "0")}),
                                 ALine.Msg.Arg(1, "0") == "1");
        ALine.Roles.Publish(TStored::OnAir, mode == "LIVE" ? "ONAIR 1" : "ONAIR 0");
    }
    ALine.Change = true;
}

// ONAIR, ADREADY and BLOCKREADY: a 0/1 flag; BLOCKREADY is stored and sent as ADREADY.
void Flag(TLine& ALine) {
    if (ALine.Role == "SERVER") {
        const std::string value = UpperAscii(ALine.Msg.Arg(0, "0"));
        const char* x = (value == "1" || value == "ON") ? "1" : "0";
        const bool onAir = ALine.Msg.Command == "ONAIR";
        ALine.Roles.Publish(onAir ? TStored::OnAir : TStored::AdReady,
                            BuildLine(onAir ? "ONAIR" : "ADREADY", {x}));
    }
    ALine.Log = TLog::Line;
}

void EndHour(TLine& ALine) {
    if (ALine.Role != "SERVER")
        return;
    const int32_t n = ALine.Msg.ArgInt(0, -1);
    if (n < 0)
        return;
    ALine.Roles.Publish(TStored::EndHour,
                        BuildLine("ENDHOUR", {std::to_string(n), ALine.Msg.Arg(1, "")}));
}

// BLOCK carries a text, BLOCKTIME only the count; a count of 0 clears the stored line.
void Block(TLine& ALine) {
    if (ALine.Role != "SERVER")
        return;
    const int32_t n = ALine.Msg.ArgInt(0, -1);
    if (n < 0)
        return;
    const std::string count = std::to_string(n);
    const std::string text = ALine.Msg.Command == "BLOCK" ? ALine.Msg.Arg(1, "") : "";
    ALine.Roles.Publish(
        TStored::Block,
        text.empty() ? BuildLine("BLOCK", {count}) : BuildLine("BLOCK", {count, text}), n > 0);
}

// Any other command only reaches the log.
void Other(TLine& ALine) {
    ALine.Log = TLog::Line;
}

THandler Find(const std::string& ACommand) {
    static const std::pair<const char*, THandler> kTable[] = {
        {"PING", Ping},       {"HELLO", Hello}, {"NEXTLIVE", NextLive}, {"STARTAD", StartAd},
        {"STATE", State},     {"ONAIR", Flag},  {"ADREADY", Flag},      {"BLOCKREADY", Flag},
        {"ENDHOUR", EndHour}, {"BLOCK", Block}, {"BLOCKTIME", Block},
    };
    for (const auto& [command, handler] : kTable)
        if (ACommand == command)
            return handler;
    return Other;
}

// After FLock: texts in the language of this moment, control characters visible,
// and what the peer sent cut to a length a log line can show.
std::string LogText(const TLine& ALine, const std::string& AText, const std::string& AName,
                    const std::string& AAddress) {
    const std::string display = RoleDisplayName(ALine.Role);
    switch (ALine.Log) {
    case TLog::Hello:
        return fmt::sprintf(LangText("%s verbonden (%s, %s)", "%s connecté (%s, %s)",
                                     "%s connected (%s, %s)", "%s verbunden (%s, %s)"),
                            display, EscapeControls(AName), EscapeControls(AAddress));
    case TLog::NextOn:
        return fmt::sprintf(LangText("%s vraagt STRAKS LIVE aan", "%s demande BIENTÔT EN DIRECT",
                                     "%s requests LIVE NEXT", "%s fordert GLEICH LIVE an"),
                            display);
    case TLog::NextOff:
        return fmt::sprintf(LangText("%s annuleert STRAKS LIVE", "%s annule BIENTÔT EN DIRECT",
                                     "%s cancels LIVE NEXT", "%s bricht GLEICH LIVE ab"),
                            display);
    case TLog::Line:
        return fmt::sprintf("%s: %s", display, ShownText(AText, TKivoHub::LogTextChars));
    case TLog::Refused:
        if (ALine.Refused == 1)
            return fmt::sprintf(
                LangText("%s van %s geweigerd: er zijn al %d verbindingen als %s",
                         "%s de %s refusé : il y a déjà %d connexions comme %s",
                         "%s from %s refused: there are already %d connections as %s",
                         "%s von %s abgelehnt: es gibt schon %d Verbindungen als %s"),
                "HELLO " + ALine.Role, EscapeControls(AAddress), ALine.Total, display);
        return fmt::sprintf(
            LangText("%s van %s geweigerd: dat adres heeft al %d verbindingen als %s",
                     "%s de %s refusé : cette adresse a déjà %d connexions comme %s",
                     "%s from %s refused: that address already has %d connections as %s",
                     "%s von %s abgelehnt: diese Adresse hat schon %d Verbindungen als %s"),
            "HELLO " + ALine.Role, EscapeControls(AAddress), ALine.PerAddress, display);
    case TLog::None:
        break;
    }
    return std::string();
}

// Joining a role and being refused one are the peer's comings and goings; the rest is
// what it sent.
TLogCategory LogCategory(TLog ALog) {
    return ALog == TLog::Hello || ALog == TLog::Refused ? TLogCategory::HubPeer
                                                        : TLogCategory::HubIn;
}

} // namespace

THubCommands::THubCommands(THubNet& ANet, THubRoles& ARoles, IHubReports& AReports,
                           const THubLimits& ALimits)
    : FNet(ANet), FRoles(ARoles), FReports(AReports), FLogLinesPerSecond(ALimits.LogLinesPerSecond),
      FFaderPeersPerAddress(ALimits.FaderPeersPerAddress),
      FFaderPeersTotal(ALimits.FaderPeersTotal) {}

void THubCommands::Handle(THubConnection& AConnection, const std::string& ALine) {
    const TKivoMessage msg = ParseMessage(ALine);
    const THandler handler = Find(msg.Command);
    TLine line{FNet, FRoles, FFaderPeersPerAddress, FFaderPeersTotal, AConnection, msg, {}};
    std::string name;
    std::string address;
    {
        std::lock_guard<std::mutex> guard(FNet.Lock());
        if (!FNet.Holds(AConnection))
            return;
        line.Role = AConnection.Info.Role;
        handler(line);
        name = AConnection.Info.Name;
        address = AConnection.Info.Address;
    }
    // The notice before the text: a test that has seen the text has seen the notice.
    if (line.Change)
        FReports.Change(line.Log == TLog::Hello);
    if (line.Log == TLog::None)
        return;
    const uint64_t now = TickCount64();
    // Refusals are logged once a minute for each address, however many connections
    // of it try.
    if (line.Log == TLog::Refused && !RefusalLogDue(address, now))
        return;
    const std::string text = LogText(line, ALine, name, address);
    if (AllowLog(AConnection, now, text.size()))
        FReports.Log(text, LogCategory(line.Log));
}

// Network thread. At most FLogLinesPerSecond log texts and LogBytesPerSecond bytes
// of them per second from one connection; the rest of that second is counted and
// shown as one line.
bool THubCommands::AllowLog(THubConnection& AConnection, uint64_t ANow, std::size_t ABytes) {
    if (ANow - AConnection.LogWindow >= 1000) {
        ReportHeldLogs(AConnection);
        AConnection.LogWindow = ANow;
        AConnection.LogLines = 0;
        AConnection.LogBytes = 0;
    }
    if (AConnection.LogLines < FLogLinesPerSecond &&
        AConnection.LogBytes + ABytes <= TKivoHub::LogBytesPerSecond) {
        ++AConnection.LogLines;
        AConnection.LogBytes += ABytes;
        return true;
    }
    ++AConnection.LogHeld;
    return false;
}

bool THubCommands::RefusalLogDue(const std::string& AAddress, uint64_t ANow) {
    constexpr uint64_t kIntervalMs = 60000;
    auto [it, fresh] = FRefusedLogged.try_emplace(AAddress, ANow);
    if (!fresh) {
        if (ANow - it->second < kIntervalMs)
            return false;
        it->second = ANow;
    }
    // Bounded: a crowd of addresses past this forgets what it logged.
    if (FRefusedLogged.size() > 4096) {
        for (auto i = FRefusedLogged.begin(); i != FRefusedLogged.end();)
            i = ANow - i->second >= kIntervalMs ? FRefusedLogged.erase(i) : std::next(i);
        if (FRefusedLogged.size() > 4096)
            FRefusedLogged.clear();
    }
    return true;
}

void THubCommands::ReportHeldLogs(THubConnection& AConnection) {
    if (AConnection.LogHeld == 0)
        return;
    const std::string who = RoleDisplayName(AConnection.Info.Role) + " (" +
                            EscapeControls(AConnection.Info.Address) + ")";
    FReports.Log(fmt::sprintf(LangText("%d regels meer van %s niet getoond",
                                       "%d lignes de plus de %s non affichées",
                                       "%d more lines from %s not shown",
                                       "%d weitere Zeilen von %s nicht angezeigt"),
                              AConnection.LogHeld, who),
                 TLogCategory::HubIn);
    AConnection.LogHeld = 0;
}

} // namespace kivo
