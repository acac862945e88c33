#include "test_korvex/dialog_units.h"

#include <QFontMetrics>
#include <cmath>

namespace {

constexpr int kXUnitsPerChar = 4;
constexpr int kYUnitsPerChar = 8;
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr int kLettersPerCase = 26;

// Rounded as the platform's MulDiv rounds.
int ScaleRounded(int value, int numerator, int denominator) {
    return static_cast<int>(std::lround(static_cast<double>(value) * numerator / denominator));
}

}  // namespace

// The average width is that of the alphabet in both cases, per letter pair,
// halved and rounded: the dialog manager's own measure.
DialogUnits::DialogUnits(const QFont &font) {
    const QFontMetrics metrics(font);
    const int alphabetWidth = metrics.horizontalAdvance(QString::fromLatin1(kAlphabet));
    averageCharWidth_ = (alphabetWidth / kLettersPerCase + 1) / 2;
    charHeight_ = metrics.height();
}

int DialogUnits::ToPixelsX(int units) const { return ScaleRounded(units, averageCharWidth_, kXUnitsPerChar); }
int DialogUnits::ToPixelsY(int units) const { return ScaleRounded(units, charHeight_, kYUnitsPerChar); }

QRect DialogUnits::ToPixels(const DialogRect &rect) const {
    return QRect(ToPixelsX(rect.left), ToPixelsY(rect.top), ToPixelsX(rect.width), ToPixelsY(rect.height));
}
