/*
 * Runs the console's link on a worker thread and brings what it reports to the main thread as
 * calls on the main queue; the translated link texts live here too. Start copies the settings and
 * creates the worker, whose Execute runs the link until Stop sets the stop flag, breaks the link's
 * wait and joins. The Queue methods run on the worker and end in Post, which adds to the batch
 * open on that thread or goes straight to the queue. Posted calls check the shared token before
 * they touch the engine, because they can outlive it. FConfig, FWorkerRoute and FGeneration need
 * no lock only because they change while no worker runs.
 */
#include "uConsole.h"

#include <fmt/printf.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "uLanguage.h"

namespace kivo {

// ---------------------------------------------------------------- texts

const char* ConnectedTcpText() {
    // The order of the languages is Dutch, French, English, German. The four formats take the same
    // arguments, so a placeholder added or moved in one has to be matched in the others.
    return LangText("Verbonden met %s (%s:%d)", "Connecté à %s (%s:%d)", "Connected to %s (%s:%d)",
                    "Verbunden mit %s (%s:%d)");
}

const char* NoTcpConnectionText() {
    return LangText("Geen verbinding met %s (%s:%d): %s", "Pas de connexion avec %s (%s:%d) : %s",
                    "No connection with %s (%s:%d): %s", "Keine Verbindung mit %s (%s:%d): %s");
}

const char* ConnectionLostText() {
    return LangText("Verbinding met %s verbroken", "Connexion avec %s interrompue",
                    "Connection with %s lost", "Verbindung mit %s unterbrochen");
}

const char* NoConnectionText() {
    return LangText("Geen verbinding met %s: %s", "Pas de connexion avec %s : %s",
                    "No connection with %s: %s", "Keine Verbindung mit %s: %s");
}

const char* ErrorOnText() {
    return LangText("Fout op %s: %s", "Erreur sur %s : %s", "Error on %s: %s", "Fehler bei %s: %s");
}

const char* TestSourceText() {
    return LangText("test", "test", "test", "Test");
}

namespace {

const char* NotShownText() {
    return LangText("%d meldingen van de mengtafel niet getoond",
                    "%d messages de la console non affichés", "%d console messages not shown",
                    "%d Meldungen des Mischpults nicht angezeigt");
}

const char* NoAnswerWithinText() {
    return LangText("geen antwoord op %s binnen %s s", "pas de réponse à %s en %s s",
                    "no answer to %s within %s s", "keine Antwort auf %s in %s s");
}

// The arguments are the seconds, then the question. Dutch and German use them in that order,
// French and English swap them with positional placeholders: "30" and "PING" give "no answer to
// PING for 30 s".
const char* NoAnswerForFormat() {
    return LangText("%s s lang geen antwoord op %s", "pas de réponse à %2$s depuis %1$s s",
                    "no answer to %2$s for %1$s s", "%s s lang keine Antwort auf %s");
}

// Whole seconds lose their decimals: 5000 gives "5", while 3500 gives "3.5".
std::string Seconds(uint32_t AMs) {
    return AMs % 1000 == 0 ? std::to_string(AMs / 1000) : fmt::sprintf("%.1f", AMs / 1000.0);
}

} // namespace

// Recognises errors by comparing text, so the literals here must stay equal to the TCP client's
// wording, and the system errors to what strerror returns. Text that matches nothing is passed on
// untranslated, made one line.
std::string ConsoleLossReason(const std::string& AError) {
    if (AError == "Connection closed by the peer")
        return LangText("gesloten door de mengtafel", "fermée par la console",
                        "closed by the console", "vom Mischpult geschlossen");
    if (AError == std::strerror(ECONNREFUSED))
        return LangText("verbinding geweigerd", "connexion refusée", "connection refused",
                        "Verbindung abgelehnt");
    if (AError == std::strerror(ETIMEDOUT))
        return LangText("geen antwoord binnen de tijd", "pas de réponse à temps",
                        "no answer in time", "keine Antwort in der Zeit");
    if (AError == std::strerror(EHOSTUNREACH) || AError == std::strerror(ENETUNREACH))
        return LangText("host onbereikbaar", "hôte injoignable", "host unreachable",
                        "Host nicht erreichbar");
    // The TCP client's "Name lookup of HOST timed out".
    static constexpr std::string_view LookupHead = "Name lookup of ";
    static constexpr std::string_view LookupTail = " timed out";
    const std::string_view error = AError;
    // The length must exceed head and tail together, so at least one character of name remains and
    // the subtraction below cannot wrap. "Name lookup of mixer timed out" has 30 characters;
    // without the 15 in front and the 10 behind, "mixer" is left.
    if (error.size() > LookupHead.size() + LookupTail.size() &&
        error.substr(0, LookupHead.size()) == LookupHead &&
        error.substr(error.size() - LookupTail.size()) == LookupTail)
        return fmt::sprintf(
            LangText("opzoeken van de naam %s duurde te lang",
                     "la recherche du nom %s a pris trop de temps",
                     "name lookup of %s took too long", "Namensauflösung von %s dauerte zu lange"),
            OneLineText(std::string(error.substr(
                LookupHead.size(), error.size() - LookupHead.size() - LookupTail.size()))));
    return OneLineText(AError);
}

std::string NoAnswerText(const char* AQuestion, uint32_t AWithinMs) {
    return fmt::sprintf(NoAnswerWithinText(), AQuestion, Seconds(AWithinMs));
}

std::string NoAnswerForText(const char* AQuestion, uint32_t AForMs) {
    return fmt::sprintf(NoAnswerForFormat(), Seconds(AForMs), AQuestion);
}

std::string NoPingAnswerText() {
    return LangText("verbonden, geen antwoord op PING", "connecté, pas de réponse à PING",
                    "connected, no answer to PING", "verbunden, keine Antwort auf PING");
}

// ---------------------------------------------------------------- config

TConsoleConfig TConsoleConfig::FromSettings(const TAppSettings& ASettings) {
    TConsoleConfig config;
    config.ConsoleType = ASettings.ConsoleType;
    const TConsoleLinkInfo link = ConsoleLinkInfo(config.ConsoleType);
    // The link info holds pointers to members of TAppSettings, so host and port come from the
    // settings fields that belong to the chosen console type.
    config.Host = ASettings.*link.HostSetting;
    config.Port = ASettings.*link.PortSetting;
    config.ArduinoPort = ASettings.ArduinoPort;
    config.Decks = ASettings.Decks;
    config.NextLive = ASettings.NextLive;
    return config;
}

// ---------------------------------------------------------------- engine

TConsoleEngine::TConsoleEngine(TMainQueue& AQueue, TTickFunc ATick, TConsoleTimings ATimings)
    : FQueue(AQueue), FTick(ATick ? std::move(ATick) : TTickFunc(TickCount64)), FTimings(ATimings),
      FToken(std::make_shared<TConsoleToken>()) {}

TConsoleEngine::~TConsoleEngine() {
    // Killed first: nothing posted earlier is delivered, and Stop raises no event.
    FToken->Kill();
    // The worker holds a reference to this engine, so it has to be joined before the members are
    // destroyed.
    Stop();
}

void TConsoleEngine::Start() {
    if (AppSettings) {
        Start(*AppSettings);
        return;
    }
    Stop();
    FConfig = TConsoleConfig();
    std::lock_guard<std::mutex> lock(FTriggerLock);
    FLastTrigger.clear();
}

void TConsoleEngine::Start(const TAppSettings& ASettings) {
    // The old worker must be gone before FConfig and FWorkerRoute change, since it reads both
    // without a lock.
    Stop();
    FConfig = TConsoleConfig::FromSettings(ASettings);
    FLastHeardMs.store(0);
    {
        std::lock_guard<std::mutex> lock(FTriggerLock);
        FLastTrigger.clear();
    }
    const int32_t type = FConfig.ConsoleType;
    const TConsoleLinkInfo link = ConsoleLinkInfo(type);
    // The new settings are in place by now, so an engine that stays idle here still answers
    // ConsoleType and Simulate from them.
    if (link.Kind == TConsoleLinkKind::None)
        return;
    if (link.Tcp && (TrimBlanks(FConfig.Host).empty() || FConfig.Port < 1))
        return;
    // The worker gets its own reference to the route: a later SetRoute replaces FRoute only and
    // leaves the running worker's route alone.
    FWorkerRoute = FRoute;
    auto thread = std::make_unique<TConsoleThread>(*this, FConfig);
    try {
        thread->Start();
    } catch (const std::exception& e) {
        // No thread to be had: stay idle and say so rather than fail silently.
        if (OnLog)
            OnLog(this,
                  fmt::sprintf(ErrorOnText(), TAppSettings::ConsoleTypeName(type),
                               OneLineText(e.what())),
                  link.LogCategory, false);
        return;
    }
    // Stored only once the thread runs, so Running stays false after a failed start.
    FThread = std::move(thread);
}

void TConsoleEngine::Stop() {
    if (FThread) {
        FThread->Abort();
        FThread->WaitFor();
        FThread.reset();
    }
    // Only after the join, because the worker calls the route without a lock.
    FWorkerRoute.reset();
    // Makes state changes and unrouted triggers still in the queue stale: a call posted under
    // generation 4 finds 5 when it runs and returns without effect.
    ++FGeneration;
    const bool wasUp = FStatus.Up();
    // Reset before the event, so a handler that asks Connected gets false.
    FStatus = TConsoleLinkStatus();
    if (wasUp && FToken->GetAlive() && OnConnectedChange)
        OnConnectedChange(this);
}

// Runs wholly on the calling thread: the route's report is called directly instead of being
// posted, and a repeat is reported as skipped.
void TConsoleEngine::Simulate(TConsoleAction AAction, int32_t ADeck) {
    if (!FRoute) {
        DoTrigger(AAction, ADeck, TestSourceText());
        return;
    }
    std::function<void()> report =
        Admit(AAction, ADeck)
            ? FRoute->Route(AAction, ADeck, TestSourceText(), StopActionOf(AAction, ADeck))
            : FRoute->Skipped(AAction, ADeck, TestSourceText(), TTriggerSkip::Repeat);
    if (report && FToken->GetAlive())
        report();
}

void TConsoleEngine::DoTrigger(TConsoleAction AAction, int32_t ADeck, const std::string& ASource) {
    if (Admit(AAction, ADeck) && OnTrigger)
        OnTrigger(this, AAction, ADeck, ASource);
}

// Each player has one entry, with next live under 0. With SuppressMs at 400, a start admitted at
// 1000 holds back one at 1300 but not one at 1400. A repeat held back leaves the entry as it was,
// so the time runs from the last admitted action, and a stop in between replaces the entry and
// lets the next start through.
bool TConsoleEngine::Admit(TConsoleAction AAction, int32_t ADeck) {
    // A fader that opens, closes and opens again quickly is three real actions; only a
    // start that follows a start (a bouncing contact, a code sent twice) is one.
    const int32_t player = AAction == caNextLive ? 0 : ADeck;
    std::lock_guard<std::mutex> lock(FTriggerLock);
    // Read under the lock: otherwise the other thread could store a later time first, and the
    // unsigned subtraction below would wrap and let a repeat pass.
    const uint64_t now = FTick();
    auto it = FLastTrigger.find(player);
    if (it != FLastTrigger.end() && it->second.Action == AAction &&
        now - it->second.At < FTimings.SuppressMs)
        return false;
    FLastTrigger[player] = TLastTrigger{AAction, now};
    return true;
}

// FConfig changes only in Start, while no worker runs.
int32_t TConsoleEngine::StopActionOf(TConsoleAction AAction, int32_t ADeck) const {
    // A deck outside 1 to Count gets -1 as well, which keeps the index below in range.
    if (AAction == caNextLive || ADeck < 1 || ADeck > TDeckTriggers::Count)
        return -1;
    return FConfig.Decks[ADeck].StopAction;
}

namespace {
// One pointer per thread, so a call posted by the main thread does not land in a batch the worker
// has open.
thread_local TPostBatch* tBatch = nullptr;
} // namespace

// Batches on one thread nest like a stack through FOuter, so they must close in the reverse order
// of opening, as local variables do.
TPostBatch::TPostBatch(TMainQueue& AQueue) : FQueue(AQueue), FOuter(tBatch) {
    tBatch = this;
}

TPostBatch::~TPostBatch() {
    tBatch = FOuter;
    if (FCalls.empty())
        return;
    // A destructor must not throw: out of memory here loses these reports, as a
    // post that failed would have, but not the worker.
    try {
        if (FOuter != nullptr) {
            // An inner batch belongs to the outer one; the outer posts it all.
            for (auto& call : FCalls)
                FOuter->Add(std::move(call));
            return;
        }
        if (FCalls.size() == 1) {
            FQueue.Post(std::move(FCalls.front()));
            return;
        }
        FQueue.Post([calls = std::move(FCalls)] {
            // One failing call must not cost the others their turn.
            for (const auto& call : calls) {
                try {
                    call();
                } catch (...) {
                }
            }
        });
    } catch (...) {
    }
}

TPostBatch* TPostBatch::Current() {
    return tBatch;
}

void TConsoleEngine::Post(std::function<void()> ACall) {
    if (TPostBatch* batch = TPostBatch::Current())
        batch->Add(std::move(ACall));
    else
        FQueue.Post(std::move(ACall));
}

void TConsoleEngine::PostBounded(std::function<void()> ACall) {
    // Check and increment are two steps, which is enough because only the worker adds; the main
    // thread can only lower the count in between.
    if (FPosts->Queued.load() >= FTimings.MaxQueuedPosts) {
        FPosts->Dropped.fetch_add(1);
        return;
    }
    FPosts->Queued.fetch_add(1);
    // The counters are held by shared pointer, as the call may run after the engine is gone; this
    // is used only once the token is known to be alive.
    Post([this, token = FToken, posts = FPosts, call = std::move(ACall)] {
        // fetch_sub returns the count before the subtraction, so 1 means nothing else is waiting.
        // With a limit of 1000, 1005 reports during a stall leave 1000 queued and 5 dropped, and
        // the call that empties the count logs the 5. Lowering it before the call frees the place
        // even when the call throws.
        const bool last = posts->Queued.fetch_sub(1) == 1;
        call();
        // Reads and clears in one step, so a drop the worker counts at this moment is kept for the
        // next notice.
        const uint64_t dropped = last ? posts->Dropped.exchange(0) : 0;
        if (dropped > 0 && token->GetAlive() && OnLog)
            OnLog(this, fmt::sprintf(NotShownText(), dropped),
                  ConsoleLinkInfo(FConfig.ConsoleType).LogCategory, false);
    });
}

void TConsoleEngine::QueueTrigger(TConsoleAction AAction, int32_t ADeck,
                                  const std::string& ASource) {
    if (FWorkerRoute) {
        // The line leaves now, from this thread. Its report is posted with the
        // token only: the send has happened, so a Stop that comes before the main
        // thread gets to it must not hide it from the log.
        if (!Admit(AAction, ADeck)) {
            QueueSkipped(AAction, ADeck, ASource, TTriggerSkip::Repeat);
            return;
        }
        std::function<void()> report =
            FWorkerRoute->Route(AAction, ADeck, ASource, StopActionOf(AAction, ADeck));
        // The route may return an empty function, and calling one would throw.
        if (report)
            Post([token = FToken, report = std::move(report)] {
                if (token->GetAlive())
                    report();
            });
        return;
    }
    // Without a route the repeat suppression runs in DoTrigger, when the main thread takes the
    // call. It goes through Post, not PostBounded, so a flood of log lines cannot push a trigger
    // out.
    Post([this, token = FToken, generation = FGeneration, AAction, ADeck, ASource] {
        if (token->GetAlive() && generation == FGeneration)
            DoTrigger(AAction, ADeck, ASource);
    });
}

void TConsoleEngine::QueueFiltered(TConsoleAction AAction, int32_t ADeck,
                                   const std::string& ASource) {
    QueueSkipped(AAction, ADeck, ASource, TTriggerSkip::Filtered);
}

void TConsoleEngine::QueueSkipped(TConsoleAction AAction, int32_t ADeck, const std::string& ASource,
                                  TTriggerSkip AWhy) {
    // Only the route keeps a trail; without one a skipped trigger stays silent.
    if (!FWorkerRoute)
        return;
    std::function<void()> report = FWorkerRoute->Skipped(AAction, ADeck, ASource, AWhy);
    // Bounded like the console's other chatter: a burst of noise that matches a
    // trigger may cost its own reports, never the main thread's time.
    if (report)
        PostBounded([token = FToken, report = std::move(report)] {
            if (token->GetAlive())
                report();
        });
}

void TConsoleEngine::NoteHeard() {
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // Relaxed order is enough, as no other data is published through this value.
    FLastHeardMs.store(now, std::memory_order_relaxed);
}

// The last-heard time is captured with the state, so the handler sees it as it was when the link
// changed, however late the call runs.
void TConsoleEngine::QueueState(TConsoleLinkState AState, const std::string& AText) {
    Post(
        [this, token = FToken, generation = FGeneration,
         status = TConsoleLinkStatus{AState, AText, FLastHeardMs.load(std::memory_order_relaxed)}] {
            if (!token->GetAlive() || generation != FGeneration)
                return;
            const bool wasUp = FStatus.Up();
            FStatus = status;
            if (OnHealth)
                OnHealth(this, status);
            // Compares FStatus rather than the captured status: a handler that called Stop in
            // OnHealth has reset it, and the copy would announce a connection that is already
            // gone.
            if (FStatus.Up() != wasUp && OnConnectedChange)
                OnConnectedChange(this);
        });
}

// Like the code, pin and control reports below, this checks the token but not the generation, so
// lines of an ended worker still appear after a restart.
void TConsoleEngine::QueueLog(const std::string& AText, TLogCategory ACategory, bool AProtocol) {
    PostBounded([this, token = FToken, AText, ACategory, AProtocol] {
        if (token->GetAlive() && OnLog)
            OnLog(this, AText, ACategory, AProtocol);
    });
}

void TConsoleEngine::QueueDhdCode(const std::string& ACode) {
    PostBounded([this, token = FToken, ACode] {
        if (token->GetAlive() && OnDhdCode)
            OnDhdCode(this, ACode);
    });
}

void TConsoleEngine::QueueAxiaPin(const std::string& AKind, int32_t AChannel, int32_t APin) {
    PostBounded([this, token = FToken, AKind, AChannel, APin] {
        if (token->GetAlive() && OnAxiaPin)
            OnAxiaPin(this, AKind, AChannel, APin);
    });
}

void TConsoleEngine::QueueAirenceControl(int32_t AControl, bool AActive, const std::string& AName) {
    PostBounded([this, token = FToken, AControl, AActive, AName] {
        if (token->GetAlive() && OnAirenceControl)
            OnAirenceControl(this, AControl, AActive, AName);
    });
}

// ---------------------------------------------------------------- worker

TConsoleThread::TConsoleThread(TConsoleEngine& AEngine, const TConsoleConfig& AConfig)
    : FEngine(AEngine), FConfig(AConfig),
      FLogCategory(ConsoleLinkInfo(AConfig.ConsoleType).LogCategory),
      FLink(MakeConsoleLink(*this)) {}

// The comparison is with the last state entered, reported or not. Lost, Waiting, Lost with the
// same text therefore reports the loss twice, while Lost twice in a row reports it once.
void TConsoleThread::Enter(TConsoleLinkState AState, const std::string& AText) {
    if (AState == FState && AText == FStateText)
        return;
    FState = AState;
    FStateText = AText;
    // Opening and Waiting change nothing that is shown: the main thread keeps what it had
    // (connecting, or lost since the loss) and is not woken for them.
    if (AState != TConsoleLinkState::Opening && AState != TConsoleLinkState::Waiting)
        FEngine.QueueState(AState, AText);
}

// Destroying a std::thread that is still joinable ends the program; after WaitFor there is nothing
// left to join.
TConsoleThread::~TConsoleThread() {
    if (FThread.joinable()) {
        Abort();
        FThread.join();
    }
}

void TConsoleThread::Start() {
    FThread = std::thread([this] { Execute(); });
}

void TConsoleThread::Terminate() {
    {
        // The flag is set under the lock, so it cannot change between SleepChecked's test and its
        // wait, where the signal would be missed.
        std::lock_guard<std::mutex> lock(FStopLock);
        FTerminated.store(true);
    }
    FStopSignal.notify_all();
}

// The flag goes first, so a link woken by its Abort already finds Terminated true and does not
// carry on.
void TConsoleThread::Abort() {
    Terminate();
    if (FLink)
        FLink->Abort();
}

void TConsoleThread::WaitFor() {
    if (FThread.joinable())
        FThread.join();
}

void TConsoleThread::SleepChecked(uint32_t AMilliseconds) {
    std::unique_lock<std::mutex> lock(FStopLock);
    // The predicate returns at once when the stop flag was set before the wait, and sends a
    // spurious wake-up back to sleep.
    FStopSignal.wait_for(lock, std::chrono::milliseconds(AMilliseconds),
                         [this] { return FTerminated.load(); });
}

void TConsoleThread::Execute() {
    if (!FLink)
        return;
    // Only a stop ends the worker: a link that gives up or throws is run again.
    while (!Terminated()) {
        // An exception that left the thread function would end the whole program.
        try {
            FLink->Run();
        } catch (...) {
        }
        // The wait keeps a link that fails at once from spinning; it is skipped on a stop, so the
        // join is not held up.
        if (!Terminated())
            SleepChecked(FEngine.FTimings.ReconnectWaitMs);
    }
}

} // namespace kivo
