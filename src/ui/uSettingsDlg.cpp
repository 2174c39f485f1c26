// The dialog's frame: factories, button bar, the two pages, address and port per
// console family, loading, saving, Apply and OK.
#include "uSettingsDlg.h"

#include "uComputerName.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "uAddressFilter.h"
#include "uAppSettings.h"
#include "uKeyboard.h"
#include "uSettingsDlgTexts.h"
#include "uTheme.h"
#include "uWidgets.h"

namespace kivo {

namespace {

QString Q(const std::string& AText) {
    return QString::fromStdString(AText);
}

// The width of the field left of the arrow where a combo box draws its choice, a
// pixel in from each side.
int ComboFieldWidth(const QComboBox* ACombo) {
    QStyleOptionComboBox option;
    option.initFrom(ACombo);
    option.editable = ACombo->isEditable();
    option.frame = ACombo->hasFrame();
    return ACombo->style()
               ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, ACombo)
               .width() -
           2;
}

// Whether each of ATexts fits ARoom in AFont: on one line, or wrapped to its width.
bool TextsFit(const QFont& AFont, const QStringList& ATexts, const QSize& ARoom, bool AWrap) {
    const QFontMetrics metrics(AFont);
    for (const QString& text : ATexts) {
        if (AWrap) {
            const QRect need = metrics.boundingRect(QRect(0, 0, ARoom.width(), 100000),
                                                    Qt::TextWordWrap | Qt::AlignLeft, text);
            if (need.height() > ARoom.height())
                return false;
        } else if (metrics.horizontalAdvance(text) > ARoom.width() ||
                   metrics.height() > ARoom.height()) {
            return false;
        }
    }
    return true;
}

// The trimmed text as a decimal 32-bit integer; false when it is not one.
bool TextToInt(const QString& AText, int32_t& AValue) {
    bool ok = false;
    const int value = AText.trimmed().toInt(&ok, 10);
    if (ok)
        AValue = value;
    return ok;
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

QSize TfrmSettings::TextRoom(const QWidget* AControl) const {
    int width = AControl->width();
    if (const auto* combo = qobject_cast<const QComboBox*>(AControl)) {
        width = ComboFieldWidth(combo);
    } else if (qobject_cast<const QLabel*>(AControl) == nullptr) {
        const QStyle* style = AControl->style();
        // The caption may use the button's margin, but not touch its frame.
        width -=
            2 * (style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, AControl) + Scaled(2));
    }
    int height = AControl->height();
    // A panel clips what reaches beyond its lower edge.
    if (const QWidget* parent = AControl->parentWidget();
        parent == FDhdPanel || parent == FAxiaPanel || parent == FIoPanel ||
        parent == FAirencePanel)
        height = std::min(height, parent->height() - AControl->y());
    return {width, height};
}

void TfrmSettings::FitFont(QWidget* AControl, const QStringList& ATexts) const {
    const auto* label = qobject_cast<const QLabel*>(AControl);
    const bool wrap = label != nullptr && label->wordWrap();
    const QSize room = TextRoom(AControl);
    QFont font = AControl->font();
    const int smallest = Scaled(9);
    while (!TextsFit(font, ATexts, room, wrap) && font.pixelSize() > smallest)
        font.setPixelSize(font.pixelSize() - 1);
    if (font != AControl->font())
        AControl->setFont(font);
}

void TfrmSettings::FitTexts() {
    for (QLabel* label : findChildren<QLabel*>())
        if (label != FLearnLabel && label != FHostLabel &&
            label != FNetStatus) // their texts change while open
            FitFont(label, {label->text()});
    FitFont(FHostLabel, {SettingsText(txLiveWireHost), SettingsText(txDhdCore)});
    for (const TLearnTarget& target : FTargets)
        FitFont(target.Button, {LearnCaption(), WaitingCaption()});
    FitFont(FAirenceScanButton, {ScanCaption(false), ScanCaption(true)});
    for (QPushButton* button : {FApplyButton, FOkButton, FCancelButton})
        FitFont(button, {button->text()});
    for (QComboBox* combo : findChildren<QComboBox*>()) {
        QStringList items;
        for (int i = 0; i < combo->count(); ++i)
            items << combo->itemText(i);
        // The port list holds what the system names: one long device name must
        // not shrink every port. Its list opens as wide as its widest item, and
        // the box cuts only the choice that does not fit.
        if (combo == FIoPort) {
            const QFontMetrics metrics(combo->font());
            int widest = 0;
            for (const QString& item : items)
                widest = std::max(widest, metrics.horizontalAdvance(item));
            const int field = ComboFieldWidth(combo);
            const int room = combo->parentWidget()->width() - combo->x() - Scaled(8);
            combo->resize(std::min(room, combo->width() + std::max(0, widest - field)),
                          combo->height());
            combo->view()->setMinimumWidth(widest + Scaled(32));
            continue;
        }
        FitFont(combo, items);
    }
}

int32_t TfrmSettings::SelectedType() const {
    const int position = FType != nullptr ? FType->currentIndex() : -1;
    if (position < 0 || position >= static_cast<int>(ConsoleTypeValues.size()))
        return 0;
    return ConsoleTypeValues[static_cast<size_t>(position)];
}

// --- screen and keyboard ----------------------------------------------------

void TfrmSettings::FitScreen() {
    const QScreen* screen = parentWidget() != nullptr ? parentWidget()->screen() : this->screen();
    const QSize designed = size();
    QSize room = designed;
    if (screen != nullptr) {
        const QMargins frame = ExpectedFrame(this);
        room = screen->availableGeometry().size() -
               QSize(frame.left() + frame.right(), frame.top() + frame.bottom());
    }
    // Lower than its pages, the dialog scrolls them up and down; it is then made
    // wider by the scroll bar where the screen allows, so that nothing needs a
    // scroll bar across.
    QSize shown = designed;
    if (designed.height() > room.height()) {
        shown.setHeight(room.height());
        const QScrollBar* bar = FPageScroll->verticalScrollBar();
        const int barWidth =
            std::max(bar->sizeHint().width(),
                     bar->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, bar));
        // A pixel or two more: the style the dialog ends up with may draw it wider.
        shown.setWidth(designed.width() + barWidth + Scaled(2));
    }
    shown = shown.boundedTo(room);
    // Never narrower than the pages were laid out for unless the screen is; as low
    // as a few rows, which then scroll.
    setMinimumSize(std::min(shown.width(), designed.width()),
                   std::min(shown.height(), Scaled(300)));
    resize(shown);
}

bool TfrmSettings::eventFilter(QObject* AWatched, QEvent* AEvent) {
    if (AEvent->type() == QEvent::Resize && FPageScroll != nullptr &&
        AWatched == FPageScroll->widget()) {
        // What the pages gained over their designed width goes to the texts that run
        // across them.
        const QWidget* body = FPageScroll->widget();
        const int grown = std::max(0, body->width() - body->minimumWidth());
        for (QLabel* label : {FLearnLabel, FHint, FNetInfo, FNetStatus})
            if (label != nullptr)
                label->resize(Scaled(740) + grown, label->height());
    }
    return QDialog::eventFilter(AWatched, AEvent);
}

void TfrmSettings::resizeEvent(QResizeEvent* AEvent) {
    QDialog::resizeEvent(AEvent);
    if (FButtonBar == nullptr || FPageScroll == nullptr)
        return;
    const int bar = Scaled(48);
    FPageScroll->setGeometry(0, 0, width(), height() - bar);
    FButtonBar->setGeometry(0, height() - bar, width(), bar);
    // The buttons keep their designed distance from the right edge.
    const int designed = Scaled(780);
    const struct {
        QPushButton* Button;
        int Left;
    } buttons[] = {{FApplyButton, 444}, {FOkButton, 556}, {FCancelButton, 668}};
    for (const auto& b : buttons)
        if (b.Button != nullptr)
            b.Button->move(std::max(Scaled(4), width() - (designed - Scaled(b.Left))),
                           b.Button->y());
}

void TfrmSettings::SetTabOrder() {
    // The tabs, then every field of the pages from top to bottom as they were
    // built, then OK, Cancel and Apply.
    std::vector<QWidget*> order{FPages->tabBar()};
    for (QWidget* page : {FTabConsole, FTabNetwork})
        for (QWidget* widget : page->findChildren<QWidget*>())
            if ((widget->focusPolicy() & Qt::TabFocus) != 0 && widget->focusProxy() == nullptr &&
                widget->window() == this && !widget->parentWidget()->inherits("QComboBox"))
                order.push_back(widget);
    order.insert(order.end(), {FOkButton, FCancelButton, FApplyButton});
    for (size_t i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
    FType->setFocus(Qt::OtherFocusReason);
}

void TfrmSettings::UpdateMnemonics() {
    if (FBuilt)
        AssignMnemonics(this);
}

void TfrmSettings::showEvent(QShowEvent* AEvent) {
    QDialog::showEvent(AEvent);
    // Centred over its owner, but never reaching past the screen.
    FitWindowToScreen(this);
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

    FHint = AddLabel(page, 16, 326, 740, SettingsText(txTriggerHint), false);
    FHint->resize(FHint->width(), Scaled(60));
    FHint->setWordWrap(true);
    FHint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void TfrmSettings::BuildNetworkPage() {
    FTabNetwork = new QWidget();
    FPages->addTab(FTabNetwork, SettingsText(txNetworkPage));
    QWidget* page = FTabNetwork;

    QLabel* listenPortLabel = AddLabel(page, 16, 16, 240, SettingsText(txListenPort), false);
    FListenPort = AddEdit(page, 260, 16, 80);
    listenPortLabel->setBuddy(FListenPort);
    FListenPort->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), FListenPort));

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
    FStatusPort = AddEdit(page, 260, 120, 80);
    statusPortLabel->setBuddy(FStatusPort);
    FStatusPort->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), FStatusPort));
    FStatusReachable = new QCheckBox(SettingsText(txStatusReachable), page);
    FStatusReachable->setGeometry(Scaled(356), Scaled(120), Scaled(384), Scaled(23));

    QString info = Q(NetworkText(ComputerName()));
    info.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    FNetInfo = AddLabel(page, 16, 160, 740, info, false);
    FNetInfo->resize(FNetInfo->width(), Scaled(120));
    FNetInfo->setWordWrap(true);
    FNetInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    // Apply's answer and the reason a value is refused, on the page they concern.
    FNetStatus = AddLabel(page, 16, 300, 740, QString(), true);
    FNetStatus->resize(FNetStatus->width(), Scaled(40));
    FNetStatus->setWordWrap(true);
    FNetStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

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

} // namespace kivo
