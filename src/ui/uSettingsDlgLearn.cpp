// Learning triggers from the running console and the Airence test scan. The
// dialog borrows three raw events of the engine for its whole life and passes
// every one of them on, so the main window keeps logging while it is open.
#include "uSettingsDlg.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <fmt/printf.h>

#include "uAppSettings.h"
#include "uLanguage.h"

namespace kivo {

namespace {

QString Q(const char* AText) {
    return QString::fromUtf8(AText);
}

QString Text(int ANumber) {
    switch (ANumber) {
    case 2:
        return Q(LangText("Wacht...", "Attente...", "Waiting...", "Warte..."));
    case 3:
        return Q(LangText("Bedien nu de fader of knop op de mengtafel...",
                          "Actionnez maintenant le fader ou le bouton de la console...",
                          "Now operate the fader or button on the console...",
                          "Bedienen Sie jetzt den Fader oder die Taste am Mischpult..."));
    case 4:
        return Q(LangText(
            "Niet verbonden met deze mengtafel: kies type, adres en poort en druk op Toepassen.",
            "Pas connecté à cette console : choisissez type, adresse et port puis cliquez sur "
            "Appliquer.",
            "Not connected to this console: choose type, address and port and press Apply.",
            "Nicht mit diesem Mischpult verbunden: Typ, Adresse und Port wählen und Übernehmen "
            "drücken."));
    case 8:
        return Q(LangText("ingedrukt/open", "enfoncé/ouvert", "pressed/open", "gedrückt/offen"));
    case 9:
        return Q(LangText("los/dicht", "relâché/fermé", "released/closed", "los/geschlossen"));
    case 10:
        return Q(
            LangText("Testscan stoppen", "Arrêter le test", "Stop test scan", "Testscan stoppen"));
    case 11:
        return Q(LangText("Testscan starten", "Démarrer le test", "Start test scan",
                          "Testscan starten"));
    case 12:
        return Q(LangText(
            "Airence niet verbonden: kies de Airence, druk op Toepassen en probeer opnieuw.",
            "Airence non connectée : sélectionnez-la, cliquez sur Appliquer et réessayez.",
            "Airence is not connected: select it, press Apply and try again.",
            "Airence nicht verbunden: auswählen, Übernehmen drücken und erneut versuchen."));
    default:
        return {};
    }
}

const char* LearnedDhd() {
    return LangText("Geleerd: %s", "Appris : %s", "Learned: %s", "Gelernt: %s");
}
const char* LearnedAxia() {
    return LangText("Geleerd: %s %d pin %d", "Appris : %s %d broche %d", "Learned: %s %d pin %d",
                    "Gelernt: %s %d Pin %d");
}
const char* LearnedAirence() {
    return LangText("Geleerd: %d - %s", "Appris : %d - %s", "Learned: %d - %s", "Gelernt: %d - %s");
}

// The scan list keeps this many lines, the newest on top.
constexpr int ScanLines = 30;

} // namespace

QString TfrmSettings::WaitingCaption() {
    return Text(2);
}
QString TfrmSettings::ScanCaption(bool AScanning) {
    return AScanning ? Text(10) : Text(11);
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
        StopLearning(Text(4));
        return;
    }
    StopLearning(QString());
    FLearning = ATag;
    target.Button->setText(WaitingCaption());
    FLearnLabel->setText(Text(3));
}

void TfrmSettings::LearnDhdCode(TConsoleEngine* ASender, const std::string& ACode) {
    if (FOldDhdCode)
        FOldDhdCode(ASender, ACode);
    if (FLearning < 0 || FTargets[static_cast<size_t>(FLearning)].Kind != lkDhd)
        return;
    FTargets[static_cast<size_t>(FLearning)].CodeEdit->setText(QString::fromStdString(ACode));
    StopLearning(QString::fromStdString(fmt::sprintf(LearnedDhd(), ACode)));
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
    StopLearning(QString::fromStdString(fmt::sprintf(LearnedAxia(), AKind, AChannel, APin)));
}

void TfrmSettings::LearnAirenceControl(TConsoleEngine* ASender, int32_t AControl, bool AActive,
                                       const std::string& AName) {
    if (FOldAirenceControl)
        FOldAirenceControl(ASender, AControl, AActive, AName);
    if (FScanningAirence) {
        const std::string state = (AActive ? Text(8) : Text(9)).toStdString();
        FAirenceScan->insertItem(
            0, QString::fromStdString(fmt::sprintf("%d - %s: %s", AControl, AName, state)));
        while (FAirenceScan->count() > ScanLines)
            delete FAirenceScan->takeItem(FAirenceScan->count() - 1);
    }
    // Only a press completes: the learned control is the one pressed or opened.
    if (!AActive || FLearning < 0 || FTargets[static_cast<size_t>(FLearning)].Kind != lkAirence)
        return;
    FTargets[static_cast<size_t>(FLearning)].AirenceEdit->setText(QString::number(AControl));
    StopLearning(QString::fromStdString(fmt::sprintf(LearnedAirence(), AControl, AName)));
}

void TfrmSettings::AirenceScanClick() {
    if (!EngineFits(ConsoleTypeAirence, ConsoleTypeAirence)) {
        StopLearning(Text(12));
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
