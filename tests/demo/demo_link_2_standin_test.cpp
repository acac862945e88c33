// DEMO_LINK_2's window with the KORVEX_2 stand-in and simulated loggers.
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

#include "demo/link_2/Demo_main.h"
#include "sim/logger_sim.h"
#include "tests/support/gui_test_support.h"

namespace {

using korvex::sim::LoggerSim;

TEST(DemoLink2StandInTest, OpensByPortNumberReadsAndReleasesThePortsOnClose) {
    // The stand-in opens port N as PREFIX + N; point ports 1 and 2 at the loggers.
    QTemporaryDir ports;
    ASSERT_TRUE(ports.isValid());
    // The prefix ends in a file name stem, not a folder, so with PREFIX + N port 2 becomes "port2"
    // inside the temporary folder.
    const std::filesystem::path prefix = std::filesystem::path(ports.path().toStdString()) / "port";
    LoggerSim logger1, logger2;
    std::filesystem::create_symlink(logger1.DevicePath(), prefix.string() + "1");
    std::filesystem::create_symlink(logger2.DevicePath(), prefix.string() + "2");
    // The variable has to be set before the first open click, because the port name is built from
    // it.
    setenv("KORVEX2_PORT_PREFIX", prefix.c_str(), 1);

    {
        korvex::demo::link_2::TForm1 form;
        // The first box keeps its initial "1", so the two buttons open ports 1 and 2.
        form.Edit2->setText("2");
        form.Button1->click();
        form.Button2->click();
        // 4294967295 is 0xFFFFFFFF read as unsigned, the value the result box shows for a failed
        // open.
        EXPECT_NE(form.Edit9->text(), "4294967295");
        EXPECT_NE(form.Edit10->text(), "4294967295");
        EXPECT_NE(form.logic.Handle1, form.logic.Handle2);

        form.Button3->click();
        for (QLineEdit *box : {form.Edit3, form.Edit6}) EXPECT_EQ(box->text(), "1002.6 mbar");
        for (QLineEdit *box : {form.Edit5, form.Edit8}) EXPECT_EQ(box->text(), "21.49 \u00B0C");
        EXPECT_EQ(form.Edit9->text(), "0");
        EXPECT_EQ(form.Edit10->text(), "0");
        korvex::gui_test::SaveScreenshotIfAsked(form, "demo_link_2.png");
        // The ports have to be released here, or the window below could not open port 1 again.
        form.close();
    }

    // Closed on close: a new window opens the same ports again.
    korvex::demo::link_2::TForm1 again;
    again.Button1->click();
    EXPECT_NE(again.Edit9->text(), "4294967295");
    // No link named "port9" exists in the temporary folder, so this open has to fail.
    again.Edit1->setText("9");
    again.Button1->click();
    EXPECT_EQ(again.Edit9->text(), "4294967295");
    again.close();
    // The environment belongs to the whole process, so the setting would otherwise reach tests
    // that run later.
    unsetenv("KORVEX2_PORT_PREFIX");
}

}  // namespace
