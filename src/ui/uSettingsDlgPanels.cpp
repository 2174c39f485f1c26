// The four console panels of the settings dialog: their trigger rows, the
// Arduino port list, and how the rows are filled from and written to the settings.
#include "uSettingsDlg.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QValidator>

#include <algorithm>
#include <fmt/printf.h>

#include "uAppSettings.h"
#include "uArduino.h"
#include "uLanguage.h"

namespace kivo {

namespace {

QString Q(const char* AText) {
    return QString::fromUtf8(AText);
}

QString Text(int ANumber) {
    switch (ANumber) {
    case 1:
        return Q(LangText("STRAKS LIVE", "BIENTÔT EN DIRECT", "LIVE NEXT", "GLEICH LIVE"));
    case 3:
        return Q(LangText("Stoppen", "Arrêter", "Stop", "Stoppen"));
    case 4:
        return Q(LangText("Pauzeren", "Pause", "Pause", "Pause"));
    case 5:
        return Q(LangText("Startcode (fader open)", "Code de départ (fader ouvert)",
                          "Start code (fader open)", "Startcode (Fader offen)"));
    case 6:
        return Q(LangText("Stopcode (fader dicht)", "Code d'arrêt (fader fermé)",
                          "Stop code (fader closed)", "Stoppcode (Fader zu)"));
    case 7:
        return Q(LangText("Bij fader dicht", "Fader fermé", "On fader close", "Bei Fader zu"));
    case 8:
        return Q(LangText("Soort", "Type", "Kind", "Art"));
    case 9:
        return Q(LangText("Kanaal", "Canal", "Channel", "Kanal"));
    case 10:
        return Q(LangText("Startpin", "Broche départ", "Start pin", "Start-Pin"));
    case 11:
        return Q(LangText("Stoppin", "Broche arrêt", "Stop pin", "Stopp-Pin"));
    case 12:
        return Q(LangText("Poort", "Port", "Port", "Schnittstelle"));
    case 13:
        return Q(LangText("AutoFind (zelf zoeken)", "AutoFind (recherche auto)",
                          "AutoFind (search automatically)", "AutoFind (selbst suchen)"));
    case 14:
        return Q(
            LangText("Vaste indeling", "Affectation fixe", "Fixed assignment", "Feste Zuordnung"));
    case 17:
        return Q(LangText("Bediening (1..38)", "Commande (1..38)", "Control (1..38)",
                          "Bedienelement (1..38)"));
    case 18:
        return Q(LangText("Bij loslaten", "Au relâchement", "On release", "Beim Loslassen"));
    case 19:
        return Q(LangText("Testscan starten", "Démarrer le test", "Start test scan",
                          "Testscan starten"));
    case 20:
        return Q(LangText("Toont indrukken/openen en loslaten/sluiten.",
                          "Affiche l'appui/ouverture et le relâchement/fermeture.",
                          "Shows press/open and release/close events.",
                          "Zeigt Drücken/Öffnen und Loslassen/Schließen."));
    case 21:
        return Q(LangText("Leer", "Apprendre", "Learn", "Lernen"));
    default:
        return {};
    }
}

QString AssignmentLine(int AIndex) {
    return QString::fromStdString(fmt::sprintf(
        LangText("START_%d  ->  speler %d starten", "START_%d  ->  démarrer le lecteur %d",
                 "START_%d  ->  start player %d", "START_%d  ->  Player %d starten"),
        AIndex, AIndex));
}

QString ArduinoExplanation() {
    const char* text = LangText(
        "AutoFind stuurt bij elke start %s naar COM%d tot en met COM%d, elke poort in een eigen "
        "thread; het bordje dat %s antwoordt, is de juiste en daar stopt het zoeken. Het aftasten "
        "is poort per poort in het logboek te volgen. De schets stuurt daarna START_1, START_2 of "
        "START_3 op %d baud. Stoppen, pauzeren en STRAKS LIVE lopen niet over deze koppeling.",
        "À chaque démarrage, AutoFind envoie %s de COM%d à COM%d, chaque port dans son propre "
        "thread ; la carte qui répond %s est la bonne et la recherche s'arrête. Le balayage est "
        "visible port par port dans le journal. Le sketch envoie ensuite START_1, START_2 ou "
        "START_3 à %d bauds. L'arrêt, la pause et BIENTÔT EN DIRECT ne passent pas par cette "
        "liaison.",
        "At every start AutoFind sends %s to COM%d through COM%d, each port in its own thread; the "
        "board that answers %s is the right one and the search stops there. The scan can be "
        "followed port by port in the log. The sketch then sends START_1, START_2 or START_3 at %d "
        "baud. Stop, pause and LIVE NEXT do not run over this link.",
        "Bei jedem Start sendet AutoFind %s an COM%d bis COM%d, jede Schnittstelle in einem "
        "eigenen "
        "Thread; die Platine, die %s antwortet, ist die richtige und die Suche endet dort. Das "
        "Abtasten ist Schnittstelle für Schnittstelle im Protokoll zu verfolgen. Der Sketch sendet "
        "danach START_1, START_2 oder START_3 mit %d Baud. Stopp, Pause und GLEICH LIVE laufen "
        "nicht über diese Verbindung.");
    return QString::fromStdString(fmt::sprintf(text, "PING", 1, 16, "PONG", 9600));
}

// Typed letters become capitals, as the codes are shown by the DHD tools.
class TUpperCaseValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& AInput, int&) const override {
        AInput = AInput.toUpper();
        return Acceptable;
    }
};

void DigitsOnly(QLineEdit* AEdit) {
    AEdit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), AEdit));
}

// Selects APosition, or nothing when the list has no such item.
void SetPosition(QComboBox* ACombo, int APosition) {
    ACombo->setCurrentIndex(APosition >= 0 && APosition < ACombo->count() ? APosition : -1);
}

int KindPosition(const std::string& AKind) {
    return TAppSettings::NormalizeAxiaKind(AKind) == "GPI" ? 1 : 0;
}

// The trimmed text as a decimal integer, 0 when it is not one.
int32_t TextToIntOrZero(const QString& AText) {
    bool ok = false;
    const int value = AText.trimmed().toInt(&ok, 10);
    return ok ? value : 0;
}

std::string KindText(const QComboBox* ACombo) {
    return ACombo->currentIndex() == 1 ? "GPI" : "GPO";
}

// Row tops in the order player 1, 2, 3, next live; next live stands a little apart.
int RowTop(int AOrder) {
    return 28 + 36 * (AOrder - 1) + (AOrder == 4 ? 10 : 0);
}

// Index into the row arrays of the row built in AOrder (1..4).
size_t RowIndex(int AOrder) {
    return AOrder == 4 ? 0 : static_cast<size_t>(AOrder);
}

} // namespace

QString TfrmSettings::LearnCaption() {
    return Text(21);
}

QString TfrmSettings::RowTitle(int AIndex) {
    if (AIndex == 0)
        return Text(1);
    return QString::fromStdString(
        fmt::sprintf(LangText("Speler %d", "Lecteur %d", "Player %d", "Player %d"), AIndex));
}

QStringList TfrmSettings::StopActionItems() {
    return {Text(3), Text(4)};
}

QPushButton* TfrmSettings::AddLearnButton(QWidget* AParent, int ALeft, int ATop,
                                          TLearnTarget ATarget) {
    const int tag = static_cast<int>(FTargets.size());
    QPushButton* button =
        AddButton(AParent, ALeft, ATop, 60, Text(21), [this, tag] { LearnClick(tag); });
    button->setProperty("tag", tag);
    // Seven alike in one panel: Tab reaches each right after its field.
    button->setProperty("kivoNoMnemonic", true);
    ATarget.Button = button;
    FTargets.push_back(ATarget);
    return button;
}

void TfrmSettings::BuildDhdPanel() {
    QWidget* p = FDhdPanel;
    AddLabel(p, 112, 0, 200, Text(5), true);
    AddLabel(p, 322, 0, 200, Text(6), true);
    AddLabel(p, 532, 0, 200, Text(7), true);
    for (int order = 1; order <= 4; ++order) {
        const size_t index = RowIndex(order);
        const int top = RowTop(order);
        TDhdRow& row = FDhd[index];
        QLabel* title = AddLabel(p, 8, top, 100, RowTitle(static_cast<int>(index)), false);
        row.StartEdit = AddEdit(p, 112, top, 130);
        title->setBuddy(row.StartEdit);
        row.StartEdit->setValidator(new TUpperCaseValidator(row.StartEdit));
        TLearnTarget start;
        start.Kind = lkDhd;
        start.CodeEdit = row.StartEdit;
        AddLearnButton(p, 246, top, start);
        if (index == 0)
            continue;
        row.StopEdit = AddEdit(p, 322, top, 130);
        row.StopEdit->setValidator(new TUpperCaseValidator(row.StopEdit));
        TLearnTarget stop;
        stop.Kind = lkDhd;
        stop.CodeEdit = row.StopEdit;
        AddLearnButton(p, 456, top, stop);
        row.StopActionCombo = AddCombo(p, 532, top, 120, StopActionItems());
    }
}

void TfrmSettings::BuildAxiaPanel() {
    QWidget* p = FAxiaPanel;
    AddLabel(p, 112, 0, 70, Text(8), true);
    AddLabel(p, 190, 0, 70, Text(9), true);
    AddLabel(p, 268, 0, 140, Text(10), true);
    AddLabel(p, 418, 0, 140, Text(11), true);
    AddLabel(p, 568, 0, 160, Text(7), true);
    const QStringList startPins{"1", "2", "3", "4", "5"};
    const QStringList stopPins{"-", "1", "2", "3", "4", "5"};
    for (int order = 1; order <= 4; ++order) {
        const size_t index = RowIndex(order);
        const int top = RowTop(order);
        TAxiaRow& row = FAxia[index];
        QLabel* title = AddLabel(p, 8, top, 100, RowTitle(static_cast<int>(index)), false);
        row.KindCombo = AddCombo(p, 112, top, 70, {QStringLiteral("GPO"), QStringLiteral("GPI")});
        title->setBuddy(row.KindCombo);
        row.ChannelEdit = AddEdit(p, 190, top, 70);
        DigitsOnly(row.ChannelEdit);
        row.StartPinCombo = AddCombo(p, 268, top, 76, startPins);
        TLearnTarget start;
        start.Kind = lkAxia;
        start.KindCombo = row.KindCombo;
        start.ChannelEdit = row.ChannelEdit;
        start.PinCombo = row.StartPinCombo;
        AddLearnButton(p, 348, top, start);
        if (index == 0)
            continue;
        row.StopPinCombo = AddCombo(p, 418, top, 76, stopPins);
        TLearnTarget stop = start;
        stop.PinCombo = row.StopPinCombo;
        AddLearnButton(p, 498, top, stop);
        row.StopActionCombo = AddCombo(p, 568, top, 120, StopActionItems());
    }
}

void TfrmSettings::BuildIoPanel() {
    QWidget* p = FIoPanel;
    QLabel* portLabel = AddLabel(p, 8, 0, 100, Text(12), false);
    QStringList ports{Text(13)};
    for (int32_t number : ListComPorts())
        ports << QStringLiteral("COM%1").arg(number);
    // A stored board that is unplugged now must not be lost by opening the dialog.
    if (AppSettings && AppSettings->ArduinoPort > 0) {
        const QString stored = QStringLiteral("COM%1").arg(AppSettings->ArduinoPort);
        if (!ports.contains(stored))
            ports << stored;
    }
    FIoPort = AddCombo(p, 112, 0, 200, ports);
    portLabel->setBuddy(FIoPort);
    AddLabel(p, 8, 44, 300, Text(14), true);
    for (int n = 1; n <= 3; ++n)
        AddLabel(p, 8, 44 + 24 * n, 400, AssignmentLine(n), false);
    QLabel* info = AddLabel(p, 8, 144, 730, ArduinoExplanation(), false);
    info->resize(info->width(), Scaled(56));
    info->setWordWrap(true);
    info->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void TfrmSettings::BuildAirencePanel() {
    QWidget* p = FAirencePanel;
    AddLabel(p, 112, 0, 190, Text(17), true);
    AddLabel(p, 310, 0, 130, Text(18), true);
    for (int order = 1; order <= 4; ++order) {
        const size_t index = RowIndex(order);
        const int top = RowTop(order);
        TAirenceRow& row = FAirence[index];
        QLabel* title = AddLabel(p, 8, top, 100, RowTitle(static_cast<int>(index)), false);
        row.ControlEdit = AddEdit(p, 112, top, 62);
        title->setBuddy(row.ControlEdit);
        DigitsOnly(row.ControlEdit);
        TLearnTarget target;
        target.Kind = lkAirence;
        target.AirenceEdit = row.ControlEdit;
        AddLearnButton(p, 180, top, target);
        if (index != 0)
            row.StopActionCombo = AddCombo(p, 310, top, 120, StopActionItems());
    }
    // One lower than the table's 0: buttons sit a pixel above their row, and at
    // the panel's top edge that pixel would be cut off.
    FAirenceScanButton = AddButton(p, 460, 1, 260, Text(19), [this] { AirenceScanClick(); });
    FAirenceScan = new QListWidget(p);
    FAirenceScan->setGeometry(Scaled(460), Scaled(32), Scaled(260), Scaled(130));
    QLabel* info = AddLabel(p, 460, 166, 270, Text(20), false);
    info->resize(info->width(), Scaled(34));
    info->setWordWrap(true);
    info->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void TfrmSettings::LoadRows() {
    const TAppSettings& s = *AppSettings;
    const int com = FIoPort->findText(QStringLiteral("COM%1").arg(s.ArduinoPort));
    FIoPort->setCurrentIndex(s.ArduinoPort > 0 && com > 0 ? com : 0);

    for (int n = 1; n <= 3; ++n) {
        const TDeckTrigger& deck = s.Decks[n];
        const size_t i = static_cast<size_t>(n);
        FDhd[i].StartEdit->setText(QString::fromStdString(deck.DhdStart));
        FDhd[i].StopEdit->setText(QString::fromStdString(deck.DhdStop));
        SetPosition(FDhd[i].StopActionCombo, deck.StopAction);

        FAxia[i].KindCombo->setCurrentIndex(KindPosition(deck.AxiaKind));
        FAxia[i].ChannelEdit->setText(QString::number(deck.AxiaChannel));
        SetPosition(FAxia[i].StartPinCombo, std::clamp(deck.AxiaStartPin, 1, 5) - 1);
        SetPosition(FAxia[i].StopPinCombo, std::clamp(deck.AxiaStopPin, 0, 5));
        SetPosition(FAxia[i].StopActionCombo, deck.StopAction);

        FAirence[i].ControlEdit->setText(QString::number(deck.AirenceControl));
        SetPosition(FAirence[i].StopActionCombo, deck.StopAction);
    }

    const TNextLiveTrigger& next = s.NextLive;
    FDhd[0].StartEdit->setText(QString::fromStdString(next.DhdCode));
    FAxia[0].KindCombo->setCurrentIndex(KindPosition(next.AxiaKind));
    FAxia[0].ChannelEdit->setText(QString::number(next.AxiaChannel));
    SetPosition(FAxia[0].StartPinCombo, std::clamp(next.AxiaPin, 1, 5) - 1);
    FAirence[0].ControlEdit->setText(QString::number(next.AirenceControl));
}

void TfrmSettings::SaveRows() {
    TAppSettings& s = *AppSettings;
    if (FIoPort->currentIndex() <= 0)
        s.ArduinoPort = 0;
    else
        s.ArduinoPort = std::max(0, TextToIntOrZero(FIoPort->currentText().mid(3)));

    // A pin list left without a selection (a learned pin beyond 5) saves what
    // loading the file would make of it, so the running engine and the next
    // start of the program agree.
    auto startPin = [](const QComboBox* ACombo) {
        return std::clamp(ACombo->currentIndex() + 1, 1, 5);
    };
    auto control = [](const QLineEdit* AEdit) {
        return std::clamp(TextToIntOrZero(AEdit->text()), 0, 38);
    };

    for (int n = 1; n <= 3; ++n) {
        TDeckTrigger& deck = s.Decks[n];
        const size_t i = static_cast<size_t>(n);
        deck.DhdStart = FDhd[i].StartEdit->text().trimmed().toStdString();
        deck.DhdStop = FDhd[i].StopEdit->text().trimmed().toStdString();
        deck.AxiaKind = KindText(FAxia[i].KindCombo);
        deck.AxiaChannel = TextToIntOrZero(FAxia[i].ChannelEdit->text());
        deck.AxiaStartPin = startPin(FAxia[i].StartPinCombo);
        deck.AxiaStopPin = std::max(0, FAxia[i].StopPinCombo->currentIndex());
        deck.AirenceControl = control(FAirence[i].ControlEdit);
        const QComboBox* action = s.ConsoleType == ConsoleTypeAxiaIQ ? FAxia[i].StopActionCombo
                                  : s.ConsoleType == ConsoleTypeAirence
                                      ? FAirence[i].StopActionCombo
                                      : FDhd[i].StopActionCombo;
        deck.StopAction = std::max(0, action->currentIndex());
    }

    TNextLiveTrigger& next = s.NextLive;
    next.DhdCode = FDhd[0].StartEdit->text().trimmed().toStdString();
    next.AxiaKind = KindText(FAxia[0].KindCombo);
    next.AxiaChannel = TextToIntOrZero(FAxia[0].ChannelEdit->text());
    next.AxiaPin = startPin(FAxia[0].StartPinCombo);
    next.AirenceControl = control(FAirence[0].ControlEdit);
}

} // namespace kivo
