// The main window's part of the trigger trail: every routed or skipped console event
// becomes one record, kept in the window's trail, written to the day's log file as
// one line and shown by the page and the trail window. All of it runs on the main
// thread after the line (if any) has gone.
#include "uMainPrivate.h"

#include "uLanguage.h"
#include "uLogger.h"
#include "uTrailFormat.h"
#include "uTrailWindow.h"

#include <QCheckBox>
#include <QTimer>

#include <fmt/printf.h>

namespace kivo {

namespace {
// The trail window is redrawn at most this often while records come in a burst.
constexpr int TrailRefreshMs = 200;
} // namespace

const TTrail& TfrmMain::Trail() const {
    return FRouting->Trail;
}

void TfrmMain::RecordTrail(const TRouteResult& AResult) {
    // A test press for a player that does not exist did nothing at all.
    if (AResult.Kind == TRouteResult::TKind::Test && AResult.Line.empty())
        return;
    TTrailRecord record = AResult.Trail;
    record.Id = FRouting->Trail.Add(record);
    // The log file's trail line: "TRIGGER: " and the record as one JSON object, while
    // logging is on, like every other line of the file. It says what was known when the
    // line went; the acknowledgement follows on the page, in the window and the API.
    if (chkUseLog != nullptr && chkUseLog->isChecked())
        WriteLogEntry("TRIGGER", TrailRecordJson(record));
    // A peer's system may have answered before this report got here.
    auto& early = FRouting->EarlyDeliveries;
    for (auto it = early.begin(); it != early.end();) {
        if (record.SendId != 0 && it->Send == record.SendId) {
            const THubDelivery delivery = *it;
            it = early.erase(it);
            NoteDelivery(delivery);
        } else {
            ++it;
        }
    }
    TrailChanged();
}

void TfrmMain::NoteDelivery(const THubDelivery& ADelivery) {
    const TTrailAck ack = !ADelivery.Measured ? TTrailAck::NotMeasured
                          : ADelivery.Acked   ? TTrailAck::Acknowledged
                                              : TTrailAck::Unacknowledged;
    if (FRouting->Trail.NotePeerAck(ADelivery.Send, ADelivery.Name, ADelivery.Address, ack,
                                    ADelivery.AckMs) != 0) {
        TrailChanged();
        return;
    }
    // Its send's report is still on its way (or its record went long ago): kept for a
    // few sends, never more.
    constexpr std::size_t Keep = 64;
    if (ADelivery.Send != 0) {
        FRouting->EarlyDeliveries.push_back(ADelivery);
        if (FRouting->EarlyDeliveries.size() > Keep)
            FRouting->EarlyDeliveries.pop_front();
    }
}

void TfrmMain::TrailChanged() {
    StatusGlue().TrailChanged(FRouting->Trail.Version());
    if (FRouting->TrailWindow && !FRouting->TrailRefreshDue) {
        FRouting->TrailRefreshDue = true;
        QTimer::singleShot(TrailRefreshMs, this, [this] {
            FRouting->TrailRefreshDue = false;
            if (FRouting->TrailWindow)
                FRouting->TrailWindow->Refresh();
        });
    }
}

void TfrmMain::ShowSkipped(const TRouteResult& AResult) {
    std::string words;
    if (AResult.Action == caDeckStart)
        words =
            fmt::sprintf(LangText("Faderstart speler %d (%s)", "Démarrage fader lecteur %d (%s)",
                                  "Fader start player %d (%s)", "Faderstart Player %d (%s)"),
                         AResult.Deck, AResult.Source);
    else if (AResult.Action == caDeckStop)
        words =
            fmt::sprintf(LangText("Fader dicht: speler %d (%s)", "Fader fermé : lecteur %d (%s)",
                                  "Fader closed: player %d (%s)", "Fader zu: Player %d (%s)"),
                         AResult.Deck, AResult.Source);
    else
        words = fmt::sprintf(LangText("STRAKS LIVE-knop (%s)", "Bouton BIENTÔT EN DIRECT (%s)",
                                      "LIVE NEXT button (%s)", "GLEICH LIVE-Taste (%s)"),
                             AResult.Source);
    // Console chatter as far as the event log goes: a flood of noise that holds a
    // trigger's code is counted there, and never uses up the fader lines' budget.
    AddBudgetLog(1, words + ": " + TrailDecisionText(AResult.Trail.Decision), false);
}

void TfrmMain::mnuTrailClick() {
    if (!FRouting->TrailWindow) {
        FRouting->TrailWindow = new TfrmTrail(FRouting->Trail, this);
        FRouting->TrailWindow->setAttribute(Qt::WA_DeleteOnClose);
    } else {
        FRouting->TrailWindow->Refresh();
    }
    FRouting->TrailWindow->show();
    FRouting->TrailWindow->raise();
    FRouting->TrailWindow->activateWindow();
}

} // namespace kivo
