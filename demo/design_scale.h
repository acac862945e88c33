// Form layouts are drawn in pixels at 120 pixels per inch; on screen they are
// scaled to the screen's logical resolution, as the original forms were.
#pragma once

#include <QRect>

namespace korvex::demo {

inline constexpr int kDesignPixelsPerInch = 120;

// A control's place and size in its parent, in design pixels.
struct DesignRect {
    int left;
    int top;
    int width;
    int height;
};

class DesignScale {
public:
    explicit DesignScale(double logicalDotsPerInch) : dotsPerInch_(logicalDotsPerInch) {}
    // The scale of the primary screen.
    static DesignScale ForScreen();

    int operator()(int designPixels) const;
    QRect operator()(const DesignRect &rect) const;

private:
    double dotsPerInch_;
};

}  // namespace korvex::demo
