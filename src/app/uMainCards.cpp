// The main window's four status cards: where they stand, what each says, and how
// often they are redrawn.
#include "uMainPrivate.h"

#include "uAppSettings.h"
#include "uLanguage.h"

#include <QCheckBox>
#include <QFrame>
#include <QPushButton>
#include <QTimer>

#include <fmt/printf.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kivo {

namespace {

// Status colours of the dots.
const QColor clGreen(0, 176, 80);
// Grey reports absence or waiting rather than a fault: no client, no console type chosen, a
// console still connecting, no takeover asked for.
const QColor clGrey(128, 128, 128);
const QColor clRed(255, 0, 0);
// Amber marks a state that wants attention while the link itself is up: a connected console with a
// detail to tell, or a pending takeover.
const QColor clAmber(255, 215, 0);

} // namespace

// Fixes what stays put inside a card: the dot, the left and top of both labels and their heights.
// The cards get no geometry here; FormResize places them and sets the label widths, so it has to
// run before the cards look right.
QWidget* TfrmMain::BuildCards(QWidget* AParent, const QFont& ATitleFont) {
    pnlStatus = new QWidget(AParent);
    pnlStatus->setObjectName(QStringLiteral("pnlStatus"));
    pnlStatus->setFixedHeight(Scaled(92, this));
    pnlStatus->installEventFilter(this);

    // The last three parameters are references to the window's own pointers, filled here so that
    // FormResize and the Show...Card methods can reach the widgets. The cards are children of
    // pnlStatus, which must therefore exist before the first call.
    auto makeCard = [&](const char* AName, const char* AShape, const char* ATitle,
                        const char* AInfo, TStatusDot*& AShapeOut, TEllipsisLabel*& ATitleOut,
                        TEllipsisLabel*& AInfoOut) {
        auto* card = new QFrame(pnlStatus);
        card->setObjectName(QLatin1String(AName));
        card->setFrameShape(QFrame::Panel);
        card->setFrameShadow(QFrame::Sunken);
        AShapeOut = new TStatusDot(card);
        AShapeOut->setObjectName(QLatin1String(AShape));
        AShapeOut->setGeometry(Scaled(14, this), Scaled(14, this), Scaled(14, this),
                               Scaled(14, this));
        ATitleOut = new TEllipsisLabel(card);
        ATitleOut->SetFullText(QStringLiteral("TITEL"));
        ATitleOut->setObjectName(QLatin1String(ATitle));
        ATitleOut->setFont(ATitleFont);
        ATitleOut->SetShrinkToFit(true);
        ATitleOut->setGeometry(Scaled(38, this), Scaled(11, this), Scaled(150, this),
                               Scaled(19, this));
        AInfoOut = new TEllipsisLabel(card);
        AInfoOut->setObjectName(QLatin1String(AInfo));
        AInfoOut->SetFullText(QStringLiteral("-"));
        AInfoOut->setGeometry(Scaled(14, this), Scaled(42, this), Scaled(176, this),
                              Scaled(17, this));
        return card;
    };
    pnlCardServer = makeCard("pnlCardServer", "shpServer", "lblServerTitle", "lblServerInfo",
                             shpServer, lblServerTitle, lblServerInfo);
    pnlCardLive = makeCard("pnlCardLive", "shpLive", "lblLiveTitle", "lblLiveInfo", shpLive,
                           lblLiveTitle, lblLiveInfo);
    pnlCardConsole = makeCard("pnlCardConsole", "shpConsole", "lblConsoleTitle", "lblConsoleInfo",
                              shpConsole, lblConsoleTitle, lblConsoleInfo);
    pnlCardNext = makeCard("pnlCardNext", "shpNext", "lblNextTitle", "lblNextInfo", shpNext,
                           lblNextTitle, lblNextInfo);
    return pnlStatus;
}

// Does nothing until BuildCards has made the panel. After that it takes all four cards and their
// labels for granted, while the test row may still be missing.
void TfrmMain::FormResize() {
    if (pnlStatus == nullptr)
        return;
    const int pad = Scaled(8, this);
    const int margin = Scaled(4, this);
    const int inner = pnlStatus->width() - 2 * pad;
    // A quarter of the inner width, gaps not counted; the last card pays for them. Unscaled, a
    // panel of 800 gives inner 784 and cards of 196 at x 12, 216 and 420, with gaps of 8.
    const int cardWidth = inner / 4;
    const int top = pad;
    const int height = pnlStatus->height() - 2 * pad;
    int x = pad;
    for (QWidget* card : {pnlCardServer, pnlCardLive, pnlCardConsole}) {
        card->setGeometry(x + margin, top, cardWidth, height);
        x += cardWidth + 2 * margin;
    }
    // Takes what is left, so the row ends at the right padding whatever the rounding did. In the
    // example x is 620 here, so the card starts at 624 and is 800 - 8 - 4 - 620 - 4 = 164 wide.
    // The lower bound of 1 keeps the width positive in a very narrow window.
    pnlCardNext->setGeometry(x + margin, top,
                             std::max(1, pnlStatus->width() - pad - margin - x - margin), height);
    // The info line is anchored left and right: it keeps its designed right gap.
    const int infoLeft = Scaled(14, this);
    const int infoRightGap = Scaled(10, this);
    for (QLabel* infoLabel : {lblServerInfo, lblLiveInfo, lblConsoleInfo, lblNextInfo}) {
        QWidget* card = infoLabel->parentWidget();
        // Only left and width change; y and height stay as BuildCards set them. A card of 196
        // gives 196 - 14 - 10 = 172. The cards must have their new widths before this loop.
        infoLabel->setGeometry(infoLeft, infoLabel->y(),
                               std::max(1, card->width() - infoLeft - infoRightGap),
                               infoLabel->height());
    }
    // Titles keep their designed width, but never reach past their card; the
    // four share one font size.
    for (QLabel* title : {lblServerTitle, lblLiveTitle, lblConsoleTitle, lblNextTitle}) {
        QWidget* card = title->parentWidget();
        // With the title at x 38, a card of 196 leaves 154 and the title keeps its 150; the card
        // of 164 leaves only 122.
        title->resize(
            std::max(1, std::min(Scaled(150, this), card->width() - title->x() - Scaled(4, this))),
            title->height());
    }
    // Comes after all four titles have been resized, since the common font size has to suit the
    // new widths.
    TEllipsisLabel::FitAlike({lblServerTitle, lblLiveTitle, lblConsoleTitle, lblNextTitle});

    // The logging switch is anchored to the top right. Where the window is too
    // narrow for it beside the recording button, it moves down beside the live
    // test buttons, so it never covers another control.
    if (pnlTest != nullptr && chkUseLog != nullptr) {
        const int width = Scaled(196, this);
        const int right = pnlTest->width() - Scaled(12, this);
        // The end of the top row plus a small gap. The recording button counts when it exists,
        // otherwise the third deck button is the last one in that row.
        const int firstRowEnd = (FBtnRecord != nullptr ? FBtnRecord->geometry().right()
                                                       : btnTestDeck3->geometry().right()) +
                                Scaled(4, this);
        if (right - width >= firstRowEnd) {
            chkUseLog->setGeometry(right - width, Scaled(13, this), width, Scaled(19, this));
        } else {
            // Still right-aligned where that clears the cue button, otherwise pushed right of it
            // and narrowed. Unscaled, with a panel of 400 and the cue button ending at 300: right
            // - width is 192, so left becomes 308 and the width 400 - 308 - 4 = 88.
            const int left =
                std::max(btnLiveCue->geometry().right() + Scaled(8, this), right - width);
            chkUseLog->setGeometry(left, Scaled(50, this),
                                   std::max(1, pnlTest->width() - left - Scaled(4, this)),
                                   Scaled(19, this));
        }
        // The switch may just have changed rows, which changes its place in the reading order.
        SetTabOrder();
    }
}

namespace {
// Declared ahead because SetCard compares with this text before the definition further down.
const char* NotConnectedText();
} // namespace

// Sets dot and text together. The length of the kept tail is counted on the converted QString, not
// on the std::string, whose byte count differs once a letter is accented. The "Not connected" case
// is recognised by comparing content, so callers must pass exactly what NotConnectedText returns.
void TfrmMain::SetCard(TStatusDot* AShape, QLabel* AInfo, const QColor& AColor,
                       const std::string& AText, const std::string& AKeptTail) {
    AShape->SetColor(AColor);
    // A name or a type name before the state may be cut; "Not connected" before
    // "lost since" is a state itself: whole, or left out where there is no room.
    if (auto* label = dynamic_cast<TEllipsisLabel*>(AInfo))
        label->SetFullText(Q(AText + AKeptTail), static_cast<int>(Q(AKeptTail).size()),
                           AText == NotConnectedText());
    else
        AInfo->setText(Q(AText + AKeptTail));
}

namespace {

// Two names "A" and "B" with a total of 5 give "A, B (+3)". The total is compared before
// subtracting, because both values are unsigned and a smaller total would wrap around.
std::string JoinNames(const std::vector<std::string>& ANames, std::size_t ATotal) {
    std::string result;
    for (const std::string& name : ANames) {
        if (!result.empty())
            result += ", ";
        result += name;
    }
    // The summary holds the first names only; the card says how many more there are.
    if (ATotal > ANames.size())
        result += fmt::sprintf(" (+%d)", static_cast<int>(ATotal - ANames.size()));
    return result;
}

// A function rather than a constant, so the language is looked up at each call.
const char* NotConnectedText() {
    return LangText("Niet verbonden", "Non connecté", "Not connected", "Nicht verbunden");
}

} // namespace

void TfrmMain::ScheduleRefresh() {
    // A redraw is already due and will show the latest state, so a burst of requests ends in one
    // redraw.
    if (FRefreshTimer->isActive())
        return;
    // Before the first draw the interval counts as over, so that draw is immediate. A last draw 30
    // ms ago starts the timer for the remaining 70 ms.
    const qint64 since = FLastRefreshMs < 0 ? RefreshIntervalMs : SteadyMs() - FLastRefreshMs;
    if (since >= RefreshIntervalMs) {
        RefreshStatus();
        return;
    }
    FRefreshTimer->start(static_cast<int>(RefreshIntervalMs - since));
}

// Roles are compared exactly, equal names are not merged, and no match gives an empty string.
// Unlike JoinNames it has no "(+n)" ending.
std::string TfrmMain::RoleNames(const std::vector<THubClientInfo>& AClients,
                                const std::string& ARole) {
    std::string result;
    for (const THubClientInfo& client : AClients) {
        if (client.Role != ARole)
            continue;
        if (!result.empty())
            result += ", ";
        result += client.Name;
    }
    return result;
}

// The order of the checks decides: a stopped hub outranks a lost server, and a lost server
// outranks the plain grey "Not connected".
void TfrmMain::ShowServerCard(const THubSummary& ASummary) {
    if (!ASummary.Active) {
        // The result is ignored on purpose: the next call sets dot and text in either case, and
        // what this one contributes is the reason as tooltip.
        ShowLostCard(lkHub, shpServer, lblServerInfo, std::string());
        SetCard(shpServer, lblServerInfo, clRed,
                LangText("Hub niet actief", "Hub inactif", "Hub not active", "Hub nicht aktiv"));
        return;
    }
    if (ShowLostCard(lkServer, shpServer, lblServerInfo, NotConnectedText()))
        return;
    const std::string names = JoinNames(ASummary.ServerNames, ASummary.ServerCount);
    if (names.empty()) {
        SetCard(shpServer, lblServerInfo, clGrey, NotConnectedText());
        return;
    }
    // A long name is cut, never the mode after it.
    const std::string& mode = ASummary.ServerMode;
    // Stays empty for any mode other than the two below, and the card then shows the names alone.
    std::string modeText;
    if (mode == "LIVE")
        modeText = "  -  LIVE";
    else if (mode == "AUTO")
        modeText =
            std::string("  -  ") + LangText("AUTOMAAT", "AUTOMATE", "AUTOMATIC", "AUTOMATIK");
    SetCard(shpServer, lblServerInfo, clGreen, names, modeText);
}

void TfrmMain::ShowLiveCard(const THubSummary& ASummary) {
    if (ShowLostCard(lkLive, shpLive, lblLiveInfo, NotConnectedText()))
        return;
    const std::string names = JoinNames(ASummary.LiveNames, ASummary.LiveCount);
    if (names.empty())
        SetCard(shpLive, lblLiveInfo, clGrey, NotConnectedText());
    else
        SetCard(shpLive, lblLiveInfo, clGreen, names);
}

void TfrmMain::ShowConsoleCard() {
    // Missing settings are treated like console type 0, no console.
    const int32_t consoleType = AppSettings ? AppSettings->ConsoleType : 0;
    if (consoleType == 0) {
        SetCard(shpConsole, lblConsoleInfo, clGrey, LangText("Geen", "Aucune", "None", "Keines"));
        return;
    }
    const std::string typeName = TAppSettings::ConsoleTypeName(consoleType);
    if (ShowLostCard(lkConsole, shpConsole, lblConsoleInfo, typeName))
        return;
    // Read after the lost case has returned. The detail is tested before the plain connected
    // state, otherwise amber would never be reached.
    const TLinkInfo& link = LinkHealth().Info(lkConsole);
    if (link.State == TLinkState::Connected && !link.Detail.empty())
        // Open but not answering as it should ("connected, no answer to PING"): said, in amber.
        SetCard(shpConsole, lblConsoleInfo, clAmber, typeName, " - " + link.Detail);
    else if (link.State == TLinkState::Connected)
        SetCard(shpConsole, lblConsoleInfo, clGreen, typeName);
    else
        // The state word stays whole; a long type name is cut first.
        SetCard(shpConsole, lblConsoleInfo, clGrey, typeName,
                std::string(" - ") +
                    LangText("verbinden...", "connexion...", "connecting...", "verbinden..."));
}

void TfrmMain::ShowNextLiveCard(const THubSummary& ASummary) {
    // Without a server the pending flag is not looked at.
    if (ASummary.ServerCount == 0)
        SetCard(shpNext, lblNextInfo, clGrey, "-");
    else if (ASummary.NextLivePending)
        SetCard(shpNext, lblNextInfo, clAmber,
                LangText("Volgende overname", "Prochaine reprise", "Next takeover",
                         "Nächste Übernahme"));
    else
        SetCard(shpNext, lblNextInfo, clGrey,
                LangText("Niet aangevraagd", "Non demandé", "Not requested", "Nicht angefordert"));
}

void TfrmMain::RefreshStatus() {
    // This redraw also serves a deferred one still waiting, which would otherwise draw the same
    // again.
    FRefreshTimer->stop();
    FLastRefreshMs = SteadyMs();
    ++FRefreshCount;
    // Names are shown up to what a card can hold; the summary copies no more.
    const THubSummary summary = FRouting->Hub ? FRouting->Hub->Summary() : THubSummary{};
    // Goes before the cards, because they ask the link health whether a peer is lost. All cards
    // work from the same summary, so they cannot contradict each other within one redraw.
    SyncPeerLinks(summary);
    ShowServerCard(summary);
    ShowLiveCard(summary);
    ShowConsoleCard();
    UpdateRecordButton();
    ShowNextLiveCard(summary);
    StatusCardsShown();
}

} // namespace kivo
