// What the window tests share: an application object for the widgets, and
// screenshots on request.
#pragma once

#include <QString>

class QWidget;

namespace korvex::gui_test {

// When KORVEX_SCREENSHOT_DIR is set, saves the window as it looks now to
// that folder under `fileName`.
void SaveScreenshotIfAsked(QWidget &window, const QString &fileName);

}  // namespace korvex::gui_test
