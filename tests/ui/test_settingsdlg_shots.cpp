// Pictures of the settings dialog, one per console type and the network page,
// for a person to look at. Runs only when KIVO_SCREENSHOT_DIR names a folder,
// for example under Xvfb:
//   KIVO_SCREENSHOT_DIR=/tmp/shots QT_QPA_PLATFORM=xcb QT_FONT_DPI=144
//     xvfb-run -s "-screen 0 1600x1000x24" build/tests/app/test_settingsdlg_shots
// Every run also checks that no control of a page sticks out of its parent or
// covers a sibling, which is what clipped text at another dpi looks like first.
#include "test_settingsdlg_common.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabWidget>

#include <algorithm>
#include <cmath>
#include <string>

using namespace kivo;
using kivo::test::TSettingsDlgTest;

namespace {

const auto* const QtEnv = ::testing::AddGlobalTestEnvironment(new kivo::test::TQtEnvironment);

// Visible children of AParent that leave it or overlap each other. A label may
// reach beyond its parent as long as its text fits the part that is seen.
void ExpectTidy(QWidget* AParent, const std::string& AWhere) {
    std::vector<QWidget*> children;
    for (QObject* o : AParent->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (w != nullptr && !w->isHidden() && !w->isWindow())
            children.push_back(w);
    }
    const QRect inside = AParent->rect();
    for (size_t i = 0; i < children.size(); ++i) {
        const QRect r = children[i]->geometry();
        EXPECT_TRUE(qobject_cast<QLabel*>(children[i]) != nullptr || inside.contains(r))
            << AWhere << ": " << children[i]->metaObject()->className() << " at " << r.x() << ","
            << r.y() << " " << r.width() << "x" << r.height() << " leaves its parent";
        for (size_t j = i + 1; j < children.size(); ++j)
            EXPECT_FALSE(r.intersects(children[j]->geometry()))
                << AWhere << ": " << children[i]->metaObject()->className() << " at " << r.x()
                << "," << r.y() << " overlaps " << children[j]->metaObject()->className() << " at "
                << children[j]->x() << "," << children[j]->y();
    }
}

// A fixed-size label whose text needs more room than it has is cut off.
void ExpectTextFits(QWidget* AParent, const std::string& AWhere) {
    for (QLabel* label : AParent->findChildren<QLabel*>()) {
        if (label->isHidden() || label->text().isEmpty())
            continue;
        const QSize need = label->wordWrap()
                               ? QSize(label->width(), label->heightForWidth(label->width()))
                               : label->sizeHint();
        const int seen = std::min(label->height(), label->parentWidget()->height() - label->y());
        EXPECT_LE(need.width(), label->width()) << AWhere << ": " << label->text().toStdString();
        EXPECT_LE(need.height(), seen) << AWhere << ": " << label->text().toStdString();
    }
    for (QPushButton* button : AParent->findChildren<QPushButton*>()) {
        if (button->isHidden())
            continue;
        EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()) + 8, button->width())
            << AWhere << ": " << button->text().toStdString();
    }
    // A drop-down list shows its choice in the field left of its arrow.
    for (QComboBox* combo : AParent->findChildren<QComboBox*>()) {
        if (combo->isHidden())
            continue;
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = combo->isEditable();
        option.frame = combo->hasFrame();
        const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                           QStyle::SC_ComboBoxEditField, combo);
        for (int i = 0; i < combo->count(); ++i)
            EXPECT_LE(combo->fontMetrics().horizontalAdvance(combo->itemText(i)), field.width() - 2)
                << AWhere << ": " << combo->itemText(i).toStdString();
    }
}

} // namespace

TEST_F(TSettingsDlgTest, EveryPageIsTidyInEveryLanguage) {
    const char* shots = std::getenv("KIVO_SCREENSHOT_DIR");
    const int dpi = static_cast<int>(QGuiApplication::primaryScreen()->logicalDotsPerInch() *
                                     QGuiApplication::primaryScreen()->devicePixelRatio());
    for (uint8_t language = 0; language < 4; ++language) {
        CurrentLanguage = language;
        for (int type = 0; type <= 5; ++type) {
            AppSettings->ConsoleType = type;
            AppSettings->ArduinoPort = 7;
            TfrmSettings dlg(nullptr, nullptr);
            dlg.LearnLabel()->setText(
                "Not connected to this console: choose type, address and port and press Apply.");
            dlg.show();
            const std::string where =
                "language " + std::to_string(language) + " type " + std::to_string(type);
            for (QWidget* panel : {dlg.DhdPanel(), dlg.AxiaPanel(), dlg.IoPanel(),
                                   dlg.AirencePanel(), dlg.TabConsole()}) {
                ExpectTidy(panel, where);
                ExpectTextFits(panel, where);
            }
            ExpectTidy(&dlg, where);
            EXPECT_EQ(dlg.width(), std::lround(780 * dlg.logicalDpiX() / 96.0));
            if (shots != nullptr) {
                const std::string base = std::string(shots) + "/settings-" + std::to_string(dpi) +
                                         "dpi-" + LangCode(language) + "-";
                dlg.grab().save(
                    QString::fromStdString(base + "type" + std::to_string(type) + ".png"));
            }
            if (type == 0) {
                dlg.Pages()->setCurrentWidget(dlg.TabNetwork());
                ExpectTidy(dlg.TabNetwork(), where);
                ExpectTextFits(dlg.TabNetwork(), where);
                if (shots != nullptr)
                    dlg.grab().save(QString::fromStdString(std::string(shots) + "/settings-" +
                                                           std::to_string(dpi) + "dpi-" +
                                                           LangCode(language) + "-network.png"));
            }
            dlg.hide();
        }
    }
}
