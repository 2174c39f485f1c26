// What a user can read: every text against what it is drawn on, and the check
// box indicators against their ground, measured on the rendered windows in every
// style (not taken from the style files).
#include "test_main_support.h"

#include "uSettingsDlg.h"
#include "uTheme.h"

#include <QCheckBox>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabWidget>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kivo::test {
namespace {

// The most frequent colour of ARect (the ground) and the colour in it that
// differs most from the ground (the ink), as their contrast ratio.
double InkContrast(const QImage& AImage, const QRect& ARect, const QRect& AInk = QRect()) {
    QHash<QRgb, int> counts;
    const QRect area = ARect.intersected(AImage.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[AImage.pixel(x, y)];
    QRgb ground = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            ground = it.key();
        }
    const QRect ink = (AInk.isNull() ? area : AInk).intersected(AImage.rect());
    double best = 1.0;
    for (int y = ink.top(); y <= ink.bottom(); ++y)
        for (int x = ink.left(); x <= ink.right(); ++x)
            best = std::max(best, ContrastRatio(QColor(AImage.pixel(x, y)), QColor(ground)));
    return best;
}

class Contrast : public MainWindowTest {
protected:
    // Every visible label and check box text of AWindow, and every check box
    // indicator, against its ground.
    void Measure(QWidget& AWindow, const std::string& AStyle, const char* AWhere,
                 double& AWorstText, double& AWorstIndicator) {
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

        TfrmSettings dialog(FWindow.get(), nullptr);
        dialog.show();
        // The learn line with a text (no console connected: it says so).
        dialog.Targets().front().Button->click();
        Pump();
        Measure(dialog, style, "settings console page", worstText, worstIndicator);
        if (const char* dump = std::getenv("KIVO_CONTRAST_DUMP"); dump != nullptr && style == dump)
            dialog.grab().save(QStringLiteral("/tmp/contrast_dump.png"));
        dialog.Pages()->setCurrentWidget(dialog.TabNetwork());
        for (const bool checked : {false, true}) {
            dialog.StatusReachableCheck()->setChecked(checked);
            dialog.ApplyButton()->click();
            Pump();
            Measure(dialog, style, "settings network page", worstText, worstIndicator);
        }
        dialog.hide();
    }
    std::printf("lowest contrast over all styles: text %.2f:1, indicator %.2f:1\n", worstText,
                worstIndicator);
    TThemeManager::Apply("Carbon");
}

} // namespace
} // namespace kivo::test
