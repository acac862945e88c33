/*
 * Converts lengths and rectangles from design pixels to screen pixels by the ratio of the two
 * resolutions.
 */
#include "demo/design_scale.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>

namespace korvex::demo {

DesignScale DesignScale::ForScreen() {
    const QScreen *screen = QGuiApplication::primaryScreen();
    return DesignScale(screen ? screen->logicalDotsPerInch() : kDesignPixelsPerInch);
}

int DesignScale::operator()(int designPixels) const {
    // Rounds to the nearest pixel: 7 design pixels at 96 dots per inch are 5.6, so 6.
    return static_cast<int>(std::lround(designPixels * dotsPerInch_ / kDesignPixelsPerInch));
}

QRect DesignScale::operator()(const DesignRect &rect) const {
    return QRect((*this)(rect.left), (*this)(rect.top), (*this)(rect.width), (*this)(rect.height));
}

}  // namespace korvex::demo
