// Loading the settings into the dialog and saving them back: the address and
// port each console family keeps, the trigger rows, the network page, and what
// Apply and OK do with a save that works or fails.
#include "uSettingsDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTabWidget>

#include <algorithm>

#include "uAddressFilter.h"
#include "uAppSettings.h"
#include "uSettingsDlgTexts.h"

namespace kivo {

namespace {

QString Q(const std::string& AText) {
    return QString::fromStdString(AText);
}

// The trimmed text as a decimal 32-bit integer; false when it is not one.
bool TextToInt(const QString& AText, int32_t& AValue) {
    bool ok = false;
    const int value = AText.trimmed().toInt(&ok, 10);
    if (ok)
        AValue = value;
    return ok;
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
    int32_t value = 0;
    TextToInt(AText, value);
    return value;
}

std::string KindText(const QComboBox* ACombo) {
    return ACombo->currentIndex() == 1 ? "GPI" : "GPO";
}

} // namespace

// --- address and port per family ------------------------------------------

void TfrmSettings::StoreHostPort(int32_t AType) {
    std::string* host = nullptr;
    int32_t* port = nullptr;
    if (AType == ConsoleTypeAxiaIQ) {
        host = &FAxiaHost;
        port = &FAxiaPort;
    } else if (AType == ConsoleTypeDhd52SX || AType == ConsoleTypeDhd52DX2) {
        host = &FDhdHost;
        port = &FDhdPort;
    } else {
        return;
    }
    *host = FHost->text().trimmed().toStdString();
    TextToInt(FPort->text(), *port); // keeps the old port when the text is no integer
}

void TfrmSettings::ShowHostPort() {
    if (SelectedType() == ConsoleTypeAxiaIQ) {
        FHost->setText(Q(FAxiaHost));
        FPort->setText(QString::number(FAxiaPort));
        FHostLabel->setText(SettingsText(txLiveWireHost));
    } else {
        FHost->setText(Q(FDhdHost));
        FPort->setText(QString::number(FDhdPort));
        FHostLabel->setText(SettingsText(txDhdCore));
    }
}

// --- loading and saving -----------------------------------------------------

void TfrmSettings::LoadFromSettings() {
    if (!AppSettings)
        return;
    const TAppSettings& s = *AppSettings;
    FType->setCurrentIndex(0);
    for (size_t i = 0; i < ConsoleTypeValues.size(); ++i)
        if (ConsoleTypeValues[i] == s.ConsoleType)
            FType->setCurrentIndex(static_cast<int>(i));
    FLastType = SelectedType();
    FDhdHost = s.DhdHost;
    FDhdPort = s.DhdPort;
    FAxiaHost = s.AxiaHost;
    FAxiaPort = s.AxiaPort;
    ShowHostPort();
    LoadRows(); // the Arduino port and the trigger rows
    FListenPort->setText(QString::number(s.ListenPort));
    FListenAddress->setText(Q(s.ListenAddress));
    FAllowedHosts->setText(Q(s.AllowedHosts));
    FStatusPort->setText(QString::number(s.StatusPort));
    FStatusAddress = s.StatusAddress;
    FStatusReachable->setChecked(s.StatusAddress != "127.0.0.1");
    UpdatePanels();
    UpdateMnemonics();
}

void TfrmSettings::SaveToSettings() {
    if (!AppSettings)
        return;
    TAppSettings& s = *AppSettings;
    StoreHostPort(SelectedType());
    s.ConsoleType = SelectedType();
    s.DhdHost = FDhdHost;
    s.DhdPort = FDhdPort;
    s.AxiaHost = FAxiaHost;
    s.AxiaPort = FAxiaPort;
    SaveRows();
    int32_t port = s.ListenPort;
    TextToInt(FListenPort->text(), port);
    s.ListenPort = std::clamp<int32_t>(port, 1, 65535);
    s.ListenAddress = FListenAddress->text().trimmed().toStdString();
    s.AllowedHosts = FAllowedHosts->text().trimmed().toStdString();
    int32_t statusPort = s.StatusPort;
    TextToInt(FStatusPort->text(), statusPort);
    s.StatusPort = std::clamp<int32_t>(statusPort, 0, 65535);
    // A hand-set address stays as long as the box keeps the state it was loaded with.
    const bool reachable = FStatusReachable->isChecked();
    if (reachable != (FStatusAddress != "127.0.0.1"))
        s.StatusAddress = reachable ? "" : "127.0.0.1";
    else
        s.StatusAddress = FStatusAddress;
}

bool TfrmSettings::CheckNetwork() {
    QString problem;
    const QString address = FListenAddress->text().trimmed();
    std::string error;
    TAddressFilter filter;
    if (!address.isEmpty() && !ParseIPv4(address.toStdString()))
        problem = BadListenAddressText(address);
    else if (!filter.Parse(FAllowedHosts->text().trimmed().toStdString(), error))
        problem = Q(error);
    if (problem.isEmpty())
        return true;
    FPages->setCurrentWidget(FTabNetwork);
    ShowFeedback(SaveErrorText(problem.toStdString()));
    return false;
}

void TfrmSettings::ShowFeedback(const QString& AText) {
    if (FPages->currentWidget() == FTabNetwork) {
        FNetStatus->setText(AText);
        FLearnLabel->clear();
    } else {
        FLearnLabel->setText(AText);
        FNetStatus->clear();
    }
}

bool TfrmSettings::SaveFile() {
    if (!AppSettings)
        return false;
    // What is in memory must stay what is on disk and what the engine runs: a
    // save that fails leaves the settings as they were before the click (the
    // window saves them again when the program ends).
    if (!CheckNetwork())
        return false;
    const TAppSettings before = *AppSettings;
    SaveToSettings();
    std::string error;
    if (AppSettings->Save(error)) {
        // Every edit shows what was saved (a port of 99999 is kept as 65535).
        LoadFromSettings();
        if (OnSaved)
            OnSaved();
        return true;
    }
    *AppSettings = before;
    // Window-modal and not blocking: the dialog stays usable behind it and
    // nothing of the program waits for the user to read it.
    const QString text = SaveErrorText(error);
    ShowFeedback(text);
    auto* box =
        new QMessageBox(QMessageBox::Warning, SettingsText(txTitle), text, QMessageBox::Ok, this);
    box->setTextFormat(Qt::PlainText); // the reason may quote a path
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return false;
}

void TfrmSettings::ApplyClick() {
    StopLearning(QString());
    if (!SaveFile())
        return;
    FApplied = true;
    if (FConsole != nullptr)
        FConsole->Start();
    ShowFeedback(FPages->currentWidget() == FTabNetwork ? SettingsText(txSavedInUse)
                                                        : SettingsText(txSavedReconnecting));
}

void TfrmSettings::OkClick() {
    StopLearning(QString());
    if (!SaveFile())
        return; // stays open with the reason shown
    accept();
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
