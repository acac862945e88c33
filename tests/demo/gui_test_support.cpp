/*
 * Supplies the main function of the window tests, which creates the QApplication before GoogleTest
 * runs and constructs any widget, and a screenshot helper that does nothing unless an environment
 * variable names a folder.
 */
#include "gui_test_support.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>
#include <gtest/gtest.h>

namespace korvex::gui_test {

void SaveScreenshotIfAsked(QWidget &window, const QString &fileName) {
    const QString folder = qEnvironmentVariable("KORVEX_SCREENSHOT_DIR");
    if (folder.isEmpty()) return;
    window.show();
    // Lets pending show and layout events run before the window is grabbed.
    QApplication::processEvents();
    const QString path = QDir(folder).filePath(fileName);
    EXPECT_TRUE(window.grab().save(path)) << path.toStdString();
}

}  // namespace korvex::gui_test

int main(int argc, char *argv[]) {
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
