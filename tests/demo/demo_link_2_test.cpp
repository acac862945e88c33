// DEMO_LINK_2's handle logic against a recording fake of KORVEX_2.
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <deque>
#include <gtest/gtest.h>

#include "demo/link_2/Demo_main.h"
#include "demo/link_2/Interface_DLL_2.h"
#include "tests/support/gui_test_support.h"

namespace {

// One recorded library call. The defaulted comparison lets a test compare the whole call list at
// once, which checks order, arguments and the absence of extra calls. Entries other than TxRx
// store 0 as the command.
struct Call {
    std::string function;
    std::uint32_t handle;  // OpenComport: the port number
    std::uint16_t command;

    bool operator==(const Call &) const = default;
};

// What the fake library was asked, and what it answers.
struct FakeKorvex2 {
    std::vector<Call> calls;
    // Handles that OpenComport hands out, first one first. A test queues one for each open it
    // triggers, since front() on an empty deque is undefined.
    std::deque<std::uint32_t> openHandles;
    std::int32_t txRxResult = 0;
    // The seven reply words, copied out by TxRx whatever result it returns.
    std::array<std::uint16_t, 7> reply{};
} fake;

}  // namespace

extern "C" {

// These definitions carry the library's own function names, so the form's calls link to them and
// end up in the recorder.
std::uint32_t OpenComport(std::int32_t &port) {
    fake.calls.push_back({"OpenComport", static_cast<std::uint32_t>(port), 0});
    const std::uint32_t handle = fake.openHandles.front();
    fake.openHandles.pop_front();
    return handle;
}

void CloseComport(std::uint32_t &handle) { fake.calls.push_back({"CloseComport", handle, 0}); }

// The unnamed parameters are the request's other fields, which the fake doesn't record. The reply
// is written even when the result is a failure, so a test can tell that the form, not the library,
// emptied its boxes.
std::int32_t TxRx(std::uint32_t &handle, std::uint16_t &command, std::uint16_t &, std::uint16_t &, std::uint16_t &,
                  std::uint16_t &, std::uint16_t &, std::uint16_t &, std::uint16_t &r0, std::uint16_t &r1,
                  std::uint16_t &r2, std::uint16_t &r3, std::uint16_t &r4, std::uint16_t &r5, std::uint16_t &r6) {
    fake.calls.push_back({"TxRx", handle, command});
    // An array can't hold references, so the seven outputs are gathered as pointers to be filled
    // in a loop.
    std::uint16_t *const words[] = {&r0, &r1, &r2, &r3, &r4, &r5, &r6};
    for (std::size_t i = 0; i < fake.reply.size(); ++i) *words[i] = fake.reply[i];
    return fake.txRxResult;
}

}  // extern "C"

namespace {

constexpr std::uint16_t kPreparatory = 6;
constexpr std::uint16_t kValues = 2;

Call Open(std::uint32_t port) { return {"OpenComport", port, 0}; }
Call Close(std::uint32_t handle) { return {"CloseComport", handle, 0}; }
Call Request(std::uint32_t handle, std::uint16_t command) { return {"TxRx", handle, command}; }

class DemoLink2Test : public ::testing::Test {
protected:
    // The fake is a global shared by the tests. The form member is constructed before SetUp runs,
    // so the reset also drops anything recorded during construction.
    void SetUp() override { fake = {}; }

    korvex::demo::link_2::TForm1 form;
};

TEST_F(DemoLink2Test, PortBoxesHoldNumbers) {
    EXPECT_EQ(form.windowTitle(), "Demo program KORVEX_2.DLL");
    EXPECT_EQ(form.Edit1->text(), "1");
    EXPECT_EQ(form.Edit2->text(), "1");
    EXPECT_EQ(form.logic.Handle1, 0u);
    EXPECT_EQ(form.logic.Handle2, 0u);
}

// Handle 0 counts as an open port here, so a read without any open still sends requests. Both
// preparatory requests go out before the first value request.
TEST_F(DemoLink2Test, ReadRightAfterStartUsesHandleZeroForBoth) {
    form.Button3->click();
    EXPECT_EQ(fake.calls, (std::vector<Call>{Request(0, kPreparatory), Request(0, kPreparatory), Request(0, kValues),
                                             Request(0, kValues)}));
}

TEST_F(DemoLink2Test, FailedOpenShowsAllOnesAndReadSkipsThatLogger) {
    // The first open fails with all ones, the second returns handle 7.
    fake.openHandles = {0xFFFFFFFF, 7};
    form.Edit1->setText("3");
    form.Edit2->setText("4");
    form.Button1->click();
    form.Button2->click();
    EXPECT_EQ(form.Edit9->text(), "4294967295");
    EXPECT_EQ(form.Edit10->text(), "7");

    // A marker text: if it survives the read, the skipped logger's boxes were left alone rather
    // than emptied.
    form.Edit3->setText("kept");
    // Reply bytes travel in the low bytes of 16-bit words; the high bytes mean nothing.
    fake.reply = {0x0082, 0xFF2A, 0xAB27, 0x00AB, 0x1111, 0x0000, 0x0000};
    // With the high bytes dropped, words 1 and 2 give 0x272A = 10026, shown as 1002.6 mbar, and
    // words 3 and 4 give 0x11AB = 4523, shown as 45.23 %.
    form.Button3->click();

    EXPECT_EQ(fake.calls, (std::vector<Call>{Open(3), Open(4), Request(7, kPreparatory), Request(7, kValues)}));
    EXPECT_EQ(form.Edit3->text(), "kept");
    EXPECT_EQ(form.Edit9->text(), "4294967295");
    EXPECT_EQ(form.Edit6->text(), "1002.6 mbar");
    EXPECT_EQ(form.Edit7->text(), "45.23 %");
    EXPECT_EQ(form.Edit10->text(), "0");
}

class DemoLink2ReadabilityTest : public DemoLink2Test,
                                 public ::testing::WithParamInterface<korvex::gui_test::Scheme> {};

// Also after the application switches its palette.
TEST_P(DemoLink2ReadabilityTest, ValuesAndResultsAfterAReadCanBeRead) {
    fake.openHandles = {5, 6};
    fake.reply = {0x0082, 0x002A, 0x0027, 0x00AB, 0x0011, 0x0065, 0x0008};
    form.Button1->click();
    form.Button2->click();
    form.Button3->click();
    // Stops here if the read showed no value, since the contrast check below is meant for filled
    // boxes.
    ASSERT_EQ(form.Edit3->text(), "1002.6 mbar");

    // Created after the read, so the colours are checked on boxes that were filled before the
    // palette changed.
    const korvex::gui_test::ApplicationScheme scheme(GetParam());
    korvex::gui_test::ExpectReadableText(
        form, {form.Edit3, form.Edit4, form.Edit5, form.Edit6, form.Edit7, form.Edit8, form.Edit9, form.Edit10});
}

INSTANTIATE_TEST_SUITE_P(Schemes, DemoLink2ReadabilityTest, ::testing::ValuesIn(korvex::gui_test::kSchemes),
                         korvex::gui_test::SchemeName);

TEST_F(DemoLink2Test, FailedRequestEmptiesTheValuesAndShowsTheSignedResult) {
    // A negative result has to appear with its sign, unlike a failed open, which is shown as an
    // unsigned number.
    fake.txRxResult = -21;
    form.Edit3->setText("old");
    form.Button3->click();
    EXPECT_EQ(form.Edit3->text(), "");
    EXPECT_EQ(form.Edit9->text(), "-21");
    // No value request after a failed preparatory request.
    EXPECT_EQ(fake.calls, (std::vector<Call>{Request(0, kPreparatory), Request(0, kPreparatory)}));
}

TEST_F(DemoLink2Test, PortTextThatIsNotANumberShowsTheErrorBoxAndOpensNothing) {
    QString shownText;
    // The click below blocks in the message box's own event loop, so the step that reads and
    // dismisses the box has to be queued beforehand. It runs once that loop processes events.
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        // Copied out because the box may be gone by the time click() returns.
        shownText = box->text();
        // Accepting the box ends its event loop; without this the click would not return.
        box->accept();
    });
    form.Edit1->setText("abc");
    form.Button1->click();
    EXPECT_TRUE(shownText.contains("'abc' is not a valid integer value")) << shownText.toStdString();
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_EQ(form.logic.Handle1, 0u);
    EXPECT_EQ(form.Edit9->text(), "");
}

TEST_F(DemoLink2Test, CloseReleasesOnlyTheHandlesThatOpened) {
    // The first open yields handle 5 and the second fails. Both port boxes still hold "1", hence
    // Open(1) twice, and closing the window may release handle 5 but not the all-ones value.
    fake.openHandles = {5, 0xFFFFFFFF};
    form.Button1->click();
    form.Button2->click();
    form.close();
    EXPECT_EQ(fake.calls, (std::vector<Call>{Open(1), Open(1), Close(5)}));
}

}  // namespace
