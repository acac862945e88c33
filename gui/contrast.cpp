#include "gui/contrast.h"

#include <cmath>

namespace korvex::gui {
namespace {

constexpr int kColourSteps = 255;
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBlack{0, 0, 0};

// WCAG 2 relative luminance of an sRGB colour.
double RelativeLuminance(const Rgb &colour) {
    const auto linear = [](std::uint8_t value) {
        const double channel = value / 255.0;
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.red) + 0.7152 * linear(colour.green) + 0.0722 * linear(colour.blue);
}

bool Readable(const Rgb &first, const Rgb &second) { return ContrastRatio(first, second) >= kTextContrastGoal; }

Rgb Blend(const Rgb &from, const Rgb &to, int step) {
    const auto channel = [step](int a, int b) { return static_cast<std::uint8_t>(a + (b - a) * step / kColourSteps); };
    return {channel(from.red, to.red), channel(from.green, to.green), channel(from.blue, to.blue)};
}

}  // namespace

double ContrastRatio(const Rgb &first, const Rgb &second) {
    const double a = RelativeLuminance(first) + 0.05;
    const double b = RelativeLuminance(second) + 0.05;
    return a > b ? a / b : b / a;
}

Rgb ReadableOn(const Rgb &other, const Rgb &preferred) {
    if (Readable(preferred, other)) return preferred;
    // Away from the other colour on the preferred colour's side if that side
    // can reach the goal, else towards whichever of black and white stands out more.
    const bool lighter = RelativeLuminance(preferred) > RelativeLuminance(other);
    Rgb extreme = lighter ? kWhite : kBlack;
    if (!Readable(extreme, other)) extreme = ContrastRatio(kWhite, other) > ContrastRatio(kBlack, other) ? kWhite : kBlack;
    if (!Readable(extreme, other)) return extreme;
    // The fewest steps towards it that reach the goal.
    int unreadable = 0;
    int readable = kColourSteps;
    while (readable - unreadable > 1) {
        const int step = (unreadable + readable) / 2;
        (Readable(Blend(preferred, extreme, step), other) ? readable : unreadable) = step;
    }
    return Blend(preferred, extreme, readable);
}

}  // namespace korvex::gui
