#include "gui/readable_text.h"

#include <QEvent>
#include <QLineEdit>
#include <QPalette>
#include <array>
#include <cmath>

namespace korvex::gui {
namespace {

constexpr int kColourSteps = 255;
constexpr std::array kColourGroups{QPalette::Active, QPalette::Inactive, QPalette::Disabled};

// WCAG 2 relative luminance of an sRGB colour.
double RelativeLuminance(const QColor &colour) {
    const auto linear = [](double channel) {
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
}

bool Readable(const QColor &text, const QColor &background) {
    return ContrastRatio(text, background) >= kTextContrastGoal;
}

QColor Blend(const QColor &from, const QColor &to, int step) {
    const auto channel = [step](int a, int b) { return a + (b - a) * step / kColourSteps; };
    return QColor(channel(from.red(), to.red()), channel(from.green(), to.green()), channel(from.blue(), to.blue()));
}

// Follows the result box's parent: the box takes its colours from the
// parent's palette, now and whenever that palette changes.
class ResultPaletteKeeper : public QObject {
public:
    ResultPaletteKeeper(QLineEdit &box, ResultBackground background)
        : QObject(&box), box_(box), background_(background) {
        box.parentWidget()->installEventFilter(this);
        Apply();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::PaletteChange) Apply();
        return QObject::eventFilter(watched, event);
    }

private:
    void Apply() {
        const bool parentFace = background_ == ResultBackground::ParentFace;
        const QPalette &source = box_.parentWidget()->palette();
        QPalette palette = box_.palette();
        for (QPalette::ColorGroup group : kColourGroups) {
            const QColor base = source.color(group, parentFace ? QPalette::Window : QPalette::Base);
            const QColor text = source.color(group, parentFace ? QPalette::WindowText : QPalette::Text);
            palette.setColor(group, QPalette::Base, base);
            palette.setColor(group, QPalette::Text, ReadableOn(base, text));
        }
        box_.setPalette(palette);
    }

    QLineEdit &box_;
    ResultBackground background_;
};

}  // namespace

double ContrastRatio(const QColor &first, const QColor &second) {
    const double a = RelativeLuminance(first) + 0.05;
    const double b = RelativeLuminance(second) + 0.05;
    return a > b ? a / b : b / a;
}

QColor ReadableOn(const QColor &background, const QColor &preferred) {
    if (Readable(preferred, background)) return preferred;
    // Away from the background on the preferred colour's side if that side
    // can reach the goal, else towards whichever of black and white stands out more.
    const QColor white(Qt::white), black(Qt::black);
    const bool lighter = RelativeLuminance(preferred) > RelativeLuminance(background);
    QColor extreme = lighter ? white : black;
    if (!Readable(extreme, background))
        extreme = ContrastRatio(white, background) > ContrastRatio(black, background) ? white : black;
    if (!Readable(extreme, background)) return extreme;
    // The fewest steps towards it that reach the goal.
    int unreadable = 0;
    int readable = kColourSteps;
    while (readable - unreadable > 1) {
        const int step = (unreadable + readable) / 2;
        (Readable(Blend(preferred, extreme, step), background) ? readable : unreadable) = step;
    }
    return Blend(preferred, extreme, readable);
}

void KeepResultReadable(QLineEdit &box, ResultBackground background) { new ResultPaletteKeeper(box, background); }

}  // namespace korvex::gui
