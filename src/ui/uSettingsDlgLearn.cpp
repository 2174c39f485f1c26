// Learning triggers from the running console and the Airence test scan. While it
// is open, the dialog replaces three raw event handlers of the engine (DHD code,
// Axia pin, Airence control) and calls the previous handler from each, so the
// main window keeps logging; the destructor puts the previous handlers back.
#include "uSettingsDlg.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <fmt/printf.h>

#include "uAppSettings.h"
#include "uSettingsDlgTexts.h"

namespace kivo {

namespace {

// The scan list keeps this many lines, the newest on top.
constexpr int ScanLines = 30;

} // namespace

QString TfrmSettings::WaitingCaption() {
    return SettingsText(txWaiting);
}
QString TfrmSettings::ScanCaption(bool AScanning) {
    return AScanning ? SettingsText(txStopTestScan) : SettingsText(txStartTestScan);
}

void TfrmSettings::StopLearning(const QString& AText) {
    if (FLearning >= 0 && FLearning < static_cast<int>(FTargets.size()))
        FTargets[static_cast<size_t>(FLearning)].Button->setText(LearnCaption());
    FLearning = -1;
    FLearnLabel->setText(AText);
}

// Whether the running engine is connected to a console of type AType1 or AType2.
// What the type list shows but was not applied yet does not count.
bool TfrmSettings::EngineFits(int32_t AType1, int32_t AType2) const {
    if (FConsole == nullptr || !FConsole->Connected())
        return false;
    return FConsole->ConsoleType() == AType1 || FConsole->ConsoleType() == AType2;
}

void TfrmSettings::LearnClick(int ATag) {
    if (ATag < 0 || ATag >= static_cast<int>(FTargets.size()))
        return;
    if (ATag == FLearning) {
        StopLearning(QString());
        return;
    }
    const TLearnTarget& target = FTargets[static_cast<size_t>(ATag)];
    bool fits = false;
    switch (target.Kind) {
    case lkDhd:
        fits = EngineFits(ConsoleTypeDhd52SX, ConsoleTypeDhd52DX2);
        break;
    case lkAxia:
        fits = EngineFits(ConsoleTypeAxiaIQ, ConsoleTypeAxiaIQ);
        break;
    case lkAirence:
        fits = EngineFits(ConsoleTypeAirence, ConsoleTypeAirence);
        break;
    }
    if (!fits) {
        StopLearning(SettingsText(txConsoleNotConnected));
        return;
    }
    StopLearning(QString());
    FLearning = ATag;
    target.Button->setText(WaitingCaption());
    FLearnLabel->setText(SettingsText(txOperateConsole));
}

void TfrmSettings::LearnDhdCode(TConsoleEngine* ASender, const std::string& ACode) {
    if (FOldDhdCode)
        FOldDhdCode(ASender, ACode);
    if (FLearning < 0 || FTargets[static_cast<size_t>(FLearning)].Kind != lkDhd)
        return;
    FTargets[static_cast<size_t>(FLearning)].CodeEdit->setText(QString::fromStdString(ACode));
    StopLearning(LearnedDhdText(ACode));
}

void TfrmSettings::LearnAxiaPin(TConsoleEngine* ASender, const std::string& AKind, int32_t AChannel,
                                int32_t APin) {
    if (FOldAxiaPin)
        FOldAxiaPin(ASender, AKind, AChannel, APin);
    if (FLearning < 0 || FTargets[static_cast<size_t>(FLearning)].Kind != lkAxia)
        return;
    const TLearnTarget& target = FTargets[static_cast<size_t>(FLearning)];
    target.KindCombo->setCurrentIndex(TAppSettings::NormalizeAxiaKind(AKind) == "GPI" ? 1 : 0);
    target.ChannelEdit->setText(QString::number(AChannel));
    // The stop pin list starts with "-", so its positions are the pin numbers.
    const int position = target.PinCombo->count() == 6 ? APin : APin - 1;
    target.PinCombo->setCurrentIndex(position >= 0 && position < target.PinCombo->count() ? position
                                                                                          : -1);
    StopLearning(LearnedAxiaText(AKind, AChannel, APin));
}

void TfrmSettings::LearnAirenceControl(TConsoleEngine* ASender, int32_t AControl, bool AActive,
                                       const std::string& AName) {
    if (FOldAirenceControl)
        FOldAirenceControl(ASender, AControl, AActive, AName);
    if (FScanningAirence) {
        const std::string state =
            (AActive ? SettingsText(txAirencePressed) : SettingsText(txAirenceReleased))
                .toStdString();
        FAirenceScan->insertItem(
            0, QString::fromStdString(fmt::sprintf("%d - %s: %s", AControl, AName, state)));
        while (FAirenceScan->count() > ScanLines)
            delete FAirenceScan->takeItem(FAirenceScan->count() - 1);
    }
    // Only a press completes: the learned control is the one pressed or opened.
    if (!AActive || FLearning < 0 || FTargets[static_cast<size_t>(FLearning)].Kind != lkAirence)
        return;
    FTargets[static_cast<size_t>(FLearning)].AirenceEdit->setText(QString::number(AControl));
    StopLearning(LearnedAirenceText(AControl, AName));
}

void TfrmSettings::AirenceScanClick() {
    if (!EngineFits(ConsoleTypeAirence, ConsoleTypeAirence)) {
        StopLearning(SettingsText(txAirenceNotConnected));
        return;
    }
    FScanningAirence = !FScanningAirence;
    if (FScanningAirence) {
        FAirenceScan->clear();
        FAirenceScanButton->setText(ScanCaption(true));
        UpdateMnemonics();
    } else {
        FAirenceScanButton->setText(ScanCaption(false));
        UpdateMnemonics();
    }
}

} // namespace kivo
