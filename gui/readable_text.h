// Boxes that show results must stay readable whatever the palette: their text
// keeps a contrast of at least 4.5:1 with their background (WCAG 2, level AA),
// also while disabled, where styles draw text in a faint grey.
#pragma once

#include <QColor>

#include "gui/contrast.h"

class QLineEdit;

namespace korvex::gui {

// The same for Qt's colours.
double ContrastRatio(const QColor &first, const QColor &second);

// `preferred` if it reaches kTextContrastGoal on `background`; otherwise the
// colour closest to it, on the way to black or white, that does (on a mid
// grey that neither reaches, the one of the two with more contrast).
QColor ReadableOn(const QColor &background, const QColor &preferred);

// Where a result box takes its background from.
enum class ResultBackground {
    Own,         // its own base colour, as any edit box
    ParentFace,  // its parent's face colour, so that it reads like a label
};

// Gives `box` (which must have its parent already) that background and text
// readable on it in every colour group, and keeps both so when the palette changes.
void KeepResultReadable(QLineEdit &box, ResultBackground background);

}  // namespace korvex::gui
