// The four console panels of the settings dialog: their trigger rows and the
// Arduino port list.
#include "uSettingsDlg.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QValidator>

#include "uAppSettings.h"
#include "uArduino.h"
#include "uSettingsDlgTexts.h"

namespace kivo {

namespace {

// Typed letters become capitals, as the codes are shown by the DHD tools.
class TUpperCaseValidator : public QValidator {
public:
    using QValidator::QValidator;
    // Rewrites but never refuses: Acceptable comes back for whatever is typed, an empty field
    // included. The reference parameter carries the capitals back, so "0a1f" becomes "0A1F".
    State validate(QString& AInput, int&) const override {
        AInput = AInput.toUpper();
        return Acceptable;
    }
};

// Row tops in the order player 1, 2, 3, next live; next live stands a little apart.
int RowTop(int AOrder) {
    // Orders 1 to 4 give tops 28, 64, 100 and 146, the last being 136 plus the extra 10.
    return 28 + 36 * (AOrder - 1) + (AOrder == 4 ? 10 : 0);
}

// Index into the row arrays of the row built in AOrder (1..4).
size_t RowIndex(int AOrder) {
    // Slot 0 is next live and slots 1 to 3 carry the player's own number; LoadRows and SaveRows
    // rely on that when they pair slot n with Decks[n].
    return AOrder == 4 ? 0 : static_cast<size_t>(AOrder);
}

} // namespace

QString TfrmSettings::LearnCaption() {
    return SettingsText(txLearn);
}

QString TfrmSettings::RowTitle(int AIndex) {
    if (AIndex == 0)
        return SettingsText(txLiveNext);
    return PlayerTitle(AIndex);
}

// The position in this list is what gets stored as StopAction, 0 for stop and 1 for pause, so
// swapping the items would reverse the meaning of settings already saved.
QStringList TfrmSettings::StopActionItems() {
    return {SettingsText(txStopAction), SettingsText(txPauseAction)};
}

// Ties a button to its target by position: the number in the click handler and in the tag property
// is the index in FTargets. That holds only while targets are appended and not removed or
// reordered. ATarget is a copy, so a caller can go on using its own.
QPushButton* TfrmSettings::AddLearnButton(QWidget* AParent, int ALeft, int ATop,
                                          TLearnTarget ATarget) {
    // Read before the push_back below, so the size is the index the new target will get.
    const int tag = static_cast<int>(FTargets.size());
    QPushButton* button = AddButton(AParent, ALeft, ATop, 60, SettingsText(txLearn),
                                    [this, tag] { LearnClick(tag); });
    button->setProperty("tag", tag);
    // Seven alike in one panel: Tab reaches each right after its field.
    button->setProperty("kivoNoMnemonic", true);
    ATarget.Button = button;
    FTargets.push_back(ATarget);
    return button;
}

void TfrmSettings::BuildDhdPanel() {
    QWidget* p = FDhdPanel;
    AddLabel(p, 112, 0, 200, SettingsText(txStartCode), true);
    AddLabel(p, 322, 0, 200, SettingsText(txStopCode), true);
    AddLabel(p, 532, 0, 200, SettingsText(txOnFaderClose), true);
    for (int order = 1; order <= 4; ++order) {
        const size_t index = RowIndex(order);
        const int top = RowTop(order);
        TDhdRow& row = FDhd[index];
        QLabel* title = AddLabel(p, 8, top, 100, RowTitle(static_cast<int>(index)), false);
        row.StartEdit = AddEdit(p, 112, top, 130);
        title->setBuddy(row.StartEdit);
        // setValidator takes no ownership; the edit, as parent, deletes the validator.
        row.StartEdit->setValidator(new TUpperCaseValidator(row.StartEdit));
        TLearnTarget start;
        start.Kind = lkDhd;
        start.CodeEdit = row.StartEdit;
        AddLearnButton(p, 246, top, start);
        // Next live has a start only, so the stop pointers of slot 0 are not filled in here;
        // LoadRows and SaveRows leave them alone.
        if (index == 0)
            continue;
        row.StopEdit = AddEdit(p, 322, top, 130);
        row.StopEdit->setValidator(new TUpperCaseValidator(row.StopEdit));
        TLearnTarget stop;
        stop.Kind = lkDhd;
        stop.CodeEdit = row.StopEdit;
        AddLearnButton(p, 456, top, stop);
        // The DHD, Axia and Airence panels each show this choice, but a deck stores one
        // StopAction; SaveRows reads it from the panel of the selected console type.
        row.StopActionCombo = AddCombo(p, 532, top, 120, StopActionItems());
    }
}

void TfrmSettings::BuildAxiaPanel() {
    QWidget* p = FAxiaPanel;
    AddLabel(p, 112, 0, 70, SettingsText(txAxiaKind), true);
    AddLabel(p, 190, 0, 70, SettingsText(txAxiaChannel), true);
    AddLabel(p, 268, 0, 140, SettingsText(txStartPin), true);
    AddLabel(p, 418, 0, 140, SettingsText(txStopPin), true);
    AddLabel(p, 568, 0, 160, SettingsText(txOnFaderClose), true);
    const QStringList startPins{"1", "2", "3", "4", "5"};
    // The dash makes position and pin number equal, with 0 for no stop pin. The start list has no
    // dash: there position 0 is pin 1, and loading and saving shift by one.
    const QStringList stopPins{"-", "1", "2", "3", "4", "5"};
    for (int order = 1; order <= 4; ++order) {
        const size_t index = RowIndex(order);
        const int top = RowTop(order);
        TAxiaRow& row = FAxia[index];
        QLabel* title = AddLabel(p, 8, top, 100, RowTitle(static_cast<int>(index)), false);
        // KindPosition and KindText depend on this order, GPO at 0 and GPI at 1.
        row.KindCombo = AddCombo(p, 112, top, 70, {QStringLiteral("GPO"), QStringLiteral("GPI")});
        title->setBuddy(row.KindCombo);
        row.ChannelEdit = AddNumberEdit(p, 190, top, 70);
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
        // The copy keeps the kind and channel fields of the start target, as a deck stores one
        // kind and one channel for both pins; only the pin list differs.
        TLearnTarget stop = start;
        stop.PinCombo = row.StopPinCombo;
        AddLearnButton(p, 498, top, stop);
        row.StopActionCombo = AddCombo(p, 568, top, 120, StopActionItems());
    }
}

void TfrmSettings::BuildIoPanel() {
    QWidget* p = FIoPanel;
    QLabel* portLabel = AddLabel(p, 8, 0, 100, SettingsText(txArduinoPort), false);
    // AutoFind has to stay first: SaveRows stores port 0 for position 0 and otherwise reads the
    // number behind the three letters of COM.
    QStringList ports{SettingsText(txAutoFind)};
    for (int32_t number : ListComPorts())
        ports << QStringLiteral("COM%1").arg(number);
    // A stored board that is unplugged now must not be lost by opening the dialog.
    if (AppSettings && AppSettings->ArduinoPort > 0) {
        const QString stored = QStringLiteral("COM%1").arg(AppSettings->ArduinoPort);
        // With 7 stored and only COM3 and COM4 present, COM7 is added at the end. Otherwise
        // LoadRows would fall back to AutoFind and the next save would store 0.
        if (!ports.contains(stored))
            ports << stored;
    }
    FIoPort = AddCombo(p, 112, 0, 200, ports);
    portLabel->setBuddy(FIoPort);
    AddLabel(p, 8, 44, 300, SettingsText(txFixedAssignment), true);
    for (int n = 1; n <= 3; ++n)
        AddLabel(p, 8, 44 + 24 * n, 400, AssignmentLine(n), false);
    AddTextBlock(p, 8, 144, 730, 56, ArduinoExplanation(), false);
}

void TfrmSettings::BuildAirencePanel() {
    QWidget* p = FAirencePanel;
    AddLabel(p, 112, 0, 190, SettingsText(txAirenceControl), true);
    AddLabel(p, 310, 0, 130, SettingsText(txOnRelease), true);
    for (int order = 1; order <= 4; ++order) {
        const size_t index = RowIndex(order);
        const int top = RowTop(order);
        TAirenceRow& row = FAirence[index];
        QLabel* title = AddLabel(p, 8, top, 100, RowTitle(static_cast<int>(index)), false);
        row.ControlEdit = AddNumberEdit(p, 112, top, 62);
        title->setBuddy(row.ControlEdit);
        TLearnTarget target;
        target.Kind = lkAirence;
        target.AirenceEdit = row.ControlEdit;
        AddLearnButton(p, 180, top, target);
        if (index != 0)
            row.StopActionCombo = AddCombo(p, 310, top, 120, StopActionItems());
    }
    // One lower than the table's 0: buttons sit a pixel above their row, and at
    // the panel's top edge that pixel would be cut off.
    FAirenceScanButton =
        AddButton(p, 460, 1, 260, SettingsText(txStartTestScan), [this] { AirenceScanClick(); });
    FAirenceScan = new QListWidget(p);
    FAirenceScan->setGeometry(Scaled(460), Scaled(32), Scaled(260), Scaled(130));
    AddTextBlock(p, 460, 166, 270, 34, SettingsText(txTestScanInfo), false);
}

} // namespace kivo
