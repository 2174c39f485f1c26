/*
 * Turns a console action or a test press into one protocol line, hands that line to the hub for a
 * role, and gathers what came of it in a TRouteResult with a ready trail record. Send does the
 * work for console actions. Route runs Send at once on the calling thread and puts off only the
 * report, which goes to OnRouted when the returned call is run. SendTest builds its own DECK line
 * and shares the trail filling with Send.
 */
#include "uRouter.h"

#include "uAppSettings.h"
#include "uKivoProtocol.h"
#include "uLanguage.h"

#include <chrono>

namespace kivo {

TRouter::TRouter(TKivoHub& AHub) : FHub(AHub) {}

// AStopAction counts only for a deck stop and APending only for next live. Stop action 1 gives
// PAUSE, while 0 or 7 gives STOP.
std::string TRouter::CommandFor(TConsoleAction AAction, int32_t AStopAction, bool APending) {
    switch (AAction) {
    case caDeckStart:
        return "PLAY";
    case caDeckStop:
        // Every stop action but pause stops, also one a hand-edited file made up.
        return AStopAction == 1 ? "PAUSE" : "STOP";
    case caNextLive:
        // Whether a takeover is pending lives in KIVO-Server: the press toggles it.
        return APending ? "OFF" : "ON";
    }
    // Reached only by a value outside the enum's cases.
    return "STOP";
}

// A source that starts with no known name leaves AConsole empty and goes whole into AInput.
// ASource must be a different string from both outputs, as they are written while it is still
// being read.
void TRouter::SplitSource(const std::string& ASource, std::string& AConsole, std::string& AInput) {
    AConsole.clear();
    AInput = ASource;
    for (int32_t type = ConsoleTypeNone + 1; type <= ConsoleTypeAirence; ++type) {
        const std::string name = TAppSettings::ConsoleTypeName(type);
        // The longest fitting name wins, whatever the order of the types: with names "AB" and "AB
        // 2", the source "AB 2 x" gives "AB 2" and "x". The name must end at a space or at the end
        // of the source, so "AB" does not claim "ABC x".
        if (!name.empty() && name.size() > AConsole.size() && ASource.rfind(name, 0) == 0 &&
            (ASource.size() == name.size() || ASource[name.size()] == ' ')) {
            AConsole = name;
            AInput = ASource.size() > name.size() ? ASource.substr(name.size() + 1) : std::string();
        }
    }
}

namespace {

int64_t WallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Counts from the steady clock's own epoch, so the number orders events and gives differences but
// is no time of day.
uint64_t SteadyUs(std::chrono::steady_clock::time_point AT) {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(AT.time_since_epoch()).count());
}

// The trail's word is coarser than the command: STOP and PAUSE are both "stop" here, and only the
// line tells them apart.
const char* TrailAction(TConsoleAction AAction) {
    switch (AAction) {
    case caDeckStart:
        return "start";
    case caDeckStop:
        return "stop";
    case caNextLive:
        return "next_live";
    }
    return "start";
}

// What the trail keeps of a send: filled after the line has gone, from what the
// result already holds.
void FillTrail(TRouteResult& R, std::chrono::steady_clock::time_point ABegin, int64_t AWallMs) {
    TTrailRecord& t = R.Trail;
    t.UnixMs = AWallMs;
    t.SteadyUs = SteadyUs(ABegin);
    t.Player = R.Deck;
    t.Decision = R.Sent() ? TTrailDecision::Acted : TTrailDecision::NotSent;
    // When nobody was reached, the record keeps its defaults: an empty Line, WireUs -1 and Ack
    // None.
    if (R.Sent()) {
        t.Line = R.Line;
        t.WireUs = R.SendSeconds * 1e6;
        // TTrail::NotePeerAck passes over records that are not Pending, so this is what lets the
        // peers' answers in.
        t.Ack = TTrailAck::Pending;
    }
}

} // namespace

TRouteResult TRouter::Send(TConsoleAction AAction, int32_t ADeck, const std::string& ASource,
                           int32_t AStopAction) {
    // Taken before the line is built, so SendSeconds covers the building as well as the send.
    const auto begin = std::chrono::steady_clock::now();
    const int64_t wallMs = WallMs();
    TRouteResult result;
    result.Action = AAction;
    result.Deck = ADeck;
    result.Source = ASource;
    if (AAction == caNextLive) {
        result.Kind = TRouteResult::TKind::NextLive;
        result.Role = "SERVER";
        result.Command = CommandFor(AAction, AStopAction, FHub.NextLivePending());
        result.Line = BuildLine("NEXTLIVE", {result.Command});
    } else {
        result.Kind = TRouteResult::TKind::Deck;
        result.Role = "LIVE";
        result.Command = CommandFor(AAction, AStopAction, false);
        result.Line = BuildLine("DECK", {std::to_string(ADeck), result.Command});
    }
    // No look first whether anybody is there: the send itself says whom it reached.
    THubSend send;
    result.Reached = FHub.SendToRole(result.Role, result.Line, &send);
    result.Peers = send.Peers;
    result.SendId = send.Id;
    result.SendSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // Splitting the source waits until the line has gone and the time is taken, so it neither
    // delays nor lengthens the send.
    SplitSource(ASource, result.Trail.Console, result.Trail.Input);
    result.Trail.Action = TrailAction(AAction);
    FillTrail(result, begin, wallMs);
    return result;
}

std::function<void()> TRouter::Route(TConsoleAction AAction, int32_t ADeck,
                                     const std::string& ASource, int32_t AStopAction) {
    // Nothing thrown here may end the worker's connection: out of memory loses this
    // one report, as a failed post would.
    try {
        TRouteResult result = Send(AAction, ADeck, ASource, AStopAction);
        // The router may be gone from the window by the time this runs: it keeps itself.
        return [self = shared_from_this(), result = std::move(result)] {
            // Looked at when the report runs, so a handler set or removed after the send still
            // counts.
            if (self->OnRouted)
                self->OnRouted(self.get(), result);
        };
    } catch (...) {
        // An empty function, which throws when called, so the caller has to test it first. The
        // line may already have gone out by then.
        return {};
    }
}

TRouteResult TRouter::SendTest(int32_t APlayer, const std::string& ACommand) {
    TRouteResult result;
    result.Kind = TRouteResult::TKind::Test;
    result.Deck = APlayer;
    result.Command = ACommand;
    result.Role = "LIVE";
    // Leaves before Line is built, so nothing reaches the hub, and the trail record is not filled
    // either.
    if (APlayer < 1 || APlayer > 3)
        return result;
    const auto begin = std::chrono::steady_clock::now();
    const int64_t wallMs = WallMs();
    result.Line = BuildLine("DECK", {std::to_string(APlayer), ACommand});
    THubSend send;
    result.Reached = FHub.SendToRole(result.Role, result.Line, &send);
    result.Peers = send.Peers;
    result.SendId = send.Id;
    result.SendSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    result.Trail.Test = true;
    result.Trail.Console = LangText("testknop", "bouton de test", "test button", "Testknopf");
    result.Trail.Input = ACommand;
    // Every command but PLAY is kept as "stop", PAUSE and CUE included; Input holds the exact
    // word.
    result.Trail.Action = ACommand == "PLAY" ? "start" : "stop";
    FillTrail(result, begin, wallMs);
    return result;
}

} // namespace kivo
