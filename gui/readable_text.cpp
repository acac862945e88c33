/*
 * Keeps the text of result boxes readable by deriving their colours from the parent's palette.
 * KeepResultReadable attaches a keeper object to the box, which sets the colours at once and again
 * whenever the parent's palette changes. The contrast itself is computed on plain Rgb values, to
 * which the QColor overloads convert.
 */
#include "gui/readable_text.h"

#include <QEvent>
#include <QLineEdit>
#include <QPalette>
#include <array>

namespace korvex::gui {
namespace {

constexpr std::array kColourGroups{QPalette::Active, QPalette::Inactive, QPalette::Disabled};

Rgb ToRgb(const QColor &colour) {
    return {static_cast<std::uint8_t>(colour.red()), static_cast<std::uint8_t>(colour.green()),
            static_cast<std::uint8_t>(colour.blue())};
}

// Follows the result box's parent: the box takes its colours from the
// parent's palette, now and whenever that palette changes.
class ResultPaletteKeeper : public QObject {
public:
    // The box owns the keeper as its QObject child, so the two are destroyed together. The parent
    // must be set beforehand, because it is dereferenced here.
    ResultPaletteKeeper(QLineEdit &box, ResultBackground background)
        : QObject(&box), box_(box), background_(background) {
        box.parentWidget()->installEventFilter(this);
        Apply();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        // The event is observed and passed on, so the parent still handles it.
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
        // This changes the box's palette, not the watched parent's, so it does not trigger the
        // filter again.
        box_.setPalette(palette);
    }

    QLineEdit &box_;
    ResultBackground background_;
};

}  // namespace

double ContrastRatio(const QColor &first, const QColor &second) { return ContrastRatio(ToRgb(first), ToRgb(second)); }

QColor ReadableOn(const QColor &background, const QColor &preferred) {
    const Rgb colour = ReadableOn(ToRgb(background), ToRgb(preferred));
    return QColor(colour.red, colour.green, colour.blue);
}

void KeepResultReadable(QLineEdit &box, ResultBackground background) { new ResultPaletteKeeper(box, background); }

}  // namespace korvex::gui
