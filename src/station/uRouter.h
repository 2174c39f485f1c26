#pragma once
// The router: what a console action turns into, and the send of it. A fader start
// of player n becomes DECK n PLAY to every KIVO-Live, a fader stop DECK n STOP or
// DECK n PAUSE by the player's stop action, the next-live button NEXTLIVE ON or OFF
// to KIVO-Server by the takeover it last reported as pending. The router sends on
// the thread that calls it (the console worker, so a fader start never waits for the
// main thread) and hands back the call that tells the main thread what the send
// reached; the window logs and paints from that and decides nothing itself.
//
// The test row of the window goes through here too (SendTest), on the main thread.
#include "uConsole.h"
#include "uHub.h"
#include "uTrail.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kivo {

// One console action or test press and what became of it.
struct TRouteResult {
    enum class TKind {
        Deck,     // a fader start or stop: a DECK line to LIVE
        NextLive, // the next-live button: a NEXTLIVE line to SERVER
        Test,     // a button of the test row: a DECK line to LIVE
    };

    TKind Kind = TKind::Deck;
    TConsoleAction Action = caDeckStart; // Deck and NextLive
    int32_t Deck = 0;                    // player 1..3; 0 for next live
    std::string Source;                  // the engine's source text (Deck and NextLive)
    std::string Command;                 // PLAY, STOP, PAUSE, CUE; ON or OFF for next live
    std::string Role;                    // LIVE or SERVER
    std::string Line;                    // the line as sent, without its line end
    std::size_t Reached = 0;             // peers of Role that got it; 0: not sent
    std::size_t Peers = 0;               // peers of Role there were (their writes may fail)
    uint64_t SendId = 0;                 // the hub's number of this send (THubDelivery::Send)
    double SendSeconds = 0;              // from the action to the line handed to the peers
    TTrailRecord Trail;                  // the same for the trigger trail, made after the send

    bool Sent() const { return Reached > 0; }
};

class TRouter;
using TRouteEvent = std::function<void(TRouter* Sender, const TRouteResult& AResult)>;

class TRouter final : public ITriggerRoute, public std::enable_shared_from_this<TRouter> {
public:
    // AHub must outlive every call of Route and SendTest (the window frees the engine,
    // whose worker calls Route, before the hub). Held by a std::shared_ptr: the
    // reports that Route hands out keep the router.
    explicit TRouter(TKivoHub& AHub);

    // The command word for a console action: PLAY, STOP or PAUSE (stop action 1),
    // ON or OFF (next live, by APending). The one table of the fader path.
    static std::string CommandFor(TConsoleAction AAction, int32_t AStopAction, bool APending);
    // The console type's name at the start of an engine's source text ("DHD 52SX code
    // 1001A001") and the rest of it: what the trail shows as console and input.
    static void SplitSource(const std::string& ASource, std::string& AConsole, std::string& AInput);

    // Any thread: sends the action's line and returns the call that raises OnRouted
    // on the main thread (the engine posts it, or runs it at once for Simulate).
    std::function<void()> Route(TConsoleAction AAction, int32_t ADeck, const std::string& ASource,
                                int32_t AStopAction) override;
    // The same, and the result at hand (tests, and the window's own OnTrigger path).
    TRouteResult Send(TConsoleAction AAction, int32_t ADeck, const std::string& ASource,
                      int32_t AStopAction);
    // A test press: DECK APlayer ACommand to LIVE. Players outside 1..3 send nothing
    // and give a result with an empty Line.
    TRouteResult SendTest(int32_t APlayer, const std::string& ACommand);

    // Main thread: one action's outcome.
    TRouteEvent OnRouted;

private:
    TKivoHub& FHub;
};

} // namespace kivo
