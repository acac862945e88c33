/*
 * Provides the palettes, the pixel measurements and the main function behind the window tests.
 * Both the screenshot and the readability check show the window and run pending events before
 * grabbing it, so that they see it laid out and painted. The check takes two colours from each
 * box, the background first because the text is chosen by its contrast with it. ApplicationScheme
 * changes the palette of the whole application, so an object of it must be alive while the check
 * runs.
 */
#include "tests/support/gui_test_support.h"

#include <QApplication>
#include <QDir>
#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QWidget>
#include <algorithm>

#include "gui/readable_text.h"

namespace korvex::gui_test {
namespace {

constexpr int kBoxFrameWidth = 3;  // pixels of frame and margin inside a box's edge

QPalette DarkPalette() {
    QPalette palette;
    const QColor face(0x35, 0x35, 0x35);
    const QColor field(0x2A, 0x2A, 0x2A);
    const QColor disabledText(0x80, 0x80, 0x80);
    for (auto [role, colour] : {std::pair{QPalette::Window, face}, {QPalette::Button, face},
                                {QPalette::Base, field}, {QPalette::AlternateBase, QColor(0x42, 0x42, 0x42)},
                                {QPalette::WindowText, QColor(Qt::white)}, {QPalette::Text, QColor(Qt::white)},
                                {QPalette::ButtonText, QColor(Qt::white)}, {QPalette::Highlight, QColor(0x2A, 0x82, 0xDA)},
                                {QPalette::HighlightedText, QColor(Qt::black)}})
        palette.setColor(role, colour);
    // The two-argument setColor above writes all colour groups, the disabled one included, so the
    // grey has to come after it or white would replace it.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, disabledText);
    return palette;
}

// Iterating a QHash yields its values, so max_element compares the counts and key() then gives the
// colour. The area must hold at least one pixel and lie inside the image.
QColor CommonestColour(const QImage &image, const QRect &area) {
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) ++counts[image.pixel(x, y)];
    return QColor(std::max_element(counts.cbegin(), counts.cend()).key());
}

// Glyph edges are blended with the background, so the pixel furthest from it is the nearest to the
// true text colour. In a box of one colour nothing beats the starting value and the background
// itself comes back.
QColor MostDistinctColour(const QImage &image, const QRect &area, const QColor &background) {
    QColor distinct = background;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor colour(image.pixel(x, y));
            if (gui::ContrastRatio(colour, background) > gui::ContrastRatio(distinct, background)) distinct = colour;
        }
    return distinct;
}

}  // namespace

void SaveScreenshotIfAsked(QWidget &window, const QString &fileName) {
    const QString folder = qEnvironmentVariable("KORVEX_SCREENSHOT_DIR");
    if (folder.isEmpty()) return;
    window.show();
    QApplication::processEvents();
    // The folder must exist already, as saving does not create it; the suffix of `fileName`
    // selects the image format.
    const QString path = QDir(folder).filePath(fileName);
    EXPECT_TRUE(window.grab().save(path)) << path.toStdString();
}

std::string SchemeName(const ::testing::TestParamInfo<Scheme> &info) { return ::testing::PrintToString(info.param); }

void PrintTo(Scheme scheme, std::ostream *out) { *out << (scheme == Scheme::Light ? "Light" : "Dark"); }

// Light changes nothing, so it means whatever palette was in force at construction.
ApplicationScheme::ApplicationScheme(Scheme scheme) : saved_(QApplication::palette()) {
    if (scheme == Scheme::Dark) QApplication::setPalette(DarkPalette());
}

ApplicationScheme::~ApplicationScheme() { QApplication::setPalette(saved_); }

void ExpectReadableText(QWidget &window, const std::vector<QWidget *> &boxes) {
    window.show();
    QApplication::processEvents();
    const QImage shot = window.grab().toImage();
    for (const QWidget *box : boxes) {
        // The grab uses the window's coordinates, so `window` must be an ancestor of the box. A
        // box of 100 by 20 at (10, 30) is measured from (13, 33) over 94 by 14 pixels.
        const QRect area = QRect(box->mapTo(&window, QPoint()), box->size())
                               .adjusted(kBoxFrameWidth, kBoxFrameWidth, -kBoxFrameWidth, -kBoxFrameWidth);
        const QColor background = CommonestColour(shot, area);
        const QColor text = MostDistinctColour(shot, area, background);
        const double contrast = gui::ContrastRatio(text, background);
        // Boxes need distinct object names: gtest keeps only the last value recorded under a key.
        const std::string name = box->objectName().toStdString();
        ::testing::Test::RecordProperty(name, QString::number(contrast, 'f', 2).toStdString());
        EXPECT_GE(contrast, gui::kMinimumTextContrast)
            << name << ": " << text.name().toStdString() << " on " << background.name().toStdString();
    }
}

}  // namespace korvex::gui_test

int main(int argc, char *argv[]) {
    // The application object has to exist before a test creates a widget.
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
