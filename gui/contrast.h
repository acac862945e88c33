// Text that shows a result must stay readable whatever the colours: the WCAG 2
// contrast of two colours, and the colour nearest a preferred one that reaches
// a goal. No toolkit: the Qt and the Win32 windows both use it.
#pragma once

#include <cstdint>

namespace korvex::gui {

// What text must reach as drawn.
inline constexpr double kMinimumTextContrast = 4.5;
// What text colours are chosen for (WCAG level AAA): the thin antialiased
// strokes of small text draw a little lighter than their colour, and must
// still reach the minimum.
inline constexpr double kTextContrastGoal = 7.0;

struct Rgb {
    std::uint8_t red;
    std::uint8_t green;
    std::uint8_t blue;
    bool operator==(const Rgb &) const = default;
};

// The WCAG 2 contrast ratio of two opaque colours: 1 (equal) to 21 (black on white).
double ContrastRatio(const Rgb &first, const Rgb &second);

// `preferred` if it reaches kTextContrastGoal against `other`; otherwise the
// colour closest to it, on the way to black or white, that does (against a
// mid grey that neither reaches, the one of the two with more contrast).
// Contrast is symmetric: this finds a text colour for a background as well
// as a background for a text colour.
Rgb ReadableOn(const Rgb &other, const Rgb &preferred);

}  // namespace korvex::gui
