#pragma once
// The Arduino board on a serial port: finding it (a fixed COM number, or AutoFind over
// COM1..COM16 with PING and PONG) and reading its START lines (TArduinoBoard), and the
// console link that watches it (TArduinoLink).
#include "uClock.h"
#include "uConsoleLink.h"
#include "uSerialPort.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kivo {

// True: stop searching.
using TArduinoCancel = std::function<bool()>;
using TArduinoLog = std::function<void(const std::string&)>;

// Opens one COM port on a thread of its own, so that AutoFind waits for the slowest port
// instead of the sum of all of them.
class TPortOpener {
public:
    explicit TPortOpener(int32_t ANumber);
    // Waits for the thread when it was started; frees the port (closing it unless taken).
    ~TPortOpener();
    TPortOpener(const TPortOpener&) = delete;
    TPortOpener& operator=(const TPortOpener&) = delete;

    void Start();
    // Waits until the open has ended; results are valid afterwards.
    void WaitFor();
    // Hands the port over and leaves a new, closed one in its place.
    std::unique_ptr<TSerialPort> Take();

    int32_t Number() const { return FNumber; }
    bool Ok() const { return FOk; }
    uint64_t Elapsed() const { return FElapsed; }
    TSerialPort& Port() { return *FPort; }

private:
    void Execute();

    std::unique_ptr<TSerialPort> FPort;
    int32_t FNumber;
    bool FOk = false;
    uint64_t FElapsed = 0;
    std::thread FThread;
};

class TArduinoBoard {
public:
    static constexpr int32_t SlotCount = 16;

    // AAnswerMs: how long AutoFind waits for a PONG after the ports opened; APingIntervalMs:
    // how often PING is repeated meanwhile; AScanPauseMs: the pause between two passes over
    // the ports.
    explicit TArduinoBoard(uint32_t AAnswerMs = 3500, uint32_t APingIntervalMs = 400,
                           uint32_t AScanPauseMs = 20);
    ~TArduinoBoard();
    TArduinoBoard(const TArduinoBoard&) = delete;
    TArduinoBoard& operator=(const TArduinoBoard&) = delete;

    // APortNumber 0 searches with AutoFind; otherwise that port is opened. AError gets a
    // one-line text on failure.
    bool Open(int32_t APortNumber, const TArduinoCancel& ACancel, std::string& AError);
    void Close();
    // Player numbers (any digit 1..9) reported since the last call; waits up to the read
    // time-out when nothing arrives.
    std::vector<int32_t> ReadInputs();
    bool Connected() const;
    // Asks the open board PING (keep-alive); false when the write failed.
    bool SendPing();
    // Whether any byte, and whether a PONG, came in ReadInputs since the last call.
    bool TakeHeard();
    bool TakePong();

    int32_t PortNumber() const { return FPortNumber; }
    // Received text that is not parsed yet (a START still waiting for its digit, noise).
    const std::string& PendingText() const { return FBuffer; }
    bool Verbose() const { return FVerbose; }
    void SetVerbose(bool AValue) { FVerbose = AValue; }

    uint32_t AnswerMs() const { return FAnswerMs; }
    uint32_t PingIntervalMs() const { return FPingIntervalMs; }
    uint32_t ScanPauseMs() const { return FScanPauseMs; }

    // Log sink; AutoFind reports its steps here, prefixed "AutoFind: ", while Verbose is on.
    TArduinoLog OnLog;

private:
    struct TSlot;                                    // one port of the search
    using TSlots = std::array<TSlot, SlotCount + 1>; // 1-based, slot 0 unused

    bool AutoFind(const TArduinoCancel& ACancel, std::string& AError);
    // Opens every port side by side and asks each that opened PING; how many did.
    int32_t OpenSlots(TSlots& ASlots);
    // The slot that answered PONG within the answer time, or 0.
    int32_t WaitForPong(TSlots& ASlots, const TArduinoCancel& ACancel);
    void LogLine(const std::string& AText);

    std::unique_ptr<TSerialPort> FPort;
    int32_t FPortNumber = 0;
    std::string FBuffer;
    bool FVerbose = true;
    bool FHeard = false;
    bool FPong = false;
    uint32_t FAnswerMs;
    uint32_t FPingIntervalMs;
    uint32_t FScanPauseMs;
};

// The console link of the Arduino board: the board is opened again after a loss, and each
// START of player 1..3 is a fader start. A board that has answered PING once and then falls silent
// counts as lost. Its life is the worker's link state: Opening, then Up at once (found by AutoFind,
// or an old board) or Waiting for its PONG; Silent while an old board has not answered PING.
class TArduinoLink final : public IConsoleLink {
public:
    explicit TArduinoLink(TConsoleThread& AWorker) : FWorker(AWorker) {}
    void Run() override;

private:
    // The read loop on the open board; returns the reason of the loss.
    std::string Poll(TArduinoBoard& ABoard);
    void ShowConnected(TArduinoBoard& ABoard);
    void PassInputs(TArduinoBoard& ABoard);
    // What the board's answers and silence say now; the reason of a loss, or "".
    std::string Watch(TArduinoBoard& ABoard, uint64_t ANow);
    void ReportLoss(TArduinoBoard& ABoard, const std::string& AReason);
    // The board in the log: the console type for AutoFind, "Arduino on fixed port COMn"
    // for a fixed port.
    std::string Name() const;

    TConsoleThread& FWorker;
    // The board has answered PING on this link (AutoFind found it so, or it answered on
    // its port): what it is, not where its link is. Such a board that falls silent is gone,
    // and after a reopening it is shown connected only once it answers again; one that
    // never answered is an old board that may not know PING, shown connected at once.
    bool FKnowsPing = false;
    uint64_t FOpenedAt = 0;
    uint64_t FHeardAt = 0;
    uint64_t FPingAt = 0;
};

// Received bytes as board text: ASCII letters (upper-cased), digits and '_' only.
std::string FilterSerialText(const std::string& ABytes);

// The AutoFind line for COM ANumber after its open: "open, PING sent", "not present",
// "in use", "cannot be opened (error e)" with the cause and the fix when the user may not
// open it, or "cannot be opened (error e)", with " (x.y s)" when the open took 500 ms or more.
std::string AutoFindPortText(int32_t ANumber, bool AOk, uint32_t ALastError, uint64_t AElapsedMs);

// The COM numbers for the settings dialog's list of ports.
std::vector<int32_t> ListComPorts();

} // namespace kivo
