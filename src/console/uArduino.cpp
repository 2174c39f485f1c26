#include "uArduino.h"

#include "uComPorts.h"
#include "uConsole.h"
#include "uLanguage.h"

#include <array>
#include <fmt/printf.h>
#include <utility>

namespace kivo {

namespace {

constexpr int32_t Baud = 9600;
constexpr int32_t ReadChunk = 512;
// Text without a PONG or a START is noise: past this length only its tail is kept, enough
// for a keyword that is still arriving.
constexpr size_t BufferLimit = 256;
constexpr size_t BufferKeep = 32;
constexpr const char* PingWord = "PING";
constexpr const char* PongWord = "PONG";
constexpr const char* PingLine = "PING\r\n";

std::string Text1() {
    return LangText("COM%d tot en met COM%d aftasten met %s", "balayage de COM%d à COM%d avec %s",
                    "scanning COM%d through COM%d with %s", "COM%d bis COM%d mit %s abtasten");
}
std::string Text2() {
    return LangText("COM%d staat open, %s verstuurd", "COM%d est ouvert, %s envoyé",
                    "COM%d is open, %s sent", "COM%d ist offen, %s gesendet");
}
std::string Text3() {
    return LangText("COM%d niet aanwezig", "COM%d absent", "COM%d not present",
                    "COM%d nicht vorhanden");
}
std::string Text4() {
    return LangText(
        "COM%d is in gebruik door een ander programma", "COM%d est utilisé par un autre programme",
        "COM%d is in use by another program", "COM%d wird von einem anderen Programm benutzt");
}
std::string Text5() {
    return LangText(
        "COM%d kan niet geopend worden (fout %d)", "COM%d ne peut pas être ouvert (erreur %d)",
        "COM%d cannot be opened (error %d)", "COM%d kann nicht geöffnet werden (Fehler %d)");
}
std::string Text6() {
    return LangText("geen enkele COM-poort beschikbaar", "aucun port COM disponible",
                    "no COM port available", "keine COM-Schnittstelle verfügbar");
}
std::string Text7() {
    return LangText("COM%d antwoordt %s - dit is de Arduino", "COM%d répond %s - c'est l'Arduino",
                    "COM%d answers %s - this is the Arduino",
                    "COM%d antwortet %s - das ist der Arduino");
}
std::string Text8() {
    return LangText("geen %s ontvangen op COM%d tot en met COM%d", "aucun %s reçu de COM%d à COM%d",
                    "no %s received on COM%d through COM%d",
                    "kein %s auf COM%d bis COM%d empfangen");
}
std::string Text9() {
    return Text4();
}
std::string Text10() {
    return LangText("COM%d kan niet geopend worden", "COM%d ne peut pas être ouvert",
                    "COM%d cannot be opened", "COM%d kann nicht geöffnet werden");
}
// A port the user may not open: the cause and the usual fix, with the OS error.
std::string Text13() {
    return LangText("COM%d kan niet geopend worden (fout %d): geen toegang; op Linux moet de "
                    "gebruiker lid zijn van de groep die eigenaar is van het apparaat (dialout op "
                    "Debian)",
                    "COM%d ne peut pas être ouvert (erreur %d) : accès refusé ; sous Linux, "
                    "l'utilisateur doit être membre du groupe propriétaire du périphérique "
                    "(dialout sous Debian)",
                    "COM%d cannot be opened (error %d): no permission; on Linux the user must be "
                    "a member of the group that owns the device (dialout on Debian)",
                    "COM%d kann nicht geöffnet werden (Fehler %d): kein Zugriff; unter Linux muss "
                    "der Benutzer Mitglied der Gruppe sein, der das Gerät gehört (dialout unter "
                    "Debian)");
}

std::string Text11() {
    return LangText("Verbonden met %s (COM%d)", "Connecté à %s (COM%d)", "Connected to %s (COM%d)",
                    "Verbunden mit %s (COM%d)");
}
std::string Text12() {
    return LangText("ingang", "entrée", "input", "Eingang");
}

void TrimNoise(std::string& ABuffer) {
    if (ABuffer.size() > BufferLimit)
        ABuffer.erase(0, ABuffer.size() - BufferKeep);
}

} // namespace

// ---- TPortOpener ------------------------------------------------------------------------

TPortOpener::TPortOpener(int32_t ANumber)
    : FPort(std::make_unique<TSerialPort>()), FNumber(ANumber) {}

TPortOpener::~TPortOpener() {
    WaitFor();
}

void TPortOpener::Start() {
    if (!FThread.joinable())
        FThread = std::thread([this] { Execute(); });
}

void TPortOpener::WaitFor() {
    if (FThread.joinable())
        FThread.join();
}

std::unique_ptr<TSerialPort> TPortOpener::Take() {
    auto taken = std::move(FPort);
    FPort = std::make_unique<TSerialPort>();
    return taken;
}

void TPortOpener::Execute() {
    uint64_t started = TickCount64();
    try {
        FOk = FPort->Open(FNumber, Baud);
    } catch (...) {
        FOk = false;
    }
    FElapsed = TickCount64() - started;
}

// ---- TArduinoLink -----------------------------------------------------------------------

TArduinoLink::TArduinoLink(uint32_t AAnswerMs, uint32_t APingIntervalMs, uint32_t AScanPauseMs)
    : FPort(std::make_unique<TSerialPort>()), FAnswerMs(AAnswerMs),
      FPingIntervalMs(APingIntervalMs), FScanPauseMs(AScanPauseMs) {}

TArduinoLink::~TArduinoLink() = default;

void TArduinoLink::LogLine(const std::string& AText) {
    if (FVerbose && OnLog)
        OnLog("AutoFind: " + AText);
}

bool TArduinoLink::Open(int32_t APortNumber, const TArduinoCancel& ACancel, std::string& AError) {
    AError.clear();
    Close();
    if (APortNumber == 0)
        return AutoFind(ACancel, AError);
    if (FPort->Open(APortNumber, Baud)) {
        FPortNumber = APortNumber;
        FBuffer.clear();
        return true;
    }
    const uint32_t error = FPort->LastError();
    if (error == TSerialPort::ErrorInUse)
        AError = fmt::sprintf(Text9(), APortNumber);
    else if (TSerialPort::NoPermission(error))
        AError = fmt::sprintf(Text13(), APortNumber, static_cast<int64_t>(error));
    else
        AError = fmt::sprintf(Text10(), APortNumber);
    return false;
}

void TArduinoLink::Close() {
    if (FPort)
        FPort->Close();
    FPortNumber = 0;
    FBuffer.clear();
}

bool TArduinoLink::Connected() const {
    return FPort && FPort->IsOpen() && !FPort->Broken();
}

bool TArduinoLink::SendPing() {
    if (!FPort || !FPort->IsOpen())
        return false;
    FPort->Write(PingLine);
    return !FPort->Broken();
}

bool TArduinoLink::TakeHeard() {
    return std::exchange(FHeard, false);
}

bool TArduinoLink::TakePong() {
    return std::exchange(FPong, false);
}

bool TArduinoLink::AutoFind(const TArduinoCancel& ACancel, std::string& AError) {
    struct TSlot {
        std::unique_ptr<TPortOpener> Opener;
        std::unique_ptr<TSerialPort> Port;
        std::string Buffer;
    };
    std::array<TSlot, SlotCount + 1> slots; // 1-based, slot 0 unused
    bool result = false;

    LogLine(fmt::sprintf(Text1(), 1, SlotCount, PingWord));
    for (int32_t n = 1; n <= SlotCount; ++n) {
        slots[n].Opener = std::make_unique<TPortOpener>(n);
        slots[n].Opener->Start();
    }

    int opened = 0;
    for (int32_t n = 1; n <= SlotCount; ++n) {
        TPortOpener& opener = *slots[n].Opener;
        opener.WaitFor();
        LogLine(AutoFindPortText(n, opener.Ok(), opener.Port().LastError(), opener.Elapsed()));
        if (opener.Ok()) {
            ++opened;
            slots[n].Port = opener.Take();
            slots[n].Port->Write(PingLine);
        }
    }

    if (opened == 0) {
        AError = Text6();
    } else {
        uint64_t deadline = TickCount64() + FAnswerMs;
        uint64_t nextPing = TickCount64() + FPingIntervalMs;
        int32_t found = 0;
        for (;;) {
            uint64_t now = TickCount64();
            if (found != 0 || now >= deadline)
                break;
            if (ACancel && ACancel())
                break;
            if (now >= nextPing) {
                for (int32_t n = 1; n <= SlotCount; ++n)
                    if (slots[n].Port)
                        slots[n].Port->Write(PingLine);
                nextPing = now + FPingIntervalMs;
            }
            for (int32_t n = 1; n <= SlotCount && found == 0; ++n) {
                TSlot& slot = slots[n];
                if (!slot.Port || slot.Port->BytesWaiting() <= 0)
                    continue;
                slot.Buffer += FilterSerialText(slot.Port->ReadAvailable(ReadChunk));
                if (const size_t at = slot.Buffer.find(PongWord); at != std::string::npos) {
                    found = n;
                    // What came after the PONG in the same read (a START, say) is the
                    // board's first input on the link, not part of the search.
                    slot.Buffer.erase(0, at + std::char_traits<char>::length(PongWord));
                } else {
                    TrimNoise(slot.Buffer);
                }
            }
            if (found == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(FScanPauseMs));
        }
        if (found != 0) {
            LogLine(fmt::sprintf(Text7(), found, PongWord));
            FPort = std::move(slots[found].Port);
            FPortNumber = found;
            FBuffer = std::move(slots[found].Buffer);
            TrimNoise(FBuffer);
            result = true;
        } else {
            AError = fmt::sprintf(Text8(), PongWord, 1, SlotCount);
            LogLine(AError);
        }
    }

    for (int32_t n = 1; n <= SlotCount; ++n) {
        slots[n].Opener.reset(); // waits for its thread
        slots[n].Port.reset();   // closes every port but the winner
    }
    if (!FPort)
        FPort = std::make_unique<TSerialPort>();
    return result;
}

std::vector<int32_t> TArduinoLink::ReadInputs() {
    std::vector<int32_t> result;
    if (!FPort->IsOpen())
        return result;
    // Parsed also when nothing new came: the search may have left a START behind.
    const std::string bytes = FPort->ReadAvailable(ReadChunk);
    if (!bytes.empty())
        FHeard = true;
    FBuffer += FilterSerialText(bytes);
    // Answers to the keep-alive PING; a START is never part of one.
    for (size_t p = FBuffer.find(PongWord); p != std::string::npos; p = FBuffer.find(PongWord)) {
        FPong = true;
        FBuffer.erase(p, std::char_traits<char>::length(PongWord));
    }
    for (size_t p = FBuffer.find("START"); p != std::string::npos; p = FBuffer.find("START")) {
        size_t i = p + 5;
        if (i < FBuffer.size() && FBuffer[i] == '_')
            ++i;
        if (i >= FBuffer.size())
            break; // the rest is still on its way
        if (FBuffer[i] >= '1' && FBuffer[i] <= '9')
            result.push_back(FBuffer[i] - '0');
        FBuffer.erase(0, i + 1); // a line end there makes the START noise, and ends it
    }
    // Before the last line end there is nothing a later read could complete.
    const size_t pending = FBuffer.find("START");
    const size_t lineEnd = FBuffer.rfind('\n', pending);
    if (lineEnd != std::string::npos)
        FBuffer.erase(0, lineEnd + 1);
    TrimNoise(FBuffer);
    return result;
}

// ---- the console worker's Arduino loops -------------------------------------------------

void TConsoleThread::RunArduino() {
    const TConsoleTimings& timings = FEngine.Timings();
    TArduinoLink link(timings.ArduinoAnswerMs, timings.ArduinoPingMs);
    link.OnLog = [this](const std::string& AText) { FEngine.QueueLog(AText); };
    const TArduinoCancel cancel = [this] { return Terminated(); };
    // Set by a failed attempt, cleared by a connection: one message per series of failures.
    bool failed = false;
    // Once the board has answered PING, its silence means it is gone, also after reopening.
    bool answered = false;

    while (!Terminated()) {
        bool shown = false;
        auto lost = [&](const std::string& AReason) {
            link.Close();
            if (Terminated())
                return;
            FEngine.QueueHealth(false, AReason);
            if (shown)
                FEngine.QueueLog(fmt::sprintf(ConsoleText(3), TypeName()));
        };
        try {
            std::string error;
            if (link.Open(FConfig.ArduinoPort, cancel, error)) {
                failed = false;
                // The search after a loss is shown port by port again.
                link.SetVerbose(true);
                // AutoFind found the board by its PONG.
                if (FConfig.ArduinoPort == 0)
                    answered = true;
                std::string reason;
                try {
                    reason = PollArduino(link, answered, shown);
                } catch (...) {
                    lost(std::string());
                    throw;
                }
                lost(reason);
            } else {
                link.SetVerbose(false);
                if (!Terminated() && !failed) {
                    failed = true;
                    FEngine.QueueHealth(false, error);
                    FEngine.QueueLog(fmt::sprintf(ConsoleText(4), TypeName(), error));
                }
            }
        } catch (const std::exception& e) {
            try {
                link.Close();
                if (!Terminated()) {
                    FEngine.QueueHealth(false, OneLineText(e.what()));
                    FEngine.QueueLog(
                        fmt::sprintf(ConsoleText(5), TypeName(), OneLineText(e.what())));
                }
            } catch (...) {
            }
        } catch (...) {
            link.Close();
            FEngine.QueueHealth(false, std::string());
        }
        SleepChecked(timings.ReconnectWaitMs);
    }
}

std::string TConsoleThread::PollArduino(TArduinoLink& ALink, bool& AAnswered, bool& AShown) {
    const TConsoleTimings& timings = FEngine.Timings();
    // Found by AutoFind a moment ago: it has just answered.
    const bool found = FConfig.ArduinoPort == 0;
    bool answeredHere = found;
    bool remarked = false; // "no answer to PING" is shown
    const uint64_t opened = TickCount64();
    uint64_t heardAt = opened;
    uint64_t pingAt = opened;
    auto show = [&] {
        AShown = true;
        FEngine.QueueHealth(true, std::string());
        FEngine.QueueLog(fmt::sprintf(Text11(), TypeName(), ALink.PortNumber()));
    };
    // A board that never answered is an old one that may not know PING: shown at once.
    // One that answered before is shown once it answers again.
    if (answeredHere || !AAnswered)
        show();
    if (!found)
        ALink.SendPing();
    while (!Terminated()) {
        if (!ALink.Connected())
            return LangText("de poort is weg", "le port a disparu", "the port is gone",
                            "die Schnittstelle ist weg");
        {
            TPostBatch batch(FEngine.FQueue);
            for (int32_t v : ALink.ReadInputs())
                if (v >= 1 && v <= 3)
                    FEngine.QueueTrigger(caDeckStart, v,
                                         fmt::sprintf("%s %s %d", TypeName(), Text12(), v));
        }
        if (Terminated())
            break;
        const uint64_t now = TickCount64();
        if (ALink.TakeHeard())
            heardAt = now;
        if (ALink.TakePong()) {
            AAnswered = answeredHere = true;
            if (!AShown)
                show();
            else if (remarked)
                FEngine.QueueHealth(true, std::string());
            remarked = false;
        }
        if (AShown && !answeredHere && !remarked && now - opened >= timings.ArduinoKeepAliveMs) {
            remarked = true;
            FEngine.QueueHealth(true, NoPingAnswerText());
        }
        if (AAnswered && now - heardAt >= timings.ArduinoSilentMs)
            return NoAnswerForText("PING", timings.ArduinoSilentMs);
        if (now - pingAt >= timings.ArduinoKeepAliveMs) {
            pingAt = now;
            ALink.SendPing();
        }
        SleepChecked(timings.ArduinoPollMs);
    }
    return std::string();
}

// ---- free functions ---------------------------------------------------------------------

std::string FilterSerialText(const std::string& ABytes) {
    std::string out;
    out.reserve(ABytes.size());
    for (char ch : ABytes) {
        auto c = static_cast<unsigned char>(ch);
        if (c >= 'a' && c <= 'z')
            out += static_cast<char>(c - 'a' + 'A');
        else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')
            out += static_cast<char>(c);
        else if (c == '\r' || c == '\n')
            out += '\n'; // a line end ends a START without its digit
    }
    return out;
}

std::string AutoFindPortText(int32_t ANumber, bool AOk, uint32_t ALastError, uint64_t AElapsedMs) {
    std::string suffix = AElapsedMs >= 500
                             ? fmt::sprintf(" (%.1f s)", static_cast<double>(AElapsedMs) / 1000.0)
                             : "";
    if (AOk)
        return fmt::sprintf(Text2() + suffix, ANumber, PingWord);
    if (ALastError == TSerialPort::ErrorNotFound)
        return fmt::sprintf(Text3() + suffix, ANumber);
    if (ALastError == TSerialPort::ErrorInUse)
        return fmt::sprintf(Text4() + suffix, ANumber);
    if (TSerialPort::NoPermission(ALastError))
        return fmt::sprintf(Text13() + suffix, ANumber, static_cast<int64_t>(ALastError));
    return fmt::sprintf(Text5() + suffix, ANumber, static_cast<int64_t>(ALastError));
}

std::vector<int32_t> ListComPorts() {
    try {
        return ComPortNumbers();
    } catch (...) {
        return {};
    }
}

} // namespace kivo
