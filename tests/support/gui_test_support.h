// What the window tests share: an application object for the widgets,
// screenshots on request, and checks that shown results can be read.
#pragma once

#include <QPalette>
#include <QString>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

class QWidget;

namespace korvex::gui_test {

// When KORVEX_SCREENSHOT_DIR is set, saves the window as it looks now to
// that folder under `fileName`.
void SaveScreenshotIfAsked(QWidget &window, const QString &fileName);

// The application palettes that results must stay readable under: the
// style's own, and a dark one as applications commonly set it (light text on
// dark faces, disabled text in mid grey).
enum class Scheme { Light, Dark };
inline constexpr Scheme kSchemes[] = {Scheme::Light, Scheme::Dark};
// For test names and messages.
std::string SchemeName(const ::testing::TestParamInfo<Scheme> &info);
void PrintTo(Scheme scheme, std::ostream *out);

// Switches the running application to `scheme` while it lives.
class ApplicationScheme {
public:
    explicit ApplicationScheme(Scheme scheme);
    ~ApplicationScheme();
    ApplicationScheme(const ApplicationScheme &) = delete;
    ApplicationScheme &operator=(const ApplicationScheme &) = delete;

private:
    QPalette saved_;
};

// Renders `window` and expects the text of every box in `boxes` to have a
// contrast of at least 4.5:1 with the box's background, measured on the
// pixels: the background is the box's commonest colour inside its frame, the
// text its pixel most distinct from that. Records each ratio as a property.
void ExpectReadableText(QWidget &window, const std::vector<QWidget *> &boxes);

}  // namespace korvex::gui_test
