// How the styles paint: a focus ring on every control that has the keyboard,
// and check boxes and radio buttons outlined so that they show on every ground.
#include "uTheme.h"
#include "uThemeDetail.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QPainter>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleOption>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace kivo {

namespace {

using theme::FusionTabPane;
using theme::Mix;

// The colour of a focus mark drawn on AFace: the accent where it stands out at
// 3:1 from the face and from the window around the control, else the face's text.
QColor FocusMarkColor(const QPalette& APalette, const QColor& AFace, QPalette::ColorRole AText) {
    // Fusion shades the face a little either way, and the control may stand on
    // the window or on a tab page.
    // The ring lies just inside the control's border, which must not swallow it.
    const QColor grounds[] = {AFace,
                              AFace.lighter(115),
                              AFace.darker(110),
                              APalette.color(QPalette::Window),
                              TabPaneColor(APalette),
                              ButtonBorderColor(APalette)};
    auto standsOut = [&grounds](const QColor& AColor) {
        for (const QColor& ground : grounds)
            if (ContrastRatio(AColor, ground) < 3.2)
                return false;
        return true;
    };
    for (const QColor& candidate : {APalette.color(QPalette::Highlight), APalette.color(AText),
                                    APalette.color(QPalette::WindowText)})
        if (standsOut(candidate))
            return candidate;
    // Nothing of the palette reaches 3:1 on all of them: black or white will.
    double darkest = 1.0;
    for (const QColor& ground : grounds)
        darkest = std::min(darkest, static_cast<double>(ground.lightnessF()));
    return darkest < 0.45 ? QColor(255, 255, 255) : QColor(0, 0, 0);
}

void DrawFocusRing(QPainter* APainter, const QRect& ARect, const QColor& AColor, int AWidth) {
    APainter->save();
    APainter->setRenderHint(QPainter::Antialiasing, false);
    APainter->setBrush(Qt::NoBrush);
    QPen pen(AColor, AWidth);
    pen.setJoinStyle(Qt::MiterJoin);
    APainter->setPen(pen);
    // A pen of width w draws half of it outside the path: the rectangle is moved in.
    const qreal half = AWidth / 2.0;
    APainter->drawRect(QRectF(ARect).adjusted(half, half, -half, -half));
    APainter->restore();
}

// A focus that the user can see: Fusion marks it with a tint of the accent
// that, on many styles, can hardly be told from the control or from a default
// button, and only after a Tab. Every control with the focus gets a ring of its own.
bool HasFocus(const QStyleOption* AOption) {
    return AOption != nullptr && AOption->state.testFlag(QStyle::State_HasFocus);
}

int RingWidth(const QWidget* AWidget) {
    const int dpi = AWidget != nullptr ? AWidget->logicalDpiX() : 96;
    return std::max(2, static_cast<int>(std::lround(2.0 * dpi / 96.0)));
}

// Fusion outlines check boxes and radio buttons in a shade of the window colour,
// which vanishes on dark styles (a dark box on a dark ground): every indicator
// gets an outline that stands out from both the window and the box.
class TIndicatorStyle : public QProxyStyle {
public:
    explicit TIndicatorStyle(QStyle* AStyle) : QProxyStyle(AStyle) {}

    void drawControl(ControlElement AElement, const QStyleOption* AOption, QPainter* APainter,
                     const QWidget* AWidget) const override {
        QProxyStyle::drawControl(AElement, AOption, APainter, AWidget);
        if (!HasFocus(AOption))
            return;
        const QPalette& pal = AOption->palette;
        if (AElement == CE_PushButton) {
            // Inside the bevel, clear of the default button's outline.
            const int ring = RingWidth(AWidget);
            DrawFocusRing(
                APainter, AOption->rect.adjusted(ring + 1, ring + 1, -ring - 1, -ring - 1),
                FocusMarkColor(pal, pal.color(QPalette::Button), QPalette::ButtonText), ring);
        } else if (AElement == CE_TabBarTab) {
            const int ring = RingWidth(AWidget);
            DrawFocusRing(APainter, AOption->rect.adjusted(ring, ring, -ring, -ring),
                          FocusMarkColor(pal, pal.color(QPalette::Button), QPalette::WindowText),
                          ring);
        } else if (AElement == CE_ShapedFrame &&
                   qobject_cast<const QAbstractItemView*>(AWidget) != nullptr) {
            DrawFocusRing(APainter, AOption->rect,
                          FocusMarkColor(pal, pal.color(QPalette::Base), QPalette::Text),
                          RingWidth(AWidget));
        }
    }

    void drawComplexControl(ComplexControl AControl, const QStyleOptionComplex* AOption,
                            QPainter* APainter, const QWidget* AWidget) const override {
        QProxyStyle::drawComplexControl(AControl, AOption, APainter, AWidget);
        if (AControl != CC_ComboBox || AOption == nullptr ||
            !AOption->state.testFlag(State_HasFocus))
            return;
        const QPalette& pal = AOption->palette;
        DrawFocusRing(APainter, AOption->rect,
                      FocusMarkColor(pal, pal.color(QPalette::Button), QPalette::ButtonText),
                      RingWidth(AWidget));
    }

    void drawPrimitive(PrimitiveElement AElement, const QStyleOption* AOption, QPainter* APainter,
                       const QWidget* AWidget) const override {
        if (AElement == PE_FrameFocusRect && AOption != nullptr) {
            // Around the text of a check box, a tab, the current row of a list.
            const QPalette& pal = AOption->palette;
            DrawFocusRing(APainter, AOption->rect,
                          FocusMarkColor(pal, pal.color(QPalette::Window), QPalette::WindowText),
                          std::max(1, RingWidth(AWidget) / 2));
            return;
        }
        QProxyStyle::drawPrimitive(AElement, AOption, APainter, AWidget);
        if (AElement == PE_PanelLineEdit && AOption != nullptr &&
            AOption->state.testFlag(State_HasFocus) &&
            qobject_cast<const QComboBox*>(AWidget != nullptr ? AWidget->parentWidget()
                                                              : nullptr) == nullptr) {
            // An edit with the keyboard shows its cursor, but a ring says where it is.
            const QPalette& pal = AOption->palette;
            DrawFocusRing(APainter, AOption->rect,
                          FocusMarkColor(pal, pal.color(QPalette::Base), QPalette::Text),
                          RingWidth(AWidget));
        }
        if (AElement == PE_FrameTabWidget) {
            // Fusion lightens the pane of a tab page; where the window text no
            // longer reads on it, the page keeps the window colour the text was made for.
            const QPalette& pal = AOption->palette;
            if (ContrastRatio(pal.color(QPalette::WindowText), FusionTabPane(pal)) < 4.5)
                APainter->fillRect(AOption->rect.adjusted(1, 1, -2, -2),
                                   pal.color(QPalette::Window));
            return;
        }
        if (AElement != PE_IndicatorCheckBox && AElement != PE_IndicatorRadioButton)
            return;
        const QPalette& pal = AOption->palette;
        const QColor window = pal.color(QPalette::Window);
        const QColor base = pal.color(QPalette::Base);
        const QColor pane = TabPaneColor(pal);
        const QColor text = pal.color(QPalette::WindowText);
        QColor outline = text;
        for (double t = 0.45; t < 1.0; t += 0.05) {
            const QColor candidate = Mix(window, text, t);
            if (ContrastRatio(candidate, window) >= 3.3 && ContrastRatio(candidate, base) >= 3.3 &&
                ContrastRatio(candidate, pane) >= 3.3) {
                outline = candidate;
                break;
            }
        }
        APainter->save();
        APainter->setRenderHint(QPainter::Antialiasing, AElement == PE_IndicatorRadioButton);
        APainter->setBrush(Qt::NoBrush);
        APainter->setPen(QPen(outline, 1));
        const QRectF box = QRectF(AOption->rect).adjusted(0.5, 0.5, -0.5, -0.5);
        if (AElement == PE_IndicatorRadioButton)
            APainter->drawEllipse(box.adjusted(1, 1, -1, -1));
        else
            APainter->drawRect(box);
        APainter->restore();
    }
};

} // namespace

QStyle* theme::NewIndicatorStyle(QStyle* AStyle) {
    return new TIndicatorStyle(AStyle);
}

} // namespace kivo
