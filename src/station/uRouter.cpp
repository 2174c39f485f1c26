#include "uRouter.h"

#include "uKivoProtocol.h"

#include <chrono>

namespace kivo {

TRouter::TRouter(TKivoHub& AHub) : FHub(AHub) {}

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
    return "STOP";
}

TRouteResult TRouter::Send(TConsoleAction AAction, int32_t ADeck, const std::string& ASource,
                           int32_t AStopAction) {
    const auto begin = std::chrono::steady_clock::now();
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
    result.Reached = FHub.SendToRole(result.Role, result.Line, &result.Peers);
    result.SendSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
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
            if (self->OnRouted)
                self->OnRouted(self.get(), result);
        };
    } catch (...) {
        return {};
    }
}

TRouteResult TRouter::SendTest(int32_t APlayer, const std::string& ACommand) {
    TRouteResult result;
    result.Kind = TRouteResult::TKind::Test;
    result.Deck = APlayer;
    result.Command = ACommand;
    result.Role = "LIVE";
    if (APlayer < 1 || APlayer > 3)
        return result;
    const auto begin = std::chrono::steady_clock::now();
    result.Line = BuildLine("DECK", {std::to_string(APlayer), ACommand});
    result.Reached = FHub.SendToRole(result.Role, result.Line, &result.Peers);
    result.SendSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    return result;
}

} // namespace kivo
