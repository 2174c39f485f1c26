#pragma once
// The link of one console type: its connection, its parser and its timings, run by the
// console worker (TConsoleThread) on the worker's thread and reporting through it.
//
// ConsoleLinkInfo says what a console type is (which link, whether it connects over TCP,
// whether the socket filter applies, its name on the window's card); MakeConsoleLink
// builds its link. Both read one table in uConsoleLink.cpp, so a new console type is its
// link module, one row there, its settings and its panel.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "uAppSettings.h"
#include "uLogCategory.h"
#include "uTcpClient.h"

namespace kivo {

class TConsoleThread;

class IConsoleLink {
public:
    virtual ~IConsoleLink() = default;
    // The connection loop: connects, reads, reports, connects again after a loss, until
    // the worker's stop flag is set. May throw; the worker then waits and runs it again.
    virtual void Run() = 0;
    // Main thread, after the stop flag was set: ends a blocking wait at once.
    virtual void Abort() {}
};

enum class TConsoleLinkKind : uint8_t { None, Dhd, LiveWire, Arduino, Airence };

// The state of a console link. Every link type has this one state, kept by the worker
// thread that runs it (TConsoleThread::Enter); link health reads it from there.
//   Opening -> Waiting   the connection or device is open; the console has not answered yet
//   Opening -> Up        a link whose open is its answer (the Airence desk, a board found
//                        by its PONG, an old board that may not know PING)
//   Opening -> Lost      the attempt failed (Lost carries the reason)
//   Waiting -> Up        the console answered
//   Waiting -> Lost      it closed or never answered
//   Up      -> Silent    open, but the console does not answer (a question is out, or an
//                        old board never answered PING; Silent may carry a remark)
//   Silent  -> Up        it answered
//   Up, Silent -> Lost   the connection or device went away, or the console fell silent
//   Lost    -> Opening   the next attempt
// Up and Silent count as connected; Opening and Waiting change nothing that is shown.
enum class TConsoleLinkState : uint8_t { Opening, Waiting, Up, Silent, Lost };

// "opening", "waiting", "up", "silent", "lost".
const char* ConsoleLinkStateKey(TConsoleLinkState AState);
// Whether the state counts as connected.
inline bool ConsoleLinkUp(TConsoleLinkState AState) {
    return AState == TConsoleLinkState::Up || AState == TConsoleLinkState::Silent;
}

// The link's state as the worker last reported it. Text: why it is down while Lost, a
// remark while Silent ("connected, no answer to PING"), else empty. LastHeardMs: when the
// console last sent anything (Unix ms, 0 when it has sent nothing since the engine
// started), as at the report.
struct TConsoleLinkStatus {
    TConsoleLinkState State = TConsoleLinkState::Opening;
    std::string Text;
    int64_t LastHeardMs = 0;
    bool Up() const { return ConsoleLinkUp(State); }
    bool operator==(const TConsoleLinkStatus&) const = default;
};

// What a console type is. Type 0 and numbers without a row have Kind None and no link.
struct TConsoleLinkInfo {
    TConsoleLinkKind Kind = TConsoleLinkKind::None;
    bool Tcp = false;              // connects to the config's Host and Port
    bool UsesSocketFilter = false; // its messages pass the socket filter, recording included
    std::string CardName;          // the console's name on the main window's card
    // The category of the link's own log lines (connected, lost, its search).
    TLogCategory LogCategory = TLogCategory::App;
    // The settings that hold the config's Host and Port (a link without an address of
    // its own keeps the DHD fields there, unused).
    std::string TAppSettings::*HostSetting = &TAppSettings::DhdHost;
    int32_t TAppSettings::*PortSetting = &TAppSettings::DhdPort;
};

TConsoleLinkInfo ConsoleLinkInfo(int32_t AConsoleType);
// The link of the worker's console type; null for none.
std::unique_ptr<IConsoleLink> MakeConsoleLink(TConsoleThread& AWorker);

// The connect, report, read, report the loss, wait, connect again of every TCP console;
// a link adds what it does on the open connection.
class TTcpConsoleLink : public IConsoleLink {
public:
    explicit TTcpConsoleLink(TConsoleThread& AWorker) : FWorker(AWorker) {}
    void Run() override;
    void Abort() override;

protected:
    // On the open connection until it ends (TConsoleLinkError) or the stop flag is set.
    virtual void Session(TTcpClient& AClient) = 0;
    // The console of the current connection answered: Waiting or Silent becomes Up, and
    // the first answer of a connection is logged.
    void MarkAnswered();

    TConsoleThread& FWorker;

private:
    TTcpClient& NewClient();
    void DropClient();
    void ReportLoss(std::string AReason, bool& AToldFailure);

    std::unique_ptr<TTcpClient> FClient; // exists only during one connection attempt
    std::mutex FClientLock;              // creation and release of FClient against Abort
};

} // namespace kivo
