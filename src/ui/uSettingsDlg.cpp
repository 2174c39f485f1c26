// The dialog's frame: its creation, the factories of its controls, the button bar,
// the two pages, and which panel shows for the console type chosen.
#include "uSettingsDlg.h"

#include "uComputerName.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

#include "uAppSettings.h"
#include "uKeyboard.h"
#include "uSettingsDlgTexts.h"
#include "uTheme.h"

namespace kivo {

namespace {

QString Q(const std::string& AText) {
    return QString::fromStdString(AText);
}

} // namespace

// --- creation ---------------------------------------------------------------

bool TfrmSettings::Execute(QWidget* AOwner, TConsoleEngine* AConsole,
                           const std::function<void()>& AOnSaved) {
    if (!AppSettings)
        return false;
    auto dialog = std::make_unique<TfrmSettings>(AOwner, AConsole);
    dialog->OnSaved = AOnSaved;
    // Modal to its owner only, so the tray icon keeps answering.
    if (AOwner != nullptr)
        dialog->setWindowModality(Qt::WindowModal);
    const bool ok = dialog->exec() == QDialog::Accepted;
    return ok || dialog->FApplied;
}

TfrmSettings::TfrmSettings(QWidget* AOwner, TConsoleEngine* AConsole)
    : QDialog(AOwner), FConsole(AConsole), FLearning(-1) {
    const QScreen* screen = AOwner != nullptr ? AOwner->screen() : QGuiApplication::primaryScreen();
    FDpi = screen != nullptr ? screen->logicalDotsPerInch() : 96.0;

    // No minimise or maximise button (a minimised modal dialog could take the
    // whole program out of reach); it can be made larger, and its pages grow.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    QFont font(QStringLiteral("Segoe UI"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(Scaled(12));
    setFont(font);
    setWindowTitle(SettingsText(txTitle));
    resize(Scaled(780), Scaled(500));

    // The pages fill what the button bar leaves, with a small margin around them.
    // They sit in a scroll area that scrolls only where the dialog is smaller than
    // they were laid out for (a small screen); larger, the pages grow with it.
    FPageScroll = new QScrollArea(this);
    FPageScroll->setObjectName(QStringLiteral("FPageScroll"));
    FPageScroll->setFrameShape(QFrame::NoFrame);
    FPageScroll->setWidgetResizable(true);
    FPageScroll->setFocusPolicy(Qt::NoFocus); // Tab goes to the fields, not their frame
    auto* body = new QWidget();
    const int margin = Scaled(3);
    body->setMinimumSize(width(), height() - Scaled(48));
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(margin, margin, margin, margin);
    FPages = new QTabWidget(body);
    bodyLayout->addWidget(FPages);
    FPageScroll->setWidget(body);
    body->installEventFilter(this); // the long texts widen with the pages
    // Laid out now, so that the pages are built on their designed size.
    FPages->setGeometry(margin, margin, width() - 2 * margin, height() - Scaled(48) - 2 * margin);

    BuildButtonBar();
    BuildConsolePage();
    BuildNetworkPage();
    LoadFromSettings();
    FitTexts();
    FPages->setCurrentWidget(FTabConsole);
    FitScreen();
    SetTabOrder();
    FBuilt = true;
    UpdateMnemonics();
    GuardAltKeys(this);

    if (FConsole != nullptr) {
        FOldDhdCode = FConsole->OnDhdCode;
        FOldAxiaPin = FConsole->OnAxiaPin;
        FOldAirenceControl = FConsole->OnAirenceControl;
        FConsole->OnDhdCode = [this](TConsoleEngine* ASender, const std::string& ACode) {
            LearnDhdCode(ASender, ACode);
        };
        FConsole->OnAxiaPin = [this](TConsoleEngine* ASender, const std::string& AKind,
                                     int32_t AChannel, int32_t APin) {
            LearnAxiaPin(ASender, AKind, AChannel, APin);
        };
        FConsole->OnAirenceControl = [this](TConsoleEngine* ASender, int32_t AControl, bool AActive,
                                            const std::string& AName) {
            LearnAirenceControl(ASender, AControl, AActive, AName);
        };
    }
}

TfrmSettings::~TfrmSettings() {
    if (FConsole != nullptr) {
        FConsole->OnDhdCode = FOldDhdCode;
        FConsole->OnAxiaPin = FOldAxiaPin;
        FConsole->OnAirenceControl = FOldAirenceControl;
    }
}

std::string TfrmSettings::ComputerName() {
    // Windows sets COMPUTERNAME; elsewhere it is normally absent, and an empty
    // "()" would tell the user nothing, so the host name stands in.
    return kivo::ComputerName();
}

// --- factories --------------------------------------------------------------

int TfrmSettings::Scaled(int AValue) const {
    return static_cast<int>(std::lround(AValue * FDpi / 96.0));
}

QLabel* TfrmSettings::AddLabel(QWidget* AParent, int ALeft, int ATop, int AWidth,
                               const QString& AText, bool ABold) {
    auto* label = new QLabel(AText, AParent);
    label->setTextFormat(Qt::PlainText);
    label->setGeometry(Scaled(ALeft), Scaled(ATop) + Scaled(4), Scaled(AWidth), Scaled(18));
    if (ABold) {
        QFont f = label->font();
        f.setBold(true);
        label->setFont(f);
    }
    return label;
}

QLineEdit* TfrmSettings::AddEdit(QWidget* AParent, int ALeft, int ATop, int AWidth) {
    auto* edit = new QLineEdit(AParent);
    edit->setGeometry(Scaled(ALeft), Scaled(ATop), Scaled(AWidth), Scaled(23));
    return edit;
}

QLineEdit* TfrmSettings::AddNumberEdit(QWidget* AParent, int ALeft, int ATop, int AWidth) {
    QLineEdit* edit = AddEdit(AParent, ALeft, ATop, AWidth);
    edit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    return edit;
}

QLabel* TfrmSettings::AddTextBlock(QWidget* AParent, int ALeft, int ATop, int AWidth, int AHeight,
                                   const QString& AText, bool ABold) {
    QLabel* label = AddLabel(AParent, ALeft, ATop, AWidth, AText, ABold);
    label->resize(label->width(), Scaled(AHeight));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

QComboBox* TfrmSettings::AddCombo(QWidget* AParent, int ALeft, int ATop, int AWidth,
                                  const QStringList& AItems) {
    auto* combo = new QComboBox(AParent);
    combo->setEditable(false);
    combo->setGeometry(Scaled(ALeft), Scaled(ATop), Scaled(AWidth), Scaled(23));
    combo->addItems(AItems);
    if (!AItems.isEmpty())
        combo->setCurrentIndex(0);
    return combo;
}

QPushButton* TfrmSettings::AddButton(QWidget* AParent, int ALeft, int ATop, int AWidth,
                                     const QString& AText, const std::function<void()>& AClick) {
    auto* button = new QPushButton(AText, AParent);
    button->setAutoDefault(false);
    button->setGeometry(Scaled(ALeft), Scaled(ATop) - Scaled(1), Scaled(AWidth), Scaled(25));
    if (AClick)
        connect(button, &QPushButton::clicked, this, [AClick] { AClick(); });
    return button;
}

int32_t TfrmSettings::SelectedType() const {
    const int position = FType != nullptr ? FType->currentIndex() : -1;
    if (position < 0 || position >= static_cast<int>(ConsoleTypeValues.size()))
        return 0;
    return ConsoleTypeValues[static_cast<size_t>(position)];
}

// --- pages ------------------------------------------------------------------

void TfrmSettings::BuildButtonBar() {
    FButtonBar = new QWidget(this);
    FButtonBar->setGeometry(0, height() - Scaled(48), width(), Scaled(48));

    FApplyButton =
        AddButton(FButtonBar, 444, 12, 104, SettingsText(txApply), [this] { ApplyClick(); });
    FApplyButton->setToolTip(SettingsText(txApplyTip));
    FOkButton = AddButton(FButtonBar, 556, 12, 104, QStringLiteral("OK"), [this] { OkClick(); });
    FOkButton->setAutoDefault(true);
    FOkButton->setDefault(true);
    // OK is Enter, from every page. An Alt+O of its own would save and close the
    // dialog where the user meant a field whose label shows that letter.
    FOkButton->setProperty("kivoNoMnemonic", true);
    // Escape and the close box reject the dialog as well.
    FCancelButton =
        AddButton(FButtonBar, 668, 12, 104, SettingsText(txCancel), [this] { reject(); });
}

void TfrmSettings::BuildConsolePage() {
    FTabConsole = new QWidget();
    FPages->addTab(FTabConsole, SettingsText(txConsolePage));
    QWidget* page = FTabConsole;

    QLabel* typeLabel = AddLabel(page, 16, 16, 100, SettingsText(txConsoleLabel), false);
    FType = AddCombo(page, 120, 16, 200,
                     {SettingsText(txNoConsole), QStringLiteral("DHD 52SX"),
                      QStringLiteral("DHD 52DX2"), QStringLiteral("Axia IQ (LiveWire)"),
                      QStringLiteral("Arduino AutoFind"),
                      QStringLiteral("D&R Airence MK II (USB HID)")});
    // activated is raised by the user's choice only, never by loading.
    connect(FType, &QComboBox::activated, this, [this](int) { TypeChange(); });
    typeLabel->setBuddy(FType);

    FHostLabel = AddLabel(page, 16, 50, 100, SettingsText(txDhdCore), false);
    FHost = AddEdit(page, 120, 50, 200);
    FPortLabel = AddLabel(page, 340, 50, 50, SettingsText(txHostPort), false);
    FPort = AddEdit(page, 390, 50, 70);
    FHostLabel->setBuddy(FHost);
    FPortLabel->setBuddy(FPort);

    auto addPanel = [&]() {
        auto* panel = new QWidget(page);
        panel->setGeometry(Scaled(8), Scaled(92), Scaled(750), Scaled(200));
        // One of the four shows at a time: their mnemonics may repeat between them.
        panel->setProperty("kivoPanel", true);
        return panel;
    };
    FDhdPanel = addPanel();
    BuildDhdPanel();
    FAxiaPanel = addPanel();
    BuildAxiaPanel();
    FIoPanel = addPanel();
    BuildIoPanel();
    FAirencePanel = addPanel();
    BuildAirencePanel();

    FLearnLabel = AddLabel(page, 16, 300, 740, QString(), true);
    // The accent colour where it reads well on the page (the tab pane is drawn in
    // a shade of the button colour), else the text colour: bold keeps it apart.
    QPalette pal = FLearnLabel->palette();
    pal.setColor(QPalette::WindowText, ReadableOn(pal.color(QPalette::Highlight),
                                                  {pal.color(QPalette::Window), TabPaneColor(pal)},
                                                  pal.color(QPalette::WindowText)));
    FLearnLabel->setPalette(pal);

    FHint = AddTextBlock(page, 16, 326, 740, 60, SettingsText(txTriggerHint), false);
}

void TfrmSettings::BuildNetworkPage() {
    FTabNetwork = new QWidget();
    FPages->addTab(FTabNetwork, SettingsText(txNetworkPage));
    QWidget* page = FTabNetwork;

    QLabel* listenPortLabel = AddLabel(page, 16, 16, 240, SettingsText(txListenPort), false);
    FListenPort = AddNumberEdit(page, 260, 16, 80);
    listenPortLabel->setBuddy(FListenPort);

    QLabel* listenAddressLabel = AddLabel(page, 16, 48, 240, SettingsText(txListenAddress), false);
    FListenAddress = AddEdit(page, 260, 48, 160);
    listenAddressLabel->setBuddy(FListenAddress);
    FListenAddress->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9.]*")), FListenAddress));
    QLabel* allowedLabel = AddLabel(page, 16, 80, 240, SettingsText(txAllowedHosts), false);
    FAllowedHosts = AddEdit(page, 260, 80, 480);
    allowedLabel->setBuddy(FAllowedHosts);
    FAllowedHosts->setToolTip(SettingsText(txAllowedHostsTip));
    FAllowedHosts->setPlaceholderText(SettingsText(txAllowedHostsTip));

    QLabel* statusPortLabel = AddLabel(page, 16, 120, 240, SettingsText(txStatusPort), false);
    FStatusPort = AddNumberEdit(page, 260, 120, 80);
    statusPortLabel->setBuddy(FStatusPort);
    FStatusReachable = new QCheckBox(SettingsText(txStatusReachable), page);
    FStatusReachable->setGeometry(Scaled(356), Scaled(120), Scaled(384), Scaled(23));

    QString info = Q(NetworkText(ComputerName()));
    info.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    FNetInfo = AddTextBlock(page, 16, 160, 740, 120, info, false);

    // Apply's answer and the reason a value is refused, on the page they concern.
    FNetStatus = AddTextBlock(page, 16, 300, 740, 40, QString(), true);
}

void TfrmSettings::TypeChange() {
    StoreHostPort(FLastType);
    FLastType = SelectedType();
    ShowHostPort();
    StopLearning(QString());
    UpdatePanels();
    UpdateMnemonics();
}

void TfrmSettings::UpdatePanels() {
    const int32_t type = SelectedType();
    const bool dhd = type == ConsoleTypeDhd52SX || type == ConsoleTypeDhd52DX2;
    const bool axia = type == ConsoleTypeAxiaIQ;
    FDhdPanel->setVisible(dhd);
    FAxiaPanel->setVisible(axia);
    FIoPanel->setVisible(type == ConsoleTypeArduino);
    FAirencePanel->setVisible(type == ConsoleTypeAirence);
    FHint->setVisible(dhd || axia || type == ConsoleTypeAirence);
    for (QWidget* w : {static_cast<QWidget*>(FHost), static_cast<QWidget*>(FPort),
                       static_cast<QWidget*>(FHostLabel), static_cast<QWidget*>(FPortLabel)})
        w->setVisible(dhd || axia);
    FLearnLabel->setVisible(true);
}

} // namespace kivo
