// The main window's side of the status page: what the cards show goes to the
// glue, which publishes it for the page's server.
#include "uMainPrivate.h"

#include "uLogger.h"

namespace kivo {

TStatusGlue& TfrmMain::StatusGlue() {
    if (!FRouting->Status) {
        FRouting->Status = std::make_unique<TStatusGlue>(*this);
        if (!OnStatusSettingsChanged)
            OnStatusSettingsChanged = [this] { RestartStatusServer(); };
        // The hub's refused connections and the log writer's lost lines.
        FRouting->Status->SetCounterSources(
            [this] { return FRouting->Hub ? FRouting->Hub->ConnectionsRefused() : uint64_t(0); },
            [] { return LogLinesDropped(); });
    }
    return *FRouting->Status;
}

void TfrmMain::RestartStatusServer() {
    StatusGlue().Restart();
}

int32_t TfrmMain::StatusPort() const {
    return FRouting->Status ? FRouting->Status->Port() : 0;
}

void TfrmMain::StatusCardsShown() {
    const auto card = [](TEllipsisLabel* ATitle, TStatusDot* ADot, TEllipsisLabel* AInfo) {
        return TStatusCard{S(ATitle->FullText()), S(AInfo->FullText()),
                           S(ADot->Color().name(QColor::HexRgb))};
    };
    StatusGlue().CardsShown({card(lblServerTitle, shpServer, lblServerInfo),
                             card(lblLiveTitle, shpLive, lblLiveInfo),
                             card(lblConsoleTitle, shpConsole, lblConsoleInfo),
                             card(lblNextTitle, shpNext, lblNextInfo)},
                            ConsoleConnected());
}

} // namespace kivo
