#pragma once
// The console engine: one worker thread that runs the link of the configured console
// type (uConsoleLink.h) and reports fader starts, stops and next-live presses to the
// main thread.
//
// The worker never touches the window or the settings. Every report is a call
// posted to the main queue that holds the engine's liveness token; triggers and
// changes of the link's state also carry the generation they were made in, and every Stop
// starts a new generation, so what an old worker posted is dropped after a restart.
//
// With a route (ITriggerRoute, the station's router) a trigger does not wait for
// the main thread at all: the worker passes it through the repeat suppression and
// hands it to the route, which sends its line at once; only the report of what the
// send did is posted, in order with the worker's other reports.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "uAppSettings.h" // TDeckTriggers, TNextLiveTrigger, ConsoleTypeName, OneLineText
#include "uClock.h"
#include "uConsoleLink.h"
#include "uMainQueue.h"
#include "uTcpClient.h"

namespace kivo {

class TConsoleEngine;
class TConsoleThread;

// The ordinals are part of the suppression keys ("0-2" is a start of player 2).
enum TConsoleAction : int32_t {
    caDeckStart = 0, // fader start of player 1..3
    caDeckStop = 1,  // fader stop of player 1..3
    caNextLive = 2,  // the next-live button (player 0)
};

// The engine's own copy of the console settings, taken at Start.
struct TConsoleConfig {
    int32_t ConsoleType = ConsoleTypeNone; // 0..5
    std::string Host;                      // the settings of the type's link (HostSetting)
    int32_t Port = 0;                      // PortSetting
    int32_t ArduinoPort = 0;               // 0: AutoFind
    TDeckTriggers Decks;                   // Decks[1..3]; StopAction is never read here
    TNextLiveTrigger NextLive;

    // Fills the copy from the settings the way Start does.
    static TConsoleConfig FromSettings(const TAppSettings& ASettings);
};

// Waits and intervals of the engine and its worker. The defaults are the
// program's; tests shorten them.
struct TConsoleTimings {
    uint32_t SuppressMs = 400;       // a repeat of a player's last action within this is dropped
    uint32_t ReconnectWaitMs = 3000; // between two connection attempts
    int32_t ConnectTimeoutMs = 5000; // TCP connect
    int32_t DhdWaitMs = 200;         // one wait for DHD data
    // A code that may still turn out to lie inside an ignored message waits this long
    // for the next bytes of the core (pieces of one message follow within moments).
    uint32_t DhdHoldMs = 50;
    int32_t LwrpWaitMs = 500; // one wait for an LWRP line
    // A LiveWire host that hangs keeps its connection (its kernel answers keep-alive):
    // after this long without a line the link asks VER, and when nothing at all comes
    // within LwrpAnswerMs after that the connection counts as lost.
    uint32_t LwrpIdleMs = 10000;
    uint32_t LwrpAnswerMs = 5000;
    uint32_t ArduinoPollMs = 25;  // between two reads of the Arduino board
    uint32_t AirenceReadMs = 200; // one HID read
    TTcpKeepAlive KeepAlive;      // of the console's TCP connection
    // The name lookup of the console's host; empty: the system's resolver. It shares
    // ConnectTimeoutMs with the connect, and a stop never waits for it.
    TTcpLookup Lookup;
    uint32_t ArduinoAnswerMs = 3500; // AutoFind: how long to wait for a PONG
    uint32_t ArduinoPingMs = 400;    // AutoFind: PING repeated this often meanwhile
    // Reports other than triggers and connection changes (log lines, codes, pins,
    // controls) that may wait for the main thread at once; the excess is counted.
    std::size_t MaxQueuedPosts = 1000;
    // On an open port the board is asked PING this often; one that has answered before
    // and then sends nothing at all for ArduinoSilentMs counts as lost.
    uint32_t ArduinoKeepAliveMs = 10000;
    uint32_t ArduinoSilentMs = 30000;
};

// Events. Sender is the engine.
using TConsoleTriggerEvent = std::function<void(TConsoleEngine* Sender, TConsoleAction AAction,
                                                int32_t ADeck, const std::string& ASource)>;
// AProtocol: the line is the console's own traffic (an LWRP state line), chatty, and
// shown only while logging is on.
using TConsoleLogEvent = std::function<void(TConsoleEngine* Sender, const std::string& AText,
                                            TLogCategory ACategory, bool AProtocol)>;
using TConsoleDhdCodeEvent = std::function<void(TConsoleEngine* Sender, const std::string& ACode)>;
using TConsoleAxiaPinEvent = std::function<void(TConsoleEngine* Sender, const std::string& AKind,
                                                int32_t AChannel, int32_t APin)>;
using TConsoleAirenceControlEvent = std::function<void(TConsoleEngine* Sender, int32_t AControl,
                                                       bool AActive, const std::string& AName)>;
using TConsoleNotifyEvent = std::function<void(TConsoleEngine* Sender)>;
using TConsoleHealthEvent =
    std::function<void(TConsoleEngine* Sender, const TConsoleLinkStatus& AStatus)>;

// Liveness flag of the engine, shared by every call it posted. GetAlive and Kill
// run on the main thread.
class IConsoleToken {
public:
    virtual ~IConsoleToken() = default;
    virtual bool GetAlive() const = 0;
    virtual void Kill() = 0;
};

class TConsoleToken final : public IConsoleToken {
public:
    bool GetAlive() const override { return FAlive.load(); }
    void Kill() override { FAlive.store(false); }

private:
    std::atomic<bool> FAlive{true};
};

// The texts the links share, printf formats in the program's language.
const char* ConnectedTcpText();    // type, host, port
const char* NoTcpConnectionText(); // type, host, port, error
const char* ConnectionLostText();  // type
const char* NoConnectionText();    // type, error
const char* ErrorOnText();         // type, error
const char* TestSourceText();      // the source of a trigger by a test button

// The reason of a lost or failed console connection in the program's language, from
// the TCP client's error text ("closed by the console", "connection refused"...).
std::string ConsoleLossReason(const std::string& AError);
// "no answer to VER within 5 s", "no answer to PING for 30 s", and the remark on a board
// that is open but has never answered: "connected, no answer to PING".
std::string NoAnswerText(const char* AQuestion, uint32_t AWithinMs);
std::string NoAnswerForText(const char* AQuestion, uint32_t AForMs);
std::string NoPingAnswerText();

// What an admitted trigger turns into, done on the thread the trigger came from (the
// worker, or the main thread for Simulate). AStopAction is the player's stop action
// from the engine's copy of the settings (-1 for next live). The result is the call
// that reports the outcome on the main thread; it may be empty.
// Why a trigger that matched was not acted on.
enum class TTriggerSkip : int32_t {
    Repeat,   // the repeat suppression held it back
    Filtered, // the message lies in the socket filter
};

class ITriggerRoute {
public:
    virtual ~ITriggerRoute() = default;
    virtual std::function<void()> Route(TConsoleAction AAction, int32_t ADeck,
                                        const std::string& ASource, int32_t AStopAction) = 0;
    // A trigger that matched and was not acted on: nothing is sent, the call (maybe
    // empty) tells the main thread, so the event leaves a trace.
    virtual std::function<void()> Skipped(TConsoleAction, int32_t, const std::string&,
                                          TTriggerSkip) {
        return {};
    }
};

// Raised inside a connection loop when the connection fails; the loop catches it.
class TConsoleLinkError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Everything public is for the main thread.
class TConsoleEngine {
public:
    explicit TConsoleEngine(TMainQueue& AQueue, TTickFunc ATick = TickCount64,
                            TConsoleTimings ATimings = {});
    ~TConsoleEngine();
    TConsoleEngine(const TConsoleEngine&) = delete;
    TConsoleEngine& operator=(const TConsoleEngine&) = delete;

    // (Re)starts the worker from the process-wide settings; without them the
    // engine stays idle.
    void Start();
    void Start(const TAppSettings& ASettings);
    // Ends the worker and forgets the connection (OnConnectedChange when it was up).
    void Stop();

    bool Running() const { return FThread != nullptr; }
    // The link's state as the worker last reported it (Up, Silent or Lost); Opening
    // before its first report and while no worker runs.
    const TConsoleLinkStatus& LinkStatus() const { return FStatus; }
    bool Connected() const { return FStatus.Up(); }
    // When the console last sent anything, bytes or a line (Unix ms), kept across a loss;
    // 0 when it has sent nothing since the last Start. Any thread: it changes with every
    // read, so it is read when wanted rather than posted.
    int64_t LastHeardMs() const { return FLastHeardMs.load(std::memory_order_relaxed); }
    int32_t ConsoleType() const { return FConfig.ConsoleType; }
    const TConsoleConfig& Config() const { return FConfig; }
    const TConsoleTimings& Timings() const { return FTimings; }

    // A trigger by hand (the test buttons), at once, sharing the suppression.
    void Simulate(TConsoleAction AAction, int32_t ADeck);

    // Where admitted triggers go instead of OnTrigger; takes effect at the next Start
    // (Simulate uses it at once). Null: OnTrigger on the main thread, as before.
    void SetRoute(std::shared_ptr<ITriggerRoute> ARoute) { FRoute = std::move(ARoute); }

    TConsoleTriggerEvent OnTrigger;
    TConsoleLogEvent OnLog;
    TConsoleDhdCodeEvent OnDhdCode;
    TConsoleAxiaPinEvent OnAxiaPin;
    TConsoleAirenceControlEvent OnAirenceControl;
    TConsoleNotifyEvent OnConnectedChange;
    // Every report of the link's state (Up, Silent, Lost), for link health.
    TConsoleHealthEvent OnHealth;

private:
    friend class TConsoleThread;

    void DoTrigger(TConsoleAction AAction, int32_t ADeck, const std::string& ASource);
    // The repeat suppression: true when this action of this player may pass now (and
    // it is noted). Only a repeat is dropped: the same action as the player's last one
    // let through, within SuppressMs of it. Any thread.
    bool Admit(TConsoleAction AAction, int32_t ADeck);
    int32_t StopActionOf(TConsoleAction AAction, int32_t ADeck) const;

    // Worker thread only: each posts one call to the main queue without waiting,
    // or adds it to the worker's open batch (TPostBatch).
    void QueueTrigger(TConsoleAction AAction, int32_t ADeck, const std::string& ASource);
    // A trigger the socket filter kept back, and the report of any skipped one.
    void QueueFiltered(TConsoleAction AAction, int32_t ADeck, const std::string& ASource);
    void QueueSkipped(TConsoleAction AAction, int32_t ADeck, const std::string& ASource,
                      TTriggerSkip AWhy);
    void QueueLog(const std::string& AText, TLogCategory ACategory, bool AProtocol);
    // The worker's link entered Up, Silent or Lost; LinkStatus() and Connected() follow.
    void QueueState(TConsoleLinkState AState, const std::string& AText);
    void QueueDhdCode(const std::string& ACode);
    void QueueAxiaPin(const std::string& AKind, int32_t AChannel, int32_t APin);
    void QueueAirenceControl(int32_t AControl, bool AActive, const std::string& AName);
    // The console sent something just now.
    void NoteHeard();
    void Post(std::function<void()> ACall);
    // As Post, for a report the main thread may miss when it is far behind: past
    // MaxQueuedPosts waiting it is dropped and counted, and the count is logged once
    // the main thread has caught up.
    void PostBounded(std::function<void()> ACall);
    struct TPostCount {
        std::atomic<std::size_t> Queued{0};
        std::atomic<uint64_t> Dropped{0};
    };

    TMainQueue& FQueue;
    const TTickFunc FTick;
    const TConsoleTimings FTimings;
    std::unique_ptr<TConsoleThread> FThread;
    TConsoleConfig FConfig;
    TConsoleLinkStatus FStatus; // main thread
    std::atomic<int64_t> FLastHeardMs{0};
    // Changes only in Stop, after the worker has ended, so the worker reads it without a lock.
    uint32_t FGeneration = 0;
    const std::shared_ptr<IConsoleToken> FToken;
    const std::shared_ptr<TPostCount> FPosts = std::make_shared<TPostCount>();
    struct TLastTrigger {
        TConsoleAction Action;
        uint64_t At;
    };
    std::mutex FTriggerLock; // FLastTrigger: the worker and Simulate both admit
    // The last action let through per player (0: next live).
    std::unordered_map<int32_t, TLastTrigger> FLastTrigger;
    std::shared_ptr<ITriggerRoute> FRoute;
    // The route of the running worker: set in Start before it begins, cleared in Stop
    // after it ended, so the worker reads it without a lock.
    std::shared_ptr<ITriggerRoute> FWorkerRoute;
};

// What the worker reports about one piece of console input (a log line, a pin or
// code, then the triggers) reaches the main queue as one call while a batch is
// open on the worker thread: the main thread then wakes once and handles the
// trigger in the same turn, instead of waking for the log line and going back
// to sleep before the trigger is there. The order of the calls is kept.
class TPostBatch {
public:
    explicit TPostBatch(TMainQueue& AQueue);
    ~TPostBatch(); // posts what was gathered
    TPostBatch(const TPostBatch&) = delete;
    TPostBatch& operator=(const TPostBatch&) = delete;

    // The batch open on this thread, or null.
    static TPostBatch* Current();
    void Add(std::function<void()> ACall) { FCalls.push_back(std::move(ACall)); }

private:
    TMainQueue& FQueue;
    TPostBatch* FOuter;
    std::vector<std::function<void()>> FCalls;
};

// The worker. Created by the engine with the link of its console type, started at
// once, ended by Abort and a join. The link runs on the worker thread and reports
// through the members below; tests drive a link of their own on a worker that is
// never started.
class TConsoleThread {
public:
    TConsoleThread(TConsoleEngine& AEngine, const TConsoleConfig& AConfig);
    ~TConsoleThread(); // aborts and joins if still running
    TConsoleThread(const TConsoleThread&) = delete;
    TConsoleThread& operator=(const TConsoleThread&) = delete;

    void Start();
    // Main thread: sets the stop flag and breaks a blocking wait of the link at once.
    void Abort();
    void Terminate();
    bool Terminated() const { return FTerminated.load(); }
    void WaitFor(); // until the thread has ended

    const TConsoleConfig& Config() const { return FConfig; }
    const TConsoleTimings& Timings() const { return FEngine.Timings(); }
    std::string TypeName() const { return TAppSettings::ConsoleTypeName(FConfig.ConsoleType); }
    // Null when the type has no link.
    IConsoleLink* Link() const { return FLink.get(); }

    // The thread body: runs the link until the stop flag is set.
    void Execute();
    // Waits AMilliseconds or until the stop flag is set, whichever comes first.
    void SleepChecked(uint32_t AMilliseconds);

    // The link's reports, each posted for the main thread (or added to the open
    // TPostBatch, made on MainQueue()). Log: a line of the link itself, in its category;
    // Traffic: a line of what the console sent or was sent.
    void Log(const std::string& AText) { FEngine.QueueLog(AText, FLogCategory, false); }
    void Traffic(const std::string& AText, TLogCategory ACategory) {
        FEngine.QueueLog(AText, ACategory, true);
    }
    // Worker thread: the link's state, which only the link changes, through Enter. A
    // change (of the state or its text) into Up, Silent or Lost is reported; the same
    // state again is not.
    TConsoleLinkState State() const { return FState; }
    void Enter(TConsoleLinkState AState, const std::string& AText = std::string());
    // The console sent bytes or a line: the time it was last heard from.
    void Heard() { FEngine.NoteHeard(); }
    void Trigger(TConsoleAction AAction, int32_t ADeck, const std::string& ASource) {
        FEngine.QueueTrigger(AAction, ADeck, ASource);
    }
    // A message that matched a trigger and lies in the socket filter: not acted on.
    void Filtered(TConsoleAction AAction, int32_t ADeck, const std::string& ASource) {
        FEngine.QueueFiltered(AAction, ADeck, ASource);
    }
    void DhdCode(const std::string& ACode) { FEngine.QueueDhdCode(ACode); }
    void AxiaPin(const std::string& AKind, int32_t AChannel, int32_t APin) {
        FEngine.QueueAxiaPin(AKind, AChannel, APin);
    }
    void AirenceControl(int32_t AControl, bool AActive, const std::string& AName) {
        FEngine.QueueAirenceControl(AControl, AActive, AName);
    }
    TMainQueue& MainQueue() { return FEngine.FQueue; }

private:
    TConsoleEngine& FEngine;
    const TConsoleConfig FConfig;
    const TLogCategory FLogCategory;
    const std::unique_ptr<IConsoleLink> FLink; // made from FConfig, after it
    TConsoleLinkState FState = TConsoleLinkState::Opening;
    std::string FStateText;

    std::atomic<bool> FTerminated{false};
    std::mutex FStopLock;
    std::condition_variable FStopSignal;
    std::thread FThread;
};

} // namespace kivo
