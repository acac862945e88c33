// The test dialog against the real link library, loaded at run time, and a
// simulated logger; and with the library or some of its entry points missing.
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include "sim/logger_sim.h"
#include "test_korvex/resource.h"
#include "test_korvex/test_korvexDlg.h"
#include "tests/support/gui_test_support.h"

namespace {

using korvex::Frame;
using korvex::sim::LoggerSim;

// The third to fifth bytes are the numbers that the dialog logic passes as d2 to d4: 0, 255, 255
// here, and 0, 1, 2 for the three channels in the request below.
constexpr Frame kPreparatoryFrame{0x86, 0x03, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x79};
constexpr Frame kValueRequestFrame{0x82, 0x02, 0x00, 0x01, 0x02, 0x00, 0x00, 0x43};

// Controls carry their numeric id as object name. findChild gives null when no line edit has that
// name, and the result is used unchecked, so `id` must belong to one.
QString Text(const CTestDlg &dialog, int id) { return dialog.findChild<QLineEdit *>(QString::number(id))->text(); }
void SetText(CTestDlg &dialog, int id, const QString &text) {
    dialog.findChild<QLineEdit *>(QString::number(id))->setText(text);
}
// click() runs the button's handler before it returns, so a test can read the boxes on the next
// line. It does nothing on a disabled button.
void Press(CTestDlg &dialog, int id) { dialog.findChild<QPushButton *>(QString::number(id))->click(); }

TEST(TestDialogTest, HasTheDialogsCaptionAndControls) {
    CTestDlg dialog;
    EXPECT_EQ(dialog.windowTitle(), "TEST KORVEX_1.DLL");
    // Relies on the ids running without gaps from the first to the last, with a control for each.
    for (int id = IDC_VERSION_RESULT; id <= IDC_VALUE_TEXT; ++id)
        EXPECT_NE(dialog.findChild<QWidget *>(QString::number(id)), nullptr) << id;
    for (int id : {IDC_VERSION_RESULT, IDC_OPEN_RESULT, IDC_CLOSE_RESULT, IDC_VALUE_RESULT, IDC_VALUE_TEXT}) {
        EXPECT_FALSE(dialog.findChild<QWidget *>(QString::number(id))->isEnabled()) << id;
        EXPECT_EQ(Text(dialog, id), id == IDC_VALUE_TEXT ? "" : "0");
    }
    EXPECT_TRUE(dialog.findChild<QWidget *>(QString::number(IDC_PORT_NAME))->isEnabled());
}

TEST(TestDialogTest, EveryButtonCallsTheLibraryOnSlotZero) {
    // Declared before the dialog, so it is destroyed after it and outlasts the dialog's use of the
    // port.
    LoggerSim logger;
    CTestDlg dialog;

    Press(dialog, IDC_VERSION_EXECUTE);
    EXPECT_EQ(Text(dialog, IDC_VERSION_RESULT), "1");

    SetText(dialog, IDC_PORT_NAME, QString::fromStdString(logger.DevicePath()));
    Press(dialog, IDC_OPEN_EXECUTE);
    EXPECT_EQ(Text(dialog, IDC_OPEN_RESULT), "0");

    Press(dialog, IDC_VALUE_EXECUTE);
    EXPECT_EQ(Text(dialog, IDC_VALUE_RESULT), "0");
    EXPECT_EQ(Text(dialog, IDC_VALUE_TEXT), "1002.6 mbar");
    // The whole list is compared, so an extra, missing or reordered frame fails. The all-zero
    // Frame{} comes first, ahead of the preparatory frame.
    EXPECT_EQ(logger.ReceivedFrames(), (std::vector<Frame>{Frame{}, kPreparatoryFrame, kValueRequestFrame}));
    korvex::gui_test::SaveScreenshotIfAsked(dialog, "test_korvex.png");

    // Opening an already open slot is refused with -1. The reading further down still succeeds,
    // which shows that the refusal leaves the first connection working.
    Press(dialog, IDC_OPEN_EXECUTE);
    EXPECT_EQ(Text(dialog, IDC_OPEN_RESULT), "-1");

    // The pressure is read unsigned here: the demo's -0.1 mbar is 6553.5 mbar.
    korvex::sim::Readings readings = korvex::sim::PlausibleReadings();
    // Readings are in tenths: -1 travels as 0xFFFF, which read unsigned is 65535, so 6553.5 mbar.
    readings[0] = -1;
    logger.SetReadings(readings);
    Press(dialog, IDC_VALUE_EXECUTE);
    EXPECT_EQ(Text(dialog, IDC_VALUE_TEXT), "6553.5 mbar");

    Press(dialog, IDC_CLOSE_EXECUTE);
    EXPECT_EQ(Text(dialog, IDC_CLOSE_RESULT), "0");
    // Nothing is open any more, so a second close reports -1.
    Press(dialog, IDC_CLOSE_EXECUTE);
    EXPECT_EQ(Text(dialog, IDC_CLOSE_RESULT), "-1");
}

class TestDialogReadabilityTest : public ::testing::TestWithParam<korvex::gui_test::Scheme> {};

// The result boxes stay disabled, and their text readable, also after the
// application switches its palette.
TEST_P(TestDialogReadabilityTest, ResultsAfterGetValueCanBeRead) {
    LoggerSim logger;
    CTestDlg dialog;
    Press(dialog, IDC_VERSION_EXECUTE);
    SetText(dialog, IDC_PORT_NAME, QString::fromStdString(logger.DevicePath()));
    Press(dialog, IDC_OPEN_EXECUTE);
    Press(dialog, IDC_VALUE_EXECUTE);
    // Stops the test if the reading failed: an empty box has no text pixels, and the contrast
    // check below would find only its background.
    ASSERT_EQ(Text(dialog, IDC_VALUE_TEXT), "1002.6 mbar");

    // Has to be a named object: a temporary would restore the old palette before the boxes are
    // measured.
    const korvex::gui_test::ApplicationScheme scheme(GetParam());
    std::vector<QWidget *> boxes;
    for (int id : {IDC_VERSION_RESULT, IDC_OPEN_RESULT, IDC_CLOSE_RESULT, IDC_VALUE_RESULT, IDC_VALUE_TEXT}) {
        boxes.push_back(dialog.findChild<QWidget *>(QString::number(id)));
        EXPECT_FALSE(boxes.back()->isEnabled()) << id;
    }
    korvex::gui_test::ExpectReadableText(dialog, boxes);
}

INSTANTIATE_TEST_SUITE_P(Schemes, TestDialogReadabilityTest, ::testing::ValuesIn(korvex::gui_test::kSchemes),
                         korvex::gui_test::SchemeName);

TEST(TestDialogTest, GetValueWithoutAnOpenPortWaitsShowsMinusOneAndKeepsTheLastReading) {
    CTestDlg dialog;
    // Puts a reading in the box beforehand, so that clearing it on failure would be noticed.
    SetText(dialog, IDC_VALUE_TEXT, "1002.6 mbar");
    QElapsedTimer clock;
    clock.start();
    Press(dialog, IDC_VALUE_EXECUTE);
    // In milliseconds. The lower limit shows that the preparation wait runs even though no port is
    // open; the upper one leaves 1.5 seconds of slack for a slow machine.
    EXPECT_GE(clock.elapsed(), 500);
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_EQ(Text(dialog, IDC_VALUE_RESULT), "-1");
    EXPECT_EQ(Text(dialog, IDC_VALUE_TEXT), "1002.6 mbar");
}

// An empty name gives -2, distinct from the -1 for a slot that is already open.
TEST(TestDialogTest, OpenWithAnEmptyPortNameShowsMinusTwo) {
    CTestDlg dialog;
    Press(dialog, IDC_OPEN_EXECUTE);
    EXPECT_EQ(Text(dialog, IDC_OPEN_RESULT), "-2");
}

struct MissingCase {
    const char *library;
    // "0" is what the box shows from the start, so it means that no version was fetched.
    const char *versionShown;  // after pressing 1005
};

class MissingEntryPointsTest : public ::testing::TestWithParam<MissingCase> {};

// Buttons whose entry points are missing only copy the boxes in and out.
TEST_P(MissingEntryPointsTest, ButtonsWithoutTheirEntryPointsLeaveTheBoxesAsTheyAre) {
    CTestDlg dialog(nullptr, GetParam().library);
    // The boxes get texts that differ from their initial ones, so that a button which resets them
    // is caught.
    SetText(dialog, IDC_PORT_NAME, "COM1");
    SetText(dialog, IDC_VALUE_TEXT, "12.3 mbar");
    QElapsedTimer clock;
    clock.start();
    // Presses all four in one go, so the time limit below covers them together.
    for (int id : {IDC_VERSION_EXECUTE, IDC_OPEN_EXECUTE, IDC_CLOSE_EXECUTE, IDC_VALUE_EXECUTE}) Press(dialog, id);
    EXPECT_LT(clock.elapsed(), 500);  // no wait: the value sequence did not run
    EXPECT_EQ(Text(dialog, IDC_VERSION_RESULT), GetParam().versionShown);
    for (int id : {IDC_OPEN_RESULT, IDC_CLOSE_RESULT, IDC_VALUE_RESULT}) EXPECT_EQ(Text(dialog, id), "0") << id;
    EXPECT_EQ(Text(dialog, IDC_PORT_NAME), "COM1");
    EXPECT_EQ(Text(dialog, IDC_VALUE_TEXT), "12.3 mbar");
}

// The first library cannot be loaded, so no button has its entry point. The partial one has
// GetDLLVersion, which returns 7, and TxRx; without WakeUp the value button still does nothing.
INSTANTIATE_TEST_SUITE_P(Libraries, MissingEntryPointsTest,
                         ::testing::Values(MissingCase{"libkorvex_no_such_library.so", "0"},
                                           MissingCase{KORVEX_PARTIAL_LIBRARY, "7"}));

}  // namespace
