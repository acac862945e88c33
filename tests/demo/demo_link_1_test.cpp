// DEMO_LINK_1's window against the real link library and simulated loggers.
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <gtest/gtest.h>

#include "demo/link_1/Demo_main.h"
#include "korvex_1.h"
#include "sim/logger_sim.h"
#include "tests/ser2net/ser2net_server.h"
#include "tests/support/gui_test_support.h"

namespace {

using korvex::Frame;
using korvex::sim::Behaviour;
using korvex::sim::Fault;
using korvex::sim::LoggerSim;

// The traffic expected from one click on Button3 with the default selections: the preparatory
// request first, then the request for values.
constexpr Frame kPreparatoryFrame{0x86, 0x03, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x79};
constexpr Frame kDefaultValueRequestFrame{0x82, 0x02, 0x00, 0x05, 0x07, 0x00, 0x00, 0x78};

// Gathers the texts in the order given, so one comparison covers several boxes and a failure
// prints them all.
QStringList Texts(std::initializer_list<QLineEdit *> boxes) {
    QStringList texts;
    for (const QLineEdit *box : boxes) texts << box->text();
    return texts;
}

// The next control that the Tab key moves to.
QWidget *NextTabStop(QWidget *control) {
    // The focus chain is a ring that also holds widgets the Tab key passes over, such as the
    // read-only boxes. The loop skips these and ends at the control itself if there is no other
    // tab stop.
    QWidget *next = control->nextInFocusChain();
    while (next != control && !(next->focusPolicy() & Qt::TabFocus)) next = next->nextInFocusChain();
    return next;
}

// GoogleTest builds a new fixture for each test, so each one starts with a fresh form. The ports
// in the library and the default locale are shared by the whole process and must be put back by
// hand.
class DemoLink1Test : public ::testing::Test {
protected:
    void TearDown() override {
        // The program leaves its ports to the library's unload; tests share one process.
        CloseComport(0);
        // Ports 0 and 1 are those of the first and second logger. The test body's local simulators
        // are already destroyed when this runs.
        CloseComport(1);
        // Undoes the language that the parameterised read test sets.
        QLocale::setDefault(QLocale::c());
    }

    // Opens both ports through the form, as a user would, and requires the result 0 for each. It
    // returns void because ASSERT_EQ leaves the function with a plain return.
    void OpenBoth(const LoggerSim &logger1, const LoggerSim &logger2) {
        form.Edit1->setText(QString::fromStdString(logger1.DevicePath()));
        form.Edit2->setText(QString::fromStdString(logger2.DevicePath()));
        form.Button1->click();
        form.Button2->click();
        ASSERT_EQ(Texts({form.Edit9, form.Edit10}), QStringList({"0", "0"}));
    }

    QStringList Logger1Values() { return Texts({form.Edit3, form.Edit4, form.Edit5}); }
    QStringList Logger2Values() { return Texts({form.Edit6, form.Edit7, form.Edit8}); }

    korvex::demo::link_1::TForm1 form;
};

TEST_F(DemoLink1Test, FormCreateLaysOutTheFixedWindowWithTwoPixelGaps) {
    EXPECT_EQ(form.windowTitle(), "Demo program KORVEX_1.DLL");
    EXPECT_EQ(form.GroupBox1->pos(), QPoint(2, 2));
    // QRect::right() is the last column inside the box, x + width - 1, so adding 3 leaves two free
    // pixels. A box at x = 2 with width 100 ends at 101; the next starts at 104, with 102 and 103
    // free.
    EXPECT_EQ(form.GroupBox2->pos(), QPoint(form.GroupBox1->geometry().right() + 3, 2));
    EXPECT_EQ(form.GroupBox3->pos(), QPoint(2, form.GroupBox1->geometry().bottom() + 3));
    EXPECT_EQ(form.GroupBox4->pos(), QPoint(form.GroupBox2->x(), form.GroupBox3->y()));
    // Equal minimum and maximum sizes are what keeps the user from resizing the window.
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    // The same arithmetic gives the right margin: columns count from 0, so a width of right + 3
    // leaves two pixels after the box.
    EXPECT_EQ(form.width(), form.GroupBox2->geometry().right() + 3);
    EXPECT_EQ(form.height(), form.GroupBox3->geometry().bottom() + 3);

    for (QComboBox *list : {form.ComboBox1, form.ComboBox6}) {
        EXPECT_FALSE(list->isEditable());
        ASSERT_EQ(list->count(), 11);
        EXPECT_EQ(list->itemText(10), "AIN2");
    }
    const std::array<int, 6> selected{form.ComboBox1->currentIndex(), form.ComboBox2->currentIndex(),
                                      form.ComboBox3->currentIndex(), form.ComboBox4->currentIndex(),
                                      form.ComboBox5->currentIndex(), form.ComboBox6->currentIndex()};
    // Both loggers start with list positions 0, 5 and 7, which is why the read tests expect
    // pressure, humidity and temperature in this order.
    EXPECT_EQ(selected, (std::array<int, 6>{0, 5, 7, 0, 5, 7}));
    EXPECT_EQ(Texts({form.Edit1, form.Edit2}), QStringList({"COM1", "COM1"}));
    for (QLineEdit *box : {form.Edit3, form.Edit8, form.Edit9, form.Edit10}) {
        EXPECT_TRUE(box->isReadOnly());
        EXPECT_EQ(box->focusPolicy(), Qt::NoFocus);
        EXPECT_TRUE(box->text().isEmpty());
    }
    const std::vector<QWidget *> tabOrder{form.Edit1,     form.Button1,   form.ComboBox1, form.ComboBox2,
                                          form.ComboBox3, form.Edit2,     form.Button2,   form.ComboBox4,
                                          form.ComboBox5, form.ComboBox6, form.Button3};
    // The modulo closes the ring: after Button3, the Tab key must lead back to Edit1. A control
    // missing from the list would also fail here, since its predecessor would lead to it.
    for (std::size_t i = 0; i < tabOrder.size(); ++i)
        EXPECT_EQ(NextTabStop(tabOrder[i]), tabOrder[(i + 1) % tabOrder.size()]) << i;
}

struct LocaleCase {
    QLocale::Language language;
    const char *pressure;
    const char *humidity;
    const char *temperature;
};

// Uses WithParamInterface because the fixture already derives from ::testing::Test; TestWithParam
// would bring in that base a second time.
class DemoLink1ReadTest : public DemoLink1Test, public ::testing::WithParamInterface<LocaleCase> {};

TEST_P(DemoLink1ReadTest, ReadShowsBothLoggersValuesAfterThePreparatoryRequest) {
    const LocaleCase &locale = GetParam();
    // The form already exists at this point, so the German case passes only if the separator is
    // chosen after construction.
    QLocale::setDefault(QLocale(locale.language));
    LoggerSim logger1, logger2;
    OpenBoth(logger1, logger2);

    form.Button3->click();

    const QStringList expected{locale.pressure, locale.humidity, locale.temperature};
    EXPECT_EQ(Logger1Values(), expected);
    EXPECT_EQ(Logger2Values(), expected);
    EXPECT_EQ(Texts({form.Edit9, form.Edit10}), QStringList({"0", "0"}));
    // Compares the complete list of frames, so a repeated, extra or swapped request fails as well
    // as a lacking one.
    for (const LoggerSim *logger : {&logger1, &logger2})
        EXPECT_EQ(logger->ReceivedFrames(), (std::vector<Frame>{kPreparatoryFrame, kDefaultValueRequestFrame}));
    // Limited to one of the locale cases, so the other does not write to the same file name.
    if (locale.language == QLocale::C) korvex::gui_test::SaveScreenshotIfAsked(form, "demo_link_1.png");
}

INSTANTIATE_TEST_SUITE_P(Locales, DemoLink1ReadTest,
                         ::testing::Values(LocaleCase{QLocale::C, "1002.6 mbar", "45.23 %", "21.49 \u00B0C"},
                                           LocaleCase{QLocale::German, "1002,6 mbar", "45,23 %", "21,49 \u00B0C"}));

class DemoLink1ReadabilityTest : public DemoLink1Test,
                                 public ::testing::WithParamInterface<korvex::gui_test::Scheme> {};

// Also after the application switches its palette.
TEST_P(DemoLink1ReadabilityTest, ValuesAndResultsAfterAReadCanBeRead) {
    LoggerSim logger1, logger2;
    OpenBoth(logger1, logger2);
    form.Button3->click();
    // Makes sure that the read has filled the boxes up to the last value; the check below is about
    // text that is really shown.
    ASSERT_EQ(form.Edit8->text(), "21.49 \u00B0C");

    // The scheme comes after the read, so the text already in the boxes has to remain readable
    // under the new palette.
    const korvex::gui_test::ApplicationScheme scheme(GetParam());
    korvex::gui_test::ExpectReadableText(
        form, {form.Edit3, form.Edit4, form.Edit5, form.Edit6, form.Edit7, form.Edit8, form.Edit9, form.Edit10});
}

INSTANTIATE_TEST_SUITE_P(Schemes, DemoLink1ReadabilityTest, ::testing::ValuesIn(korvex::gui_test::kSchemes),
                         korvex::gui_test::SchemeName);

// The port boxes hand network ports to the library as they hand device names.
TEST_F(DemoLink1Test, NetworkPortsInThePortBoxesReadAsLocalOnesDo) {
    LoggerSim logger1, logger2;
    // Declared after the simulators, so the servers are destroyed first, while the devices they
    // serve still exist.
    korvex::testing::Ser2net server1(logger1.DevicePath()), server2(logger2.DevicePath());
    form.Edit1->setText(QString::fromStdString(server1.Rfc2217Url()));
    // One logger is reached by RFC 2217 and the other by a raw connection, so a single read covers
    // both kinds of address.
    form.Edit2->setText(QString::fromStdString(server2.RawUrl()));
    form.Button1->click();
    form.Button2->click();
    ASSERT_EQ(Texts({form.Edit9, form.Edit10}), QStringList({"0", "0"}));
    form.Button3->click();
    const QStringList expected{"1002.6 mbar", "45.23 %", "21.49 \u00B0C"};
    EXPECT_EQ(Logger1Values(), expected);
    EXPECT_EQ(Logger2Values(), expected);
    EXPECT_EQ(Texts({form.Edit9, form.Edit10}), QStringList({"0", "0"}));
    // TearDown would be too late for this, since the local servers are gone by then.
    CloseComport(0);  // while the servers still run
    CloseComport(1);
}

TEST_F(DemoLink1Test, ReadBeforeOpenShowsMinusOneAndEmptiesTheValues) {
    // Old text in the boxes lets the test tell values that were cleared from values that were
    // never written.
    for (QLineEdit *box : {form.Edit3, form.Edit4, form.Edit5, form.Edit6, form.Edit7, form.Edit8})
        box->setText("old");
    form.Button3->click();
    EXPECT_EQ(Texts({form.Edit9, form.Edit10}), QStringList({"-1", "-1"}));
    EXPECT_EQ(Logger1Values() + Logger2Values(), QStringList(6, QString()));
}

TEST_F(DemoLink1Test, StatusClass001ShowsOneAndNoValuesForThatLoggerOnly) {
    // Only the second logger has the fault; the first behaves normally and shows that one logger's
    // failure does not hold back the other's values.
    LoggerSim logger1, logger2(Behaviour{Fault::StatusClass001});
    OpenBoth(logger1, logger2);
    form.Button3->click();
    EXPECT_EQ(Texts({form.Edit9, form.Edit10}), QStringList({"0", "1"}));
    EXPECT_EQ(form.Edit3->text(), "1002.6 mbar");
    EXPECT_EQ(Logger2Values(), QStringList(3, QString()));
    // A logger whose preparatory request did not return 0 gets no value request.
    EXPECT_EQ(logger2.ReceivedFrames(), std::vector<Frame>{kPreparatoryFrame});
}

TEST_F(DemoLink1Test, OpenShowsTheLibrarysResult) {
    LoggerSim logger;
    // Opening a device path that does not exist gives -2, whereas a read without an open port
    // gives -1 in the test above.
    form.Edit1->setText("/dev/korvex-no-such-port");
    form.Button1->click();
    EXPECT_EQ(form.Edit9->text(), "-2");

    form.Edit2->setText(QString::fromStdString(logger.DevicePath()));
    form.Button2->click();
    EXPECT_EQ(form.Edit10->text(), "0");
    // The second click finds the port still open from the first, and the library answers -1
    // instead of opening it again.
    form.Button2->click();
    EXPECT_EQ(form.Edit10->text(), "-1");
}

}  // namespace
