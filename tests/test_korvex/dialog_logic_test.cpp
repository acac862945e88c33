// The test dialog's toolkit-free logic against recording entry points.
#include "test_korvex/dialog_logic.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

// What the fake entry points were asked; file-wide, as plain function pointers need.
std::vector<std::string> calls;
// What FakeWakeUp returns; a test sets it before the action to simulate a failure.
std::int32_t wakeUpResult = 0;
// The seven bytes FakeTxRx hands out for each command, the preparatory one included.
korvex::ReplyBytes valueReply{};

// Returns 1 so that the result differs from the 0 the field holds when nothing was called.
std::int32_t KORVEX_CALL FakeVersion() { return calls.push_back("GetDLLVersion"), 1; }
std::int32_t KORVEX_CALL FakeOpen(std::int32_t slot, const char *name) {
    calls.push_back("OpenComport " + std::to_string(slot) + " " + name);
    return 0;
}
std::int32_t KORVEX_CALL FakeClose(std::int32_t slot) { return calls.push_back("CloseComport " + std::to_string(slot)), 0; }
std::int32_t KORVEX_CALL FakeWakeUp(std::int32_t slot) {
    calls.push_back("WakeUp " + std::to_string(slot));
    return wakeUpResult;
}
// Records the slot, the command and then d2, d3 and d4 with no separator: command 6 with 0, 255,
// 255 becomes "TxRx 0 6 0255255". The unnamed parameters are not recorded, so no test here checks
// them.
std::int32_t KORVEX_CALL FakeTxRx(std::int32_t slot, std::int32_t command, std::int32_t, std::int32_t d2,
                                  std::int32_t d3, std::int32_t d4, std::int32_t, std::int32_t, std::uint8_t *r0,
                                  std::uint8_t *r1, std::uint8_t *r2, std::uint8_t *r3, std::uint8_t *r4,
                                  std::uint8_t *r5, std::uint8_t *r6) {
    calls.push_back("TxRx " + std::to_string(slot) + " " + std::to_string(command) + " " + std::to_string(d2) +
                    std::to_string(d3) + std::to_string(d4));
    // Gathers the separate output pointers so that a loop can fill them; `valueReply` must not be
    // longer than this array.
    std::uint8_t *const out[] = {r0, r1, r2, r3, r4, r5, r6};
    for (std::size_t i = 0; i < valueReply.size(); ++i) *out[i] = valueReply[i];
    return 0;
}

constexpr LinkEntryPoints kAll{FakeVersion, FakeOpen, FakeClose, FakeWakeUp, FakeTxRx};

class DialogLogicTest : public ::testing::Test {
protected:
    // The recorded calls and canned results are globals that outlive a test, so each test starts
    // by resetting them. The default reply holds 0x2A and 0x27, low byte first: 0x272A is 10026
    // tenths, shown as 1002.6 mbar.
    void SetUp() override {
        calls.clear();
        wakeUpResult = 0;
        valueReply = {0x82, 0x2A, 0x27, 0, 0, 0, 0};
    }
};

TEST_F(DialogLogicTest, EachActionCallsItsEntryPointOnSlotZero) {
    DialogLogic logic(kAll);
    logic.fields.portName = "COM3";
    logic.GetDllVersion();
    logic.OpenComport();
    logic.CloseComport();
    EXPECT_EQ(calls, (std::vector<std::string>{"GetDLLVersion", "OpenComport 0 COM3", "CloseComport 0"}));
    EXPECT_EQ(logic.fields.versionResult, 1);
}

TEST_F(DialogLogicTest, GetValueWakesPreparesWaitsAndReadsChannelsZeroToTwo) {
    DialogLogic logic(kAll);
    const auto start = std::chrono::steady_clock::now();
    logic.GetValue();
    // Only a lower limit, since a sleep may last longer than asked on a busy machine.
    EXPECT_GE(std::chrono::steady_clock::now() - start, korvex::kPreparationTime);
    EXPECT_EQ(calls, (std::vector<std::string>{"WakeUp 0", "TxRx 0 6 0255255", "TxRx 0 2 012"}));
    EXPECT_EQ(logic.fields.valueText, "1002.6 mbar");
}

// With the wake-up failing, the list of calls must end there: neither TxRx command follows, and
// the -1 reaches the result field while the old text stays.
TEST_F(DialogLogicTest, AFailedWakeUpStillWaitsAndKeepsTheLastReading) {
    DialogLogic logic(kAll);
    logic.fields.valueText = "12.3 mbar";
    wakeUpResult = -1;
    const auto start = std::chrono::steady_clock::now();
    logic.GetValue();
    EXPECT_GE(std::chrono::steady_clock::now() - start, korvex::kPreparationTime);
    EXPECT_EQ(calls, std::vector<std::string>{"WakeUp 0"});
    EXPECT_EQ(logic.fields.valueResult, -1);
    EXPECT_EQ(logic.fields.valueText, "12.3 mbar");
}

TEST_F(DialogLogicTest, MissingEntryPointsLeaveTheFieldsAsTheyAre) {
    LinkEntryPoints onlyTxRx{};
    onlyTxRx.TxRx = FakeTxRx;  // GetValue needs WakeUp too
    // The second case shows that GetValue checks for both of its entry points before it calls
    // either: TxRx alone must not be used.
    for (const LinkEntryPoints &entryPoints : {LinkEntryPoints{}, onlyTxRx}) {
        DialogLogic logic(entryPoints);
        logic.fields.valueText = "kept";
        logic.GetDllVersion();
        logic.OpenComport();
        logic.CloseComport();
        logic.GetValue();
        EXPECT_TRUE(calls.empty());
        EXPECT_EQ(logic.fields.versionResult, 0);
        EXPECT_EQ(logic.fields.valueText, "kept");
    }
}

// The bytes in the order of the reply, low before high: 0x09, 0x00 is 9 tenths and must show as
// "0.9", with the zero before the point.
struct PressureCase {
    std::uint8_t low, high;
    const char *text;
};

class PressureTextTest : public ::testing::TestWithParam<PressureCase> {};

// Read unsigned: the demo's -0.1 mbar is 6553.5 mbar here.
TEST_P(PressureTextTest, ShowsTenthsOfMillibarsUnsigned) {
    const korvex::ReplyBytes reply{0x82, GetParam().low, GetParam().high, 0, 0, 0, 0};
    EXPECT_EQ(PressureText(reply), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Replies, PressureTextTest,
                         ::testing::Values(PressureCase{0x2A, 0x27, "1002.6 mbar"},
                                           PressureCase{0xFF, 0xFF, "6553.5 mbar"},
                                           PressureCase{0x00, 0x00, "0.0 mbar"},
                                           PressureCase{0x09, 0x00, "0.9 mbar"}));

TEST(ParseResultTextTest, DecimalNumbersElseZero) {
    EXPECT_EQ(ParseResultText("-21"), -21);
    // 4294967295 is 2^32 - 1, too large for a signed 32-bit result; it must give 0 and not wrap
    // round to -1.
    EXPECT_EQ(ParseResultText("4294967295"), 0);
    EXPECT_EQ(ParseResultText("x"), 0);
    EXPECT_EQ(ParseResultText(""), 0);
}

}  // namespace
