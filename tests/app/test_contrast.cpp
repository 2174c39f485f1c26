// What a user can read: every text against what it is drawn on, and the check
// box indicators against their ground, measured on the rendered windows in every
// style (not taken from the style files).
#include "test_main_support.h"

#include "uSettingsDlg.h"
#include "uTheme.h"
#include "uWidgets.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QHash>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace kivo::test {
namespace {

// The contrast of two colours, worked out once per pair: the windows hold a few dozen
// colours over hundreds of thousands of pixels, and the sanitizer builds run this at -O0.
class TContrastCache {
public:
    double Ratio(QRgb A, QRgb B) {
        if (A == B)
            return 1.0;
        const quint64 key = (static_cast<quint64>(A) << 32) | B;
        auto it = FRatios.constFind(key);
        if (it == FRatios.cend())
            it = FRatios.insert(key, ContrastRatio(QColor(A), QColor(B)));
        return it.value();
    }

private:
    QHash<quint64, double> FRatios;
};

// AImage in a format whose words are what QImage::pixel gives, so rows can be read
// directly (a window's grab is already one of these).
QImage Words(const QImage& AImage) {
    switch (AImage.format()) {
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        return AImage;
    default: // RGB32 among them: its words get the alpha 0xff that pixel() adds
        return AImage.convertToFormat(QImage::Format_ARGB32);
    }
}

// The colours of ARect with how often each occurs.
QHash<QRgb, int> ColourCounts(const QImage& AImage, const QRect& ARect) {
    QHash<QRgb, int> counts;
    const QImage image = Words(AImage);
    for (int y = ARect.top(); y <= ARect.bottom(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = ARect.left(); x <= ARect.right(); ++x)
            ++counts[line[x]];
    }
    return counts;
}

// The most frequent colour of ARect (the ground) and the colour in it that
// differs most from the ground (the ink), as their contrast ratio.
double InkContrast(const QImage& AImage, const QRect& ARect, const QRect& AInk = QRect()) {
    const QRect area = ARect.intersected(AImage.rect());
    const QHash<QRgb, int> counts = ColourCounts(AImage, area);
    QRgb ground = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            ground = it.key();
        }
    const QRect ink = (AInk.isNull() ? area : AInk).intersected(AImage.rect());
    TContrastCache cache;
    double best = 1.0;
    const QHash<QRgb, int> inkColours = ink == area ? counts : ColourCounts(AImage, ink);
    for (auto it = inkColours.cbegin(); it != inkColours.cend(); ++it)
        best = std::max(best, cache.Ratio(it.key(), ground));
    return best;
}

// How many pixels of ARect changed from ABefore to AAfter by at least 3:1.
int MarkPixels(const QImage& ABefore, const QImage& AAfter) {
    const QImage before = Words(ABefore);
    const QImage after = Words(AAfter);
    TContrastCache cache;
    int count = 0;
    for (int y = 0; y < std::min(before.height(), after.height()); ++y) {
        const auto* was = reinterpret_cast<const QRgb*>(before.constScanLine(y));
        const auto* now = reinterpret_cast<const QRgb*>(after.constScanLine(y));
        for (int x = 0; x < std::min(before.width(), after.width()); ++x)
            if (cache.Ratio(was[x], now[x]) >= 3.0)
                ++count;
    }
    return count;
}

// The most frequent colour of ARect (the ground) and the one that differs most from it.
std::pair<QRgb, QRgb> GroundAndInk(const QImage& AImage, const QRect& ARect) {
    const QHash<QRgb, int> counts = ColourCounts(AImage, ARect.intersected(AImage.rect()));
    QRgb ground = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            ground = it.key();
        }
    QRgb ink = ground;
    double best = 1.0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const double c = ContrastRatio(QColor(it.key()), QColor(ground));
        if (c > best) {
            best = c;
            ink = it.key();
        }
    }
    return {ground, ink};
}

// The colour that most pixels changed to from ABefore to AAfter (by 3:1 at least):
// the focus ring.
QRgb ChangedTo(const QImage& ABefore, const QImage& AAfter) {
    const QImage before = Words(ABefore);
    const QImage after = Words(AAfter);
    QHash<QRgb, int> counts;
    for (int y = 0; y < std::min(before.height(), after.height()); ++y) {
        const auto* was = reinterpret_cast<const QRgb*>(before.constScanLine(y));
        const auto* now = reinterpret_cast<const QRgb*>(after.constScanLine(y));
        for (int x = 0; x < std::min(before.width(), after.width()); ++x)
            if (ContrastRatio(QColor(was[x]), QColor(now[x])) >= 3.0)
                ++counts[now[x]];
    }
    QRgb best = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    return best;
}

class Contrast : public MainWindowTest {
protected:
    // One control of each focusable kind in AWindow: with the keyboard's focus it
    // must carry a mark that differs from its look without focus by 3:1, over at
    // least half its outline (a text cursor alone is not enough).
    void MeasureFocus(QWidget& AWindow, const std::string& AStyle, const char* AWhere,
                      double& AWorstShare) {
        std::vector<QWidget*> controls;
        QStringList kinds;
        for (QWidget* w : AWindow.findChildren<QWidget*>()) {
            if (!w->isVisibleTo(&AWindow) || w->window() != &AWindow || !w->isEnabled() ||
                (w->focusPolicy() & Qt::TabFocus) == 0 || w->focusProxy() != nullptr)
                continue;
            QString kind = QString::fromLatin1(w->metaObject()->className());
            if (auto* b = qobject_cast<QPushButton*>(w); b != nullptr && b->isDefault())
                kind += QStringLiteral(" default");
            if (kinds.contains(kind))
                continue;
            kinds << kind;
            controls.push_back(w);
        }
        ASSERT_FALSE(controls.empty());
        auto* parking = new QWidget(&AWindow); // holds the focus while a control has none
        parking->setFocusPolicy(Qt::StrongFocus);
        parking->setGeometry(0, 0, 1, 1);
        parking->show();
        for (QWidget* control : controls) {
            const QRect area(control->mapTo(&AWindow, QPoint(0, 0)), control->size());
            parking->setFocus(Qt::TabFocusReason);
            Pump();
            const QImage before = AWindow.grab(area).toImage();
            control->setFocus(Qt::TabFocusReason);
            Pump();
            ASSERT_TRUE(control->hasFocus()) << control->metaObject()->className();
            const QImage after = AWindow.grab(area).toImage();
            const int outline = (area.width() + area.height()) *
                                static_cast<int>(std::lround(AWindow.devicePixelRatioF()));
            const int marked = MarkPixels(before, after);
            AWorstShare = std::min(AWorstShare, static_cast<double>(marked) / outline);
            EXPECT_GE(marked, outline / 2)
                << AStyle << " " << AWhere << " " << control->metaObject()->className() << " "
                << control->objectName().toStdString();
        }
        delete parking;
        if (QWidget* focus = AWindow.focusWidget())
            focus->clearFocus();
        Pump();
    }

    // Every visible label and check box text of AWindow, and every check box
    // indicator, against its ground.
    void Measure(QWidget& AWindow, const std::string& AStyle, const char* AWhere,
                 double& AWorstText, double& AWorstIndicator) {
        // Texts as they stand without the focus (its mark is measured on its own).
        if (QWidget* focus = AWindow.focusWidget()) {
            focus->clearFocus();
            Pump();
        }
        const QImage image = AWindow.grab().toImage();
        const double ratio = AWindow.grab().devicePixelRatio();
        auto inWindow = [&](const QWidget* AWidget, QRect ARect) {
            const QPoint topLeft = AWidget->mapTo(&AWindow, ARect.topLeft());
            return QRect(topLeft * ratio, ARect.size() * ratio);
        };
        for (QLabel* label : AWindow.findChildren<QLabel*>()) {
            if (!label->isVisibleTo(&AWindow) || label->text().trimmed().isEmpty() ||
                !label->pixmap().isNull())
                continue;
            const double c = InkContrast(image, inWindow(label, label->contentsRect()));
            AWorstText = std::min(AWorstText, c);
            EXPECT_GE(c, 4.5) << AStyle << " " << AWhere << " " << label->objectName().toStdString()
                              << " \"" << label->text().left(40).toStdString() << "\"";
        }
        for (QPushButton* button : AWindow.findChildren<QPushButton*>()) {
            if (!button->isVisibleTo(&AWindow) || button->text().isEmpty())
                continue;
            const double c =
                InkContrast(image, inWindow(button, button->rect().adjusted(4, 4, -4, -4)));
            AWorstText = std::min(AWorstText, c);
            EXPECT_GE(c, 4.5) << AStyle << " " << AWhere << " button "
                              << button->text().toStdString();
            if (c < 4.5 && std::getenv("KIVO_CONTRAST_DUMP") != nullptr)
                button->grab().save(QStringLiteral("/tmp/contrast_button.png"));
        }
        for (QHeaderView* header : AWindow.findChildren<QHeaderView*>()) {
            if (!header->isVisibleTo(&AWindow))
                continue;
            const QRect section(header->sectionViewportPosition(0), 0, header->sectionSize(0),
                                header->height());
            const double c =
                InkContrast(image, inWindow(header->viewport(), section.adjusted(2, 2, -2, -2)));
            AWorstText = std::min(AWorstText, c);
            EXPECT_GE(c, 4.5) << AStyle << " " << AWhere << " log header";
        }
        for (QLineEdit* edit : AWindow.findChildren<QLineEdit*>()) {
            if (!edit->isVisibleTo(&AWindow) || edit->placeholderText().isEmpty() ||
                !edit->text().isEmpty())
                continue;
            const double c =
                InkContrast(image, inWindow(edit, edit->rect().adjusted(3, 3, -3, -3)));
            AWorstText = std::min(AWorstText, c);
            EXPECT_GE(c, 4.5) << AStyle << " " << AWhere << " placeholder of "
                              << edit->objectName().toStdString();
        }
        for (QWidget* widget : AWindow.findChildren<QWidget*>()) {
            auto* dot = dynamic_cast<TStatusDot*>(widget);
            if (dot == nullptr || !dot->isVisibleTo(&AWindow))
                continue;
            // The dot against the card around it.
            const QRect around = inWindow(dot, dot->rect().adjusted(-4, -4, 4, 4));
            const double c = InkContrast(image, around, inWindow(dot, dot->rect()));
            AWorstIndicator = std::min(AWorstIndicator, c);
            EXPECT_GE(c, 3.0) << AStyle << " " << AWhere << " " << dot->objectName().toStdString()
                              << " " << dot->Color().name().toStdString();
        }
        for (QCheckBox* box : AWindow.findChildren<QCheckBox*>()) {
            if (!box->isVisibleTo(&AWindow))
                continue;
            QStyleOptionButton option;
            option.initFrom(box);
            const QRect indicator =
                box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
            const QRect text =
                box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
            const QRect all = inWindow(box, box->rect());
            const double i = InkContrast(image, all, inWindow(box, indicator));
            const double t = InkContrast(image, all, inWindow(box, text));
            AWorstIndicator = std::min(AWorstIndicator, i);
            AWorstText = std::min(AWorstText, t);
            EXPECT_GE(i, 3.0) << AStyle << " " << AWhere << " indicator of "
                              << box->text().toStdString() << " (checked " << box->isChecked()
                              << ")";
            EXPECT_GE(t, 4.5) << AStyle << " " << AWhere << " " << box->text().toStdString();
        }
    }
};

TEST_F(Contrast, EveryTextAndIndicatorStandsOutInEveryStyle) {
    TThemeManager::LoadStyles();
    AppSettings->ConsoleType = ConsoleTypeDhd52SX;
    AppSettings->Logging = false; // the unchecked box is the one that vanished
    Open();
    // The console card of a lost link: its text in the style's error red.
    FWindow->LinkHealth().Up(lkConsole);
    FWindow->LinkHealth().Down(lkConsole, "closed by the console");
    double worstText = 21.0;
    double worstIndicator = 21.0;
    double worstFocus = 1000.0;
    // A green and an amber dot, and a field that shows its placeholder.
    auto server = Peer("SERVER", "Studio");
    server->Send("STATE AUTO 1");
    ASSERT_TRUE(WaitUntil([&] { return FWindow->Hub()->NextLivePending(); }));
    auto live = Peer("LIVE", "Live");
    FWindow->activateWindow();
    QApplication::setActiveWindow(FWindow.get());
    for (const std::string& style : TThemeManager::AvailableStyles()) {
        SCOPED_TRACE(style);
        TThemeManager::Apply(style);
        FWindow->RefreshStatus();
        Pump();
        ASSERT_NE(FWindow->findChild<TEllipsisLabel*>(QStringLiteral("lblConsoleInfo"))
                      ->FullText()
                      .indexOf(QStringLiteral("lost since")),
                  -1);
        Measure(*FWindow, style, "main window", worstText, worstIndicator);
        MeasureFocus(*FWindow, style, "main window", worstFocus);

        TfrmSettings dialog(FWindow.get(), nullptr);
        dialog.show();
        // The learn line with a text (no console connected: it says so).
        dialog.Targets().front().Button->click();
        Pump();
        Measure(dialog, style, "settings console page", worstText, worstIndicator);
        QApplication::setActiveWindow(&dialog);
        MeasureFocus(dialog, style, "settings console page", worstFocus);
        if (const char* dump = std::getenv("KIVO_CONTRAST_DUMP"); dump != nullptr && style == dump)
            dialog.grab().save(QStringLiteral("/tmp/contrast_dump.png"));
        dialog.Pages()->setCurrentWidget(dialog.TabNetwork());
        for (const bool checked : {false, true}) {
            dialog.StatusReachableCheck()->setChecked(checked);
            dialog.ApplyButton()->click();
            Pump();
            dialog.AllowedHostsEdit()->clear(); // its placeholder shows
            Pump();
            Measure(dialog, style, "settings network page", worstText, worstIndicator);
        }
        MeasureFocus(dialog, style, "settings network page", worstFocus);
        dialog.hide();
        QApplication::setActiveWindow(FWindow.get());
    }
    std::printf("lowest contrast over all styles: text %.2f:1, indicator %.2f:1; focus marks "
                "cover at least %.0f%% of an outline at 3:1\n",
                worstText, worstIndicator, 100.0 * worstFocus);
    TThemeManager::Apply("Carbon");
}

// The texts that matter most, a lost link and one still connecting, read at 4.5:1
// on the card and on the panel around it, and the focus ring of a button stands
// out at 3:1 from the button's border and from the panel, in every style.
// The figures go to the output as a table, lowest first.
TEST_F(Contrast, LostTextAndFocusRingReadInEveryStyle) {
    TThemeManager::LoadStyles();
    AppSettings->ConsoleType = ConsoleTypeDhd52SX;
    Open();
    FWindow->activateWindow();
    QApplication::setActiveWindow(FWindow.get());
    auto* info = Find<TEllipsisLabel>("lblConsoleInfo");
    auto* panel = Find<QWidget>("pnlStatus");
    auto* button = Find<QPushButton>("btnLivePlay");
    struct TRow {
        std::string Style;
        double Lost, Connecting, RingBorder, RingPanel;
    };
    std::vector<TRow> rows;
    for (const std::string& style : TThemeManager::AvailableStyles()) {
        SCOPED_TRACE(style);
        TThemeManager::Apply(style);
        // The text of a card measured against the card's own ground and the panel.
        QColor lostInk;
        auto measure = [&](double& AOnGround) {
            FWindow->RefreshStatus();
            Pump();
            const QImage image = FWindow->grab().toImage();
            const QRect text(info->mapTo(FWindow.get(), QPoint(0, 0)), info->size());
            const auto [ground, ink] = GroundAndInk(image, text);
            const QColor around = image.pixel(panel->mapTo(FWindow.get(), QPoint(2, 2)));
            AOnGround = std::min(ContrastRatio(QColor(ink), QColor(ground)),
                                 ContrastRatio(QColor(ink), around));
            lostInk = QColor(ink);
        };
        TRow row{style, 0, 0, 0, 0};
        FWindow->LinkHealth().Configure(lkConsole, true);
        FWindow->RefreshStatus();
        ASSERT_NE(info->FullText().indexOf(QStringLiteral("connecting")), -1);
        measure(row.Connecting);
        FWindow->LinkHealth().Up(lkConsole);
        FWindow->LinkHealth().Down(lkConsole, "closed by the console");
        FWindow->RefreshStatus();
        ASSERT_NE(info->FullText().indexOf(QStringLiteral("lost since")), -1);
        measure(row.Lost);

        const QRect area(button->mapTo(FWindow.get(), QPoint(0, 0)), button->size());
        FWindow->setFocus();
        button->clearFocus();
        Pump();
        const QImage before = FWindow->grab(area).toImage();
        button->setFocus(Qt::TabFocusReason);
        Pump();
        const QImage after = FWindow->grab(area).toImage();
        const QColor ring(ChangedTo(before, after));
        const QColor border = before.pixel(before.width() / 2, 0);
        const QColor around = FWindow->grab().toImage().pixel(
            Find<QWidget>("pnlTest")->mapTo(FWindow.get(), QPoint(2, 2)));
        row.RingBorder = ContrastRatio(ring, border);
        row.RingPanel = ContrastRatio(ring, around);
        button->clearFocus();

        EXPECT_GE(row.Lost, 4.5);
        // Still a red: the style's error colour, made darker or lighter, not grey.
        const int hue = lostInk.hsvHue();
        EXPECT_TRUE(lostInk.hsvSaturationF() >= 0.25 && (hue <= 20 || hue >= 340))
            << lostInk.name().toStdString();
        EXPECT_GE(row.Connecting, 4.5);
        EXPECT_GE(row.RingBorder, 3.0)
            << ring.name().toStdString() << " on " << border.name().toStdString();
        EXPECT_GE(row.RingPanel, 3.0);
        rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end(), [](const TRow& A, const TRow& B) {
        return std::min(A.Lost, A.RingBorder / 3.0 * 4.5) <
               std::min(B.Lost, B.RingBorder / 3.0 * 4.5);
    });
    std::printf("| style | lost text | connecting text | focus ring on button border | focus "
                "ring on panel |\n|---|---|---|---|---|\n");
    for (const TRow& r : rows)
        std::printf("| %s | %.2f | %.2f | %.2f | %.2f |\n", r.Style.c_str(), r.Lost, r.Connecting,
                    r.RingBorder, r.RingPanel);
    TThemeManager::Apply("Carbon");
}

} // namespace
} // namespace kivo::test
