// The main window's side of the status page: what the cards show goes to the
// glue, which publishes it for the page's server.
#include "uMainPrivate.h"

#include "uLanguage.h"
#include "uLogger.h"
#include "uMainQueue.h"

#include <fmt/printf.h>

namespace kivo {

TStatusGlue& TfrmMain::StatusGlue() {
    if (!FRouting->Status) {
        FRouting->Status = std::make_unique<TStatusGlue>(*this);
        FRouting->Status->SetTrail(&FRouting->Trail);
        if (!OnStatusSettingsChanged)
            OnStatusSettingsChanged = [this] { RestartStatusServer(); };
        // The hub's refused connections and the log writer's lost lines.
        FRouting->Status->SetCounterSources(
            [this] { return FRouting->Hub ? FRouting->Hub->ConnectionsRefused() : uint64_t(0); },
            [] { return LogLinesDropped(); });
        // When the console last sent anything, read once a second.
        FRouting->Status->SetLastHeardSource(
            [this] { return FRouting->Console ? FRouting->Console->LastHeardMs() : int64_t(0); });
    }
    return *FRouting->Status;
}

void WatchLogWriter(TfrmMain& AWindow, TMainQueue& AQueue, std::shared_ptr<bool> AAlive) {
    // Runs on the writer thread: it only posts. The queue outlives the window.
    SetLogFailureHandler([&AWindow, &AQueue, AAlive](const std::string& AReason) {
        AQueue.Post([&AWindow, AAlive, AReason] {
            if (!*AAlive)
                return;
            AWindow.AddLog(
                fmt::sprintf(LangText("FOUT: logbestand kan niet geschreven worden (%s): "
                                      "regels gaan verloren tot dat weer lukt",
                                      "ERREUR : le fichier journal ne peut pas être écrit "
                                      "(%s) : des lignes sont perdues jusqu'à ce que cela "
                                      "fonctionne à nouveau",
                                      "ERROR: the log file cannot be written (%s): lines "
                                      "are lost until it can be again",
                                      "FEHLER: Protokolldatei kann nicht geschrieben "
                                      "werden (%s): Zeilen gehen verloren, bis es wieder "
                                      "gelingt"),
                             AReason),
                true);
        });
    });
}

void StopWatchingLogWriter(const std::shared_ptr<bool>& AAlive) {
    SetLogFailureHandler({});
    *AAlive = false;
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
                             card(lblNextTitle, shpNext, lblNextInfo)});
    // The tray says what the cards say, from the same reading of the links.
    UpdateTray();
}

} // namespace kivo
