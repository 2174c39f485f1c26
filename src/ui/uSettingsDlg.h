#pragma once
// The settings dialog: console type with address and port, the trigger panels
// of the four console families, learning triggers from the running console, the
// Airence test scan, and the hub's listen port. Built in code every time it is
// opened, so its texts are always in the current language.
#include <QDialog>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "uConsole.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QScrollArea;
class QShowEvent;
class QTabWidget;
class QWidget;

namespace kivo {

// The console type number of each position of the type list.
inline constexpr std::array<int32_t, 6> ConsoleTypeValues{0, 1, 2, 3, 4, 5};

// Which family of raw console events completes a learn button.
enum TLearnKind : int32_t {
    lkDhd = 0,
    lkAxia = 1,
    lkAirence = 2,
};

// One learn button and the controls it fills; unused fields stay null.
struct TLearnTarget {
    TLearnKind Kind = lkDhd;
    QLineEdit* CodeEdit = nullptr;    // lkDhd
    QComboBox* KindCombo = nullptr;   // lkAxia: "GPO"/"GPI"
    QLineEdit* ChannelEdit = nullptr; // lkAxia
    QComboBox* PinCombo = nullptr;    // lkAxia: start pin list (5 items) or stop pin list (6)
    QLineEdit* AirenceEdit = nullptr; // lkAirence
    QPushButton* Button = nullptr;
};

// Rows of the trigger panels: index 0 is next live (no stop controls), 1..3 the players.
struct TDhdRow {
    QLineEdit* StartEdit = nullptr;
    QLineEdit* StopEdit = nullptr;
    QComboBox* StopActionCombo = nullptr;
};

struct TAxiaRow {
    QComboBox* KindCombo = nullptr;
    QLineEdit* ChannelEdit = nullptr;
    QComboBox* StartPinCombo = nullptr;
    QComboBox* StopPinCombo = nullptr;
    QComboBox* StopActionCombo = nullptr;
};

struct TAirenceRow {
    QLineEdit* ControlEdit = nullptr;
    QComboBox* StopActionCombo = nullptr;
};

class TfrmSettings : public QDialog {
    Q_OBJECT

public:
    // Shows the dialog modally over AOwner and frees it. True when it was closed
    // with OK or Apply saved the settings at least once. AConsole may be null.
    // AOnSaved runs after every successful save (Apply or OK), the dialog still open.
    static bool Execute(QWidget* AOwner, TConsoleEngine* AConsole,
                        const std::function<void()>& AOnSaved = {});
    // Runs after every successful save (Apply or OK).
    std::function<void()> OnSaved;

    // Builds the whole dialog from AppSettings and, when there is an engine, takes
    // over its OnDhdCode, OnAxiaPin and OnAirenceControl (each passed on).
    TfrmSettings(QWidget* AOwner, TConsoleEngine* AConsole);
    // Gives the engine its three handlers back, whatever they were.
    ~TfrmSettings() override;

    // The caption of an idle learn button.
    static QString LearnCaption();
    // The computer name shown on the network page: COMPUTERNAME, else the host name.
    static std::string ComputerName();

    // What the dialog shows, for the window tests and the screenshots.
    bool Applied() const { return FApplied; }
    int Learning() const { return FLearning; }
    bool ScanningAirence() const { return FScanningAirence; }
    int32_t SelectedType() const;
    const std::vector<TLearnTarget>& Targets() const { return FTargets; }
    const TDhdRow& DhdRow(int AIndex) const { return FDhd.at(static_cast<size_t>(AIndex)); }
    const TAxiaRow& AxiaRow(int AIndex) const { return FAxia.at(static_cast<size_t>(AIndex)); }
    const TAirenceRow& AirenceRow(int AIndex) const {
        return FAirence.at(static_cast<size_t>(AIndex));
    }
    QTabWidget* Pages() const { return FPages; }
    QWidget* TabConsole() const { return FTabConsole; }
    QWidget* TabNetwork() const { return FTabNetwork; }
    QComboBox* TypeList() const { return FType; }
    QLineEdit* HostEdit() const { return FHost; }
    QLineEdit* PortEdit() const { return FPort; }
    QLabel* HostLabel() const { return FHostLabel; }
    QLabel* PortLabel() const { return FPortLabel; }
    QWidget* DhdPanel() const { return FDhdPanel; }
    QWidget* AxiaPanel() const { return FAxiaPanel; }
    QWidget* IoPanel() const { return FIoPanel; }
    QWidget* AirencePanel() const { return FAirencePanel; }
    QComboBox* IoPort() const { return FIoPort; }
    QLabel* HintLabel() const { return FHint; }
    QLabel* LearnLabel() const { return FLearnLabel; }
    QListWidget* AirenceScan() const { return FAirenceScan; }
    QPushButton* AirenceScanButton() const { return FAirenceScanButton; }
    QLineEdit* ListenPortEdit() const { return FListenPort; }
    QLabel* NetInfo() const { return FNetInfo; }
    QLineEdit* ListenAddressEdit() const { return FListenAddress; }
    QLineEdit* AllowedHostsEdit() const { return FAllowedHosts; }
    QLineEdit* StatusPortEdit() const { return FStatusPort; }
    QCheckBox* StatusReachableCheck() const { return FStatusReachable; }
    QLabel* NetStatus() const { return FNetStatus; }
    QPushButton* ApplyButton() const { return FApplyButton; }
    QPushButton* OkButton() const { return FOkButton; }
    QPushButton* CancelButton() const { return FCancelButton; }

protected:
    void showEvent(QShowEvent* AEvent) override;
    void resizeEvent(QResizeEvent* AEvent) override;
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    // A screen too small for the dialog: it takes what there is and its pages scroll.
    void FitScreen();
    void SetTabOrder();
    // Every label of a field and every button gets an Alt+letter of its own.
    void UpdateMnemonics();
    int Scaled(int AValue) const;
    QLabel* AddLabel(QWidget* AParent, int ALeft, int ATop, int AWidth, const QString& AText,
                     bool ABold);
    QLineEdit* AddEdit(QWidget* AParent, int ALeft, int ATop, int AWidth);
    // An edit that takes digits only: a port, a channel, a control number.
    QLineEdit* AddNumberEdit(QWidget* AParent, int ALeft, int ATop, int AWidth);
    // A label of several lines, AHeight high, its text wrapped to its width from
    // the top left.
    QLabel* AddTextBlock(QWidget* AParent, int ALeft, int ATop, int AWidth, int AHeight,
                         const QString& AText, bool ABold);
    QComboBox* AddCombo(QWidget* AParent, int ALeft, int ATop, int AWidth,
                        const QStringList& AItems);
    QPushButton* AddButton(QWidget* AParent, int ALeft, int ATop, int AWidth, const QString& AText,
                           const std::function<void()>& AClick);
    QPushButton* AddLearnButton(QWidget* AParent, int ALeft, int ATop, TLearnTarget ATarget);
    static QString RowTitle(int AIndex);
    static QString WaitingCaption();
    static QString ScanCaption(bool AScanning);
    // Where the system's stand-in for the dialog font is wider than the one the
    // layout was made for, shrinks the font of a label or button a little until
    // each of ATexts fits its fixed place.
    void FitFont(QWidget* AControl, const QStringList& ATexts) const;
    // The room AControl has for its text: a label's own, a combo box's field, a
    // button's face inside its frame; a panel cuts what reaches below it.
    QSize TextRoom(const QWidget* AControl) const;
    void FitTexts();
    static QStringList StopActionItems();

    void BuildButtonBar();
    void BuildConsolePage();
    void BuildNetworkPage();
    void BuildDhdPanel();
    void BuildAxiaPanel();
    void BuildIoPanel();
    void BuildAirencePanel();

    void StoreHostPort(int32_t AType);
    void ShowHostPort();
    void TypeChange();
    void UpdatePanels();
    void LoadFromSettings();
    void LoadRows();
    void SaveToSettings();
    void SaveRows();
    // Takes the dialog into the settings and writes the file; on failure puts the
    // settings back, shows the reason and returns false.
    bool SaveFile();
    // Refuses a listen address or allow list that is not valid, with the reason
    // shown on the network page.
    bool CheckNetwork();
    // Apply's answer or a refusal, on the page the user is looking at.
    void ShowFeedback(const QString& AText);
    void ApplyClick();
    void OkClick();

    void StopLearning(const QString& AText);
    void LearnClick(int ATag);
    void LearnDhdCode(TConsoleEngine* ASender, const std::string& ACode);
    void LearnAxiaPin(TConsoleEngine* ASender, const std::string& AKind, int32_t AChannel,
                      int32_t APin);
    void LearnAirenceControl(TConsoleEngine* ASender, int32_t AControl, bool AActive,
                             const std::string& AName);
    void AirenceScanClick();
    bool EngineFits(int32_t AType1, int32_t AType2) const;

    TConsoleEngine* FConsole = nullptr;
    TConsoleDhdCodeEvent FOldDhdCode;
    TConsoleAxiaPinEvent FOldAxiaPin;
    TConsoleAirenceControlEvent FOldAirenceControl;
    bool FApplied = false;
    QTabWidget* FPages = nullptr;
    QWidget* FTabConsole = nullptr;
    QWidget* FTabNetwork = nullptr;
    QComboBox* FType = nullptr;
    QLineEdit* FHost = nullptr;
    QLineEdit* FPort = nullptr;
    QLabel* FHostLabel = nullptr;
    QLabel* FPortLabel = nullptr;
    std::string FDhdHost;
    std::string FAxiaHost;
    int32_t FDhdPort = 0;
    int32_t FAxiaPort = 0;
    int32_t FLastType = 0;
    QWidget* FDhdPanel = nullptr;
    QWidget* FAxiaPanel = nullptr;
    QWidget* FIoPanel = nullptr;
    QWidget* FAirencePanel = nullptr;
    QComboBox* FIoPort = nullptr;
    QLabel* FHint = nullptr;
    std::array<TDhdRow, 4> FDhd{};
    std::array<TAxiaRow, 4> FAxia{};
    std::array<TAirenceRow, 4> FAirence{};
    QListWidget* FAirenceScan = nullptr;
    QPushButton* FAirenceScanButton = nullptr;
    bool FScanningAirence = false;
    std::vector<TLearnTarget> FTargets;
    int FLearning = -1;
    QLabel* FLearnLabel = nullptr;
    QLineEdit* FListenPort = nullptr;
    QLabel* FNetInfo = nullptr;
    QLineEdit* FListenAddress = nullptr;
    QLineEdit* FAllowedHosts = nullptr;
    QLineEdit* FStatusPort = nullptr;
    QCheckBox* FStatusReachable = nullptr;
    std::string FStatusAddress; // as loaded, kept while the box keeps its state
    QLabel* FNetStatus = nullptr;
    QWidget* FButtonBar = nullptr;
    QScrollArea* FPageScroll = nullptr; // the pages, scrolling where the dialog is smaller
    QPushButton* FApplyButton = nullptr;
    QPushButton* FOkButton = nullptr;
    QPushButton* FCancelButton = nullptr;
    double FDpi = 96.0;
    bool FBuilt = false;
};

} // namespace kivo
