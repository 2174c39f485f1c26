// The main window's side of link health: every change of a link in the event log, on
// the cards and on the tray icon, notices from the tray, and the hub's port tried
// again while it cannot listen.
#include "uMainPrivate.h"

#include "uLanguage.h"
#include "uTheme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>

#include <fmt/printf.h>

#include <algorithm>

namespace kivo {

qint64 SteadyMs() {
    static QElapsedTimer clock = [] {
        QElapsedTimer c;
        c.start();
        return c;
    }();
    return clock.elapsed();
}

namespace {

// The icon with a dot in its lower right corner: red while a link is lost, amber while
// one is still connecting; the icon itself when every link is fine.
QIcon MarkedIcon(const QIcon& ABase, TLinkState AWorst) {
    if (ABase.isNull() || (AWorst != TLinkState::Lost && AWorst != TLinkState::Connecting))
        return ABase;
    const QColor mark = AWorst == TLinkState::Lost ? QColor(220, 0, 0) : QColor(255, 176, 0);
    QIcon marked;
    for (const int size : {16, 22, 24, 32, 48, 64, 128}) {
        QPixmap pixmap = ABase.pixmap(size, size);
        if (pixmap.isNull())
            continue;
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        const int d = std::max(6, pixmap.width() / 2);
        painter.setPen(QPen(Qt::white, std::max(1, pixmap.width() / 16)));
        painter.setBrush(mark);
        painter.drawEllipse(QRect(pixmap.width() - d, pixmap.height() - d, d - 1, d - 1));
        painter.end();
        marked.addPixmap(pixmap);
    }
    return marked;
}

// The style's own error colour, made to read on the card (the window colour).
QColor ErrorColour(const QPalette& APalette) {
    return LostTextColor(APalette, APalette.color(QPalette::Window));
}

} // namespace

TLinkHealth& TfrmMain::LinkHealth() const {
    return FRouting->Health;
}

void TfrmMain::WireHealth() {
    TLinkHealth& health = FRouting->Health;
    health.OnChange = [this](TLinkHealth*, TLinkId ALink, const std::string& AText) {
        LinkChanged(ALink, AText);
    };
    health.Configure(lkHub, true);
    health.Configure(lkServer, true);
    health.Configure(lkLive, true);
    if (FRouting->Console)
        FRouting->Console->OnHealth = [this](TConsoleEngine*, const TConsoleLinkStatus& AStatus) {
            FRouting->Health.Follow(lkConsole, AStatus);
        };
    if (FRouting->Hub)
        FRouting->Hub->OnPeerLeft = [this](TKivoHub*, const std::string& ARole,
                                           const std::string& AText, bool ARoleOnline) {
            const TLinkId link = ARole == "SERVER" ? lkServer : lkLive;
            if (ARole != "SERVER" && ARole != "LIVE")
                return;
            // As the hub saw it at that departure: asked now, a second peer that left
            // meanwhile would make this one look like the last.
            FRouting->Health.PeerLeft(link, ARoleOnline, AText);
        };
    if (FHealthTimer == nullptr) {
        FHealthTimer = new QTimer(this);
        FHealthTimer->setObjectName(QStringLiteral("FHealthTimer"));
        FHealthTimer->setInterval(1000);
        connect(FHealthTimer, &QTimer::timeout, this, [this] { HealthTick(); });
        FHealthTimer->start();
    }
}

void TfrmMain::LinkChanged(TLinkId ALink, const std::string& AText) {
    // The hub and the page say in their own lines that they listen or cannot, and the
    // hub names every peer that comes and goes; the console's own lines carry no reason.
    if (ALink == lkConsole && !AText.empty())
        AddLog(AText, true);
    // The tray icon's mark at once; the cards, the tooltip again and the page follow
    // together at the next drawing, within a redraw's interval.
    UpdateTray();
    ScheduleRefresh();
}

void TfrmMain::HubStarted(bool AOk, const std::string& AError, bool ARetry) {
    if (AOk) {
        FHubRetry = false;
        FRouting->Health.Up(lkHub);
        return;
    }
    // AError is the reason as the caller worded it (the port named where it is ours).
    FRouting->Health.Down(lkHub, AError);
    // A list of addresses that cannot be read does not get better by waiting.
    FHubRetry = ARetry;
    FHubRetryAt = SteadyMs() + HubRetryMs;
}

void TfrmMain::RetryHub() {
    FHubRetryAt = SteadyMs() + HubRetryMs;
    if (!FRouting->Hub)
        return;
    const int32_t port = AppSettings ? AppSettings->ListenPort : 5300;
    std::string error;
    // Quiet while it fails: the first failure was logged.
    if (!FRouting->Hub->Start(port, error))
        return;
    FHubError.clear();
    AddLog(fmt::sprintf(LangText("KIVO-IO luistert op poort %d", "KIVO-IO écoute sur le port %d",
                                 "KIVO-IO is listening on port %d", "KIVO-IO lauscht auf Port %d"),
                        port),
           true);
    HubStarted(true, std::string(), false);
    ScheduleRefresh();
}

void TfrmMain::HealthTick() {
    const qint64 now = SteadyMs();
    if (FHubRetry && now >= FHubRetryAt)
        RetryHub();
    StatusGlue().RetryTick(static_cast<uint64_t>(now));
    for (const TLinkNotice& notice : FRouting->Health.DueNotices(static_cast<uint64_t>(now))) {
        // Said already when the window went to the tray.
        if (!notice.Back && TrayToldOfLoss(notice.Link))
            continue;
        ShowTrayNotice(notice.Title, notice.Text, !notice.Back);
    }
}

void TfrmMain::SyncPeerLinks(const THubSummary& ASummary) {
    TLinkHealth& health = FRouting->Health;
    const std::pair<TLinkId, std::size_t> roles[] = {{lkServer, ASummary.ServerCount},
                                                     {lkLive, ASummary.LiveCount}};
    for (const auto& [link, count] : roles)
        // Emptied before a departure told how: what is known till then, and the
        // departure's own words follow (never an earlier peer's).
        health.PeerCount(
            link, count,
            fmt::sprintf(LangText("geen %s meer verbonden", "plus aucun %s connecté",
                                  "no %s connected any more", "kein %s mehr verbunden"),
                         LinkTitle(link)));
}

void TfrmMain::UpdateTray() {
    if (FTray == nullptr)
        return;
    const TLinkState worst = TrayState();
    if (worst != FTrayMark || FTray->icon().isNull()) {
        FTrayMark = worst;
        if (!FTrayBaseIcon.isNull())
            FTray->setIcon(MarkedIcon(FTrayBaseIcon, worst));
    }
    const std::string summary = FRouting->Health.Summary();
    FTray->setToolTip(Q(summary.empty() ? std::string("KIVO-IO") : "KIVO-IO\n" + summary));
}

void TfrmMain::SetCardTip(TEllipsisLabel* AInfo, TLinkId ALink) {
    AInfo->SetToolTipNote(Q(FRouting->Health.TipText(ALink)));
}

bool TfrmMain::ShowLostCard(TLinkId ALink, TStatusDot* AShape, TEllipsisLabel* AInfo,
                            const std::string& AHead) {
    SetCardTip(AInfo, ALink);
    const TLinkInfo& info = FRouting->Health.Info(ALink);
    if (info.State != TLinkState::Lost) {
        // Back to the style's own text colour.
        AInfo->setPalette(QPalette());
        return false;
    }
    QPalette palette = AInfo->palette();
    palette.setColor(QPalette::WindowText, ErrorColour(QApplication::palette()));
    AInfo->setPalette(palette);
    // The state stays whole; a long head is cut first.
    SetCard(AShape, AInfo, QColor(255, 0, 0), AHead, " - " + FRouting->Health.LostSinceText(ALink));
    return true;
}

} // namespace kivo
