#include "uArduino.h"

#include "uConsole.h"
#include "uLanguage.h"

#include <fmt/printf.h>

namespace kivo {

namespace {

std::string ConnectedComText() { // type, port
    return LangText("Verbonden met %s (COM%d)", "Connecté à %s (COM%d)", "Connected to %s (COM%d)",
                    "Verbunden mit %s (COM%d)");
}
// A fixed port is named as one, so the log never calls it AutoFind.
std::string FixedPortNameText() { // port
    return LangText("Arduino op vaste poort COM%d", "Arduino sur le port fixe COM%d",
                    "Arduino on fixed port COM%d", "Arduino an fester Schnittstelle COM%d");
}
std::string ConnectedToText() { // name
    return LangText("Verbonden met %s", "Connecté à %s", "Connected to %s", "Verbunden mit %s");
}
std::string PortGoneText() {
    return LangText("de poort is weg", "le port a disparu", "the port is gone",
                    "die Schnittstelle ist weg");
}
// The source of a trigger: "<type> input <n>".
std::string InputWord() {
    return LangText("ingang", "entrée", "input", "Eingang");
}

} // namespace

// ---- the console link --------------------------------------------------------------------

void TArduinoLink::Run() {
    const TConsoleConfig& config = FWorker.Config();
    const TConsoleTimings& timings = FWorker.Timings();
    TArduinoBoard board(timings.ArduinoAnswerMs, timings.ArduinoPingMs);
    board.OnLog = [this](const std::string& AText) { FWorker.Log(AText); };
    const TArduinoCancel cancel = [this] { return FWorker.Terminated(); };
    // Set by a failed attempt, cleared by an open port: one message per series of failures.
    bool toldFailure = false;
    FKnowsPing = false;

    while (!FWorker.Terminated()) {
        FWorker.Enter(TConsoleLinkState::Opening);
        try {
            std::string error;
            if (board.Open(config.ArduinoPort, cancel, error)) {
                toldFailure = false;
                // The search after a loss is shown port by port again.
                board.SetVerbose(true);
                std::string reason;
                try {
                    reason = Poll(board);
                } catch (...) {
                    ReportLoss(board, std::string());
                    throw;
                }
                ReportLoss(board, reason);
            } else {
                board.SetVerbose(false);
                if (!FWorker.Terminated() && !toldFailure) {
                    toldFailure = true;
                    FWorker.Enter(TConsoleLinkState::Lost, error);
                    FWorker.Log(fmt::sprintf(NoConnectionText(), Name(), error));
                }
            }
        } catch (const std::exception& e) {
            try {
                board.Close();
                if (!FWorker.Terminated()) {
                    FWorker.Enter(TConsoleLinkState::Lost, OneLineText(e.what()));
                    FWorker.Log(fmt::sprintf(ErrorOnText(), Name(), OneLineText(e.what())));
                }
            } catch (...) {
            }
        } catch (...) {
            board.Close();
            FWorker.Enter(TConsoleLinkState::Lost);
        }
        FWorker.SleepChecked(timings.ReconnectWaitMs);
    }
}

void TArduinoLink::ReportLoss(TArduinoBoard& ABoard, const std::string& AReason) {
    ABoard.Close();
    if (FWorker.Terminated())
        return;
    const bool shown = ConsoleLinkUp(FWorker.State());
    FWorker.Enter(TConsoleLinkState::Lost, AReason);
    if (shown)
        FWorker.Log(fmt::sprintf(ConnectionLostText(), Name()));
}

std::string TArduinoLink::Name() const {
    const int32_t port = FWorker.Config().ArduinoPort;
    return port == 0 ? FWorker.TypeName() : fmt::sprintf(FixedPortNameText(), port);
}

std::string TArduinoLink::Poll(TArduinoBoard& ABoard) {
    // Found by AutoFind a moment ago: it has just answered with its PONG.
    const bool found = FWorker.Config().ArduinoPort == 0;
    FOpenedAt = TickCount64();
    FHeardAt = FOpenedAt;
    FPingAt = FOpenedAt;
    if (found) {
        FKnowsPing = true;
        FWorker.Heard();
    }
    // A board that never answered is an old one that may not know PING: shown at once.
    // One that answered before is shown once it answers again.
    if (found || !FKnowsPing)
        ShowConnected(ABoard);
    else
        FWorker.Enter(TConsoleLinkState::Waiting);
    if (!found)
        ABoard.SendPing();
    while (!FWorker.Terminated()) {
        if (!ABoard.Connected())
            return PortGoneText();
        PassInputs(ABoard);
        if (FWorker.Terminated())
            break;
        std::string reason = Watch(ABoard, TickCount64());
        if (!reason.empty())
            return reason;
        FWorker.SleepChecked(FWorker.Timings().ArduinoPollMs);
    }
    return std::string();
}

void TArduinoLink::ShowConnected(TArduinoBoard& ABoard) {
    FWorker.Enter(TConsoleLinkState::Up);
    if (FWorker.Config().ArduinoPort == 0)
        FWorker.Log(fmt::sprintf(ConnectedComText(), FWorker.TypeName(), ABoard.PortNumber()));
    else
        FWorker.Log(fmt::sprintf(ConnectedToText(), Name()));
}

void TArduinoLink::PassInputs(TArduinoBoard& ABoard) {
    TPostBatch batch(FWorker.MainQueue());
    const int32_t port = FWorker.Config().ArduinoPort;
    const std::string board = port == 0 ? FWorker.TypeName() : fmt::sprintf("Arduino COM%d", port);
    for (int32_t v : ABoard.ReadInputs())
        if (v >= 1 && v <= 3)
            FWorker.Trigger(caDeckStart, v, fmt::sprintf("%s %s %d", board, InputWord(), v));
}

std::string TArduinoLink::Watch(TArduinoBoard& ABoard, uint64_t ANow) {
    const TConsoleTimings& timings = FWorker.Timings();
    if (ABoard.TakeHeard()) {
        FHeardAt = ANow;
        FWorker.Heard();
    }
    if (ABoard.TakePong()) {
        FKnowsPing = true;
        if (FWorker.State() == TConsoleLinkState::Waiting)
            ShowConnected(ABoard);
        else
            FWorker.Enter(TConsoleLinkState::Up); // from Silent: the remark goes
    }
    // Up with a board that knows PING: it has answered since this opening (a board that
    // answered before waits in Waiting until it answers again).
    const bool answeredHere = FWorker.State() == TConsoleLinkState::Up && FKnowsPing;
    // A fixed port is asked as often as AutoFind asks while it waits for the first
    // answer (a board that restarts as its port opens misses the first PING), and is
    // shown as not answering once AutoFind would have given up on it.
    const bool waiting = !answeredHere && ANow - FOpenedAt < timings.ArduinoAnswerMs;
    if (FWorker.State() == TConsoleLinkState::Up && !answeredHere && !waiting)
        FWorker.Enter(TConsoleLinkState::Silent, NoPingAnswerText());
    if (FKnowsPing && ANow - FHeardAt >= timings.ArduinoSilentMs)
        return NoAnswerForText("PING", timings.ArduinoSilentMs);
    if (ANow - FPingAt >= (waiting ? timings.ArduinoPingMs : timings.ArduinoKeepAliveMs)) {
        FPingAt = ANow;
        ABoard.SendPing();
    }
    return std::string();
}

} // namespace kivo
