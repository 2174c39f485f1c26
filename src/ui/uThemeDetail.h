#pragma once
// What the style files share among themselves and with nobody else: blending two
// colours, Fusion's own shade of a tab page, pushing faint text until it reads,
// and the Qt style that draws the focus rings and the indicator outlines.
#include <QColor>
#include <QPalette>

class QStyle;

namespace kivo::theme {

// A is moved AToB of the way towards B, channel by channel (0 gives A, 1 gives B).
QColor Mix(const QColor& A, const QColor& B, double AToB);
// The colour Fusion itself paints a tab page of APalette, before any fallback.
QColor FusionTabPane(const QPalette& APalette);
// Button text and placeholders of APalette pushed from their grounds until they read.
void MakeReadable(QPalette& APalette);
// AStyle (which it takes over) with a visible focus ring on every control and
// indicators outlined so that they show on every ground.
QStyle* NewIndicatorStyle(QStyle* AStyle);

} // namespace kivo::theme
