/*
 * Finds an Arduino on a serial port and turns its text into player numbers. A fixed port number is
 * opened directly, while 0 starts a search that opens all slots on their own threads, pings those
 * that opened and keeps the first port that answers PONG. The winning port and any text it sent
 * after the PONG move into the board object, so the first START is not lost. From then on
 * ReadInputs collects filtered bytes in one buffer, takes out complete PONG and START words and
 * leaves unfinished ones for the next call. A text is searched only after filtering, which is why
 * the keywords are written in upper case.
 */
#include "uArduino.h"

#include "uComPorts.h"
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
// Has to stay longer than the longest unfinished keyword, START_ with its six characters, or
// trimming could cut one that is still arriving.
constexpr size_t BufferKeep = 32;
constexpr const char* PingWord = "PING";
constexpr const char* PongWord = "PONG";
constexpr const char* PingLine = "PING\r\n";

// ---- texts

std::string ScanningText() { // first, last, PING
    // The languages are Dutch, French, English and German, in that order. The arguments are filled
    // in by position, so each translation needs the same placeholders in the same order.
    return LangText("COM%d tot en met COM%d aftasten met %s", "balayage de COM%d à COM%d avec %s",
                    "scanning COM%d through COM%d with %s", "COM%d bis COM%d mit %s abtasten");
}
std::string PortOpenText() { // port, PING
    return LangText("COM%d staat open, %s verstuurd", "COM%d est ouvert, %s envoyé",
                    "COM%d is open, %s sent", "COM%d ist offen, %s gesendet");
}
std::string PortMissingText() {
    return LangText("COM%d niet aanwezig", "COM%d absent", "COM%d not present",
                    "COM%d nicht vorhanden");
}
std::string PortInUseText() {
    return LangText(
        "COM%d is in gebruik door een ander programma", "COM%d est utilisé par un autre programme",
        "COM%d is in use by another program", "COM%d wird von einem anderen Programm benutzt");
}
std::string PortErrorText() { // port, error
    return LangText(
        "COM%d kan niet geopend worden (fout %d)", "COM%d ne peut pas être ouvert (erreur %d)",
        "COM%d cannot be opened (error %d)", "COM%d kann nicht geöffnet werden (Fehler %d)");
}
// A port the user may not open: the cause and the usual fix, with the OS error.
std::string NoPermissionText() { // port, error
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
std::string CannotOpenText() {
    return LangText("COM%d kan niet geopend worden", "COM%d ne peut pas être ouvert",
                    "COM%d cannot be opened", "COM%d kann nicht geöffnet werden");
}
std::string NoPortText() {
    return LangText("geen enkele COM-poort beschikbaar", "aucun port COM disponible",
                    "no COM port available", "keine COM-Schnittstelle verfügbar");
}
std::string BoardFoundText() { // port, PONG
    return LangText("COM%d antwoordt %s - dit is de Arduino", "COM%d répond %s - c'est l'Arduino",
                    "COM%d answers %s - this is the Arduino",
                    "COM%d antwortet %s - das ist der Arduino");
}
std::string NoPongText() { // PONG, first, last
    return LangText("geen %s ontvangen op COM%d tot en met COM%d", "aucun %s reçu de COM%d à COM%d",
                    "no %s received on COM%d through COM%d",
                    "kein %s auf COM%d bis COM%d empfangen");
}
void TrimNoise(std::string& ABuffer) {
    // 256 characters are left alone; at 257 the first 225 go and the last 32 stay.
    if (ABuffer.size() > BufferLimit)
        ABuffer.erase(0, ABuffer.size() - BufferKeep);
}

} // namespace

// ---- TPortOpener ------------------------------------------------------------------------

TPortOpener::TPortOpener(int32_t ANumber)
    : FPort(std::make_unique<TSerialPort>()), FNumber(ANumber) {}

// The thread works on this object's fields, and destroying a std::thread that is still joinable
// ends the program, so it is joined first.
TPortOpener::~TPortOpener() {
    WaitFor();
}

void TPortOpener::Start() {
    if (!FThread.joinable())
        FThread = std::thread([this] { Execute(); });
}

void TPortOpener::WaitFor() {
    // After the join the thread's results can be read without a lock. A second call, or one
    // without Start, finds nothing to join and returns at once.
    if (FThread.joinable())
        FThread.join();
}

std::unique_ptr<TSerialPort> TPortOpener::Take() {
    auto taken = std::move(FPort);
    // Port() dereferences FPort, so it must not stay null after the hand-over.
    FPort = std::make_unique<TSerialPort>();
    return taken;
}

void TPortOpener::Execute() {
    uint64_t started = TickCount64();
    // An exception that leaves a thread function ends the program, so here it counts as a failed
    // open.
    try {
        FOk = FPort->Open(FNumber, Baud);
    } catch (...) {
        FOk = false;
    }
    FElapsed = TickCount64() - started;
}

// ---- TArduinoBoard -----------------------------------------------------------------------

TArduinoBoard::TArduinoBoard(uint32_t AAnswerMs, uint32_t APingIntervalMs, uint32_t AScanPauseMs)
    : FPort(std::make_unique<TSerialPort>()), FAnswerMs(AAnswerMs),
      FPingIntervalMs(APingIntervalMs), FScanPauseMs(AScanPauseMs) {}

TArduinoBoard::~TArduinoBoard() = default;

void TArduinoBoard::LogLine(const std::string& AText) {
    if (FVerbose && OnLog)
        OnLog("AutoFind: " + AText);
}

bool TArduinoBoard::Open(int32_t APortNumber, const TArduinoCancel& ACancel, std::string& AError) {
    AError.clear();
    // The old port is let go before anything is opened, because the new attempt may be for that
    // same port.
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
        AError = fmt::sprintf(PortInUseText(), APortNumber);
    else if (TSerialPort::NoPermission(error))
        AError = fmt::sprintf(NoPermissionText(), APortNumber, static_cast<int64_t>(error));
    else
        AError = fmt::sprintf(CannotOpenText(), APortNumber);
    return false;
}

void TArduinoBoard::Close() {
    if (FPort)
        FPort->Close();
    FPortNumber = 0;
    FBuffer.clear();
}

bool TArduinoBoard::Connected() const {
    return FPort && FPort->IsOpen() && !FPort->Broken();
}

bool TArduinoBoard::SendPing() {
    if (!FPort || !FPort->IsOpen())
        return false;
    // The outcome of the write is judged by the port's Broken state afterwards.
    FPort->Write(PingLine);
    return !FPort->Broken();
}

bool TArduinoBoard::TakeHeard() {
    // Reads and clears in one step, so an arrival is reported once, however many reads it took.
    return std::exchange(FHeard, false);
}

bool TArduinoBoard::TakePong() {
    return std::exchange(FPong, false);
}

// Opener does the opening, and Port is filled only when that worked, so a null Port marks a slot
// to skip. Each slot has its own Buffer, which keeps pieces of text from different ports from
// joining into a false PONG.
struct TArduinoBoard::TSlot {
    std::unique_ptr<TPortOpener> Opener;
    std::unique_ptr<TSerialPort> Port;
    std::string Buffer;
};

namespace {

// Reads what a port of the search has; true when its text holds a PONG. What came after
// the PONG in the same read (a START, say) stays in ABuffer: it is the board's first
// input on the link, not part of the search.
bool ReadForPong(TSerialPort& APort, std::string& ABuffer) {
    // Appending lets a split answer match: "PO" in one read and "NG" in the next still give PONG.
    ABuffer += FilterSerialText(APort.ReadAvailable(ReadChunk));
    const size_t at = ABuffer.find(PongWord);
    if (at == std::string::npos) {
        TrimNoise(ABuffer);
        return false;
    }
    // "XPONGSTART_2" leaves "START_2" for ReadInputs.
    ABuffer.erase(0, at + std::char_traits<char>::length(PongWord));
    return true;
}

} // namespace

bool TArduinoBoard::AutoFind(const TArduinoCancel& ACancel, std::string& AError) {
    TSlots slots;
    bool result = false;
    LogLine(fmt::sprintf(ScanningText(), 1, SlotCount, PingWord));
    if (OpenSlots(slots) == 0) {
        AError = NoPortText();
    } else if (const int32_t found = WaitForPong(slots, ACancel); found != 0) {
        LogLine(fmt::sprintf(BoardFoundText(), found, PongWord));
        // The winner must be moved out before the clean-up loop below, which closes whatever port
        // a slot still holds.
        FPort = std::move(slots[found].Port);
        FPortNumber = found;
        FBuffer = std::move(slots[found].Buffer);
        TrimNoise(FBuffer);
        result = true;
    } else {
        AError = fmt::sprintf(NoPongText(), PongWord, 1, SlotCount);
        LogLine(AError);
    }
    for (int32_t n = 1; n <= SlotCount; ++n) {
        slots[n].Opener.reset(); // waits for its thread
        slots[n].Port.reset();   // closes every port but the winner
    }
    if (!FPort)
        FPort = std::make_unique<TSerialPort>();
    return result;
}

int32_t TArduinoBoard::OpenSlots(TSlots& ASlots) {
    // All threads are started before the first wait. Starting and waiting in one loop would open
    // the ports one after another and add up their delays.
    for (int32_t n = 1; n <= SlotCount; ++n) {
        ASlots[n].Opener = std::make_unique<TPortOpener>(n);
        ASlots[n].Opener->Start();
    }
    int32_t opened = 0;
    for (int32_t n = 1; n <= SlotCount; ++n) {
        TPortOpener& opener = *ASlots[n].Opener;
        opener.WaitFor();
        // Logged before Take, which puts a new port in the opener and with it loses the error of
        // this open. The lines appear in port order, whichever open ended first.
        LogLine(AutoFindPortText(n, opener.Ok(), opener.Port().LastError(), opener.Elapsed()));
        if (opener.Ok()) {
            ++opened;
            ASlots[n].Port = opener.Take();
            ASlots[n].Port->Write(PingLine);
        }
    }
    return opened;
}

int32_t TArduinoBoard::WaitForPong(TSlots& ASlots, const TArduinoCancel& ACancel) {
    // The answer time starts once every open has ended, so a slow port takes nothing from it. With
    // the defaults of 3500 and 400 ms, PING is repeated at most eight times, the last at 3200 ms
    // or a little later.
    const uint64_t deadline = TickCount64() + FAnswerMs;
    uint64_t nextPing = TickCount64() + FPingIntervalMs;
    for (;;) {
        const uint64_t now = TickCount64();
        if (now >= deadline || (ACancel && ACancel()))
            return 0;
        if (now >= nextPing) {
            for (int32_t n = 1; n <= SlotCount; ++n)
                if (ASlots[n].Port)
                    ASlots[n].Port->Write(PingLine);
            nextPing = now + FPingIntervalMs;
        }
        // When several ports have answered by the same pass, the lowest number wins.
        for (int32_t n = 1; n <= SlotCount; ++n) {
            TSlot& slot = ASlots[n];
            // Only ports with bytes waiting are read, since a read on a silent port may wait for
            // its time-out and hold up the others.
            if (slot.Port && slot.Port->BytesWaiting() > 0 && ReadForPong(*slot.Port, slot.Buffer))
                return n;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(FScanPauseMs));
    }
}

std::vector<int32_t> TArduinoBoard::ReadInputs() {
    std::vector<int32_t> result;
    if (!FPort->IsOpen())
        return result;
    // Parsed also when nothing new came: the search may have left a START behind.
    const std::string bytes = FPort->ReadAvailable(ReadChunk);
    // Set from the raw bytes, before filtering, so even noise counts as a sign of life.
    if (!bytes.empty())
        FHeard = true;
    FBuffer += FilterSerialText(bytes);
    // Answers to the keep-alive PING; a START is never part of one.
    for (size_t p = FBuffer.find(PongWord); p != std::string::npos; p = FBuffer.find(PongWord)) {
        FPong = true;
        FBuffer.erase(p, std::char_traits<char>::length(PongWord));
    }
    for (size_t p = FBuffer.find("START"); p != std::string::npos; p = FBuffer.find("START")) {
        // The underscore is optional: "START2" and "START_2" both give 2. With "START_2\nSTART"
        // the first round yields 2 and leaves "\nSTART"; the second finds no character after the
        // keyword and stops, keeping it for the next call.
        size_t i = p + 5;
        if (i < FBuffer.size() && FBuffer[i] == '_')
            ++i;
        if (i >= FBuffer.size())
            break; // the rest is still on its way
        // One digit is taken, so "START_12" gives 1 and the "2" stays behind as noise. A 0 or a
        // letter gives no player, but is consumed with its START so that the loop moves on.
        if (FBuffer[i] >= '1' && FBuffer[i] <= '9')
            result.push_back(FBuffer[i] - '0');
        FBuffer.erase(0, i + 1); // a line end there makes the START noise, and ends it
    }
    // Before the last line end there is nothing a later read could complete.
    const size_t pending = FBuffer.find("START");
    // Looks back from the unfinished START, or from the end of the buffer when there is none.
    // "\nSTART" becomes "START", and a half-received "STA" after the last line end is kept too.
    const size_t lineEnd = FBuffer.rfind('\n', pending);
    if (lineEnd != std::string::npos)
        FBuffer.erase(0, lineEnd + 1);
    // An unfinished START stands at the very end and has at most six characters, so the kept tail
    // holds it whole.
    TrimNoise(FBuffer);
    return result;
}

// ---- free functions ---------------------------------------------------------------------

std::string FilterSerialText(const std::string& ABytes) {
    std::string out;
    out.reserve(ABytes.size());
    // Other bytes are dropped without leaving a gap, so "Start 2" becomes "START2" and counts as
    // player 2. A "\r\n" becomes two line ends, which does no harm to the parsing.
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
    // 499 ms adds nothing and 1500 ms adds " (1.5 s)". The suffix becomes part of the format
    // string below, so it must not contain a percent sign.
    std::string suffix = AElapsedMs >= 500
                             ? fmt::sprintf(" (%.1f s)", static_cast<double>(AElapsedMs) / 1000.0)
                             : "";
    if (AOk)
        return fmt::sprintf(PortOpenText() + suffix, ANumber, PingWord);
    if (ALastError == TSerialPort::ErrorNotFound)
        return fmt::sprintf(PortMissingText() + suffix, ANumber);
    if (ALastError == TSerialPort::ErrorInUse)
        return fmt::sprintf(PortInUseText() + suffix, ANumber);
    if (TSerialPort::NoPermission(ALastError))
        return fmt::sprintf(NoPermissionText() + suffix, ANumber, static_cast<int64_t>(ALastError));
    // Widened to a signed 64-bit value so that %d shows an error code above 2147483647 as a
    // positive number.
    return fmt::sprintf(PortErrorText() + suffix, ANumber, static_cast<int64_t>(ALastError));
}

std::vector<int32_t> ListComPorts() {
    // A failure while listing gives an empty list, which the caller cannot tell from a machine
    // without ports.
    try {
        return ComPortNumbers();
    } catch (...) {
        return {};
    }
}

} // namespace kivo
