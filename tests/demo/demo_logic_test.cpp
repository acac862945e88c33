// The demos' toolkit-free logic, which the Qt and the Win32 windows share:
// the Read sequence, the port-number parsing of DEMO_LINK_2, the form design.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "demo/form_design.h"
#include "demo/link_2/form_logic.h"
#include "demo/read_sequence.h"

namespace korvex::demo {
namespace {

// One request as a logger received it, comparable so that a test can check the whole exchange in
// order.
struct Sent {
    int logger;
    std::uint8_t command;
    std::array<std::uint8_t, 5> data;
    bool operator==(const Sent &) const = default;
};

// Each logger answers every request with its result and the same reply.
struct RecordingLoggers {
    std::vector<Sent> sent;
    // Results are indexed by logger number, separately for the two kinds of request, so one logger
    // can fail while the other succeeds.
    std::array<std::int32_t, 2> preparatoryResults{0, 0};
    std::array<std::int32_t, 2> valueResults{0, 0};
    // Low byte first, bytes 1 and 2 give 0x272A = 10026 and bytes 3 and 4 give 0x11AB = 4523.
    ReplyBytes reply{0x82, 0x2A, 0x27, 0xAB, 0x11, 0x99, 0x03};

    // Builds a logger whose request function records into this object. The function keeps a
    // pointer to it, so the RecordingLoggers must outlive the returned LoggerToRead.
    LoggerToRead Logger(int logger, bool isOpen, ValueChannels types) {
        return {isOpen, types, [this, logger](const RequestFields &request, ReplyBytes &out) {
                    sent.push_back({logger, request.command, request.data});
                    // The reply is filled in even for a failing result, so empty values in the
                    // outcome come from ReadLoggers and not from a missing reply.
                    out = reply;
                    return request.command == kPreparatoryRequest.command ? preparatoryResults[logger]
                                                                          : valueResults[logger];
                }};
    }
};

// Channel numbers for the three value boxes, which travel as the first three data bytes of a value
// request.
constexpr ValueChannels kDefaults{0, 5, 7};
constexpr std::array<std::uint8_t, 5> kPreparatoryData{0, 255, 255, 0, 0};

TEST(ReadLoggersTest, PreparesBothWaitsThenReadsEachThatAnsweredZero) {
    RecordingLoggers loggers;
    // The second logger fails its preparatory request, so its channels {2, 9, -1} must not show up
    // in any request.
    loggers.preparatoryResults[1] = -21;
    const auto start = std::chrono::steady_clock::now();
    const ReadOutcome outcome =
        ReadLoggers({loggers.Logger(0, true, kDefaults), loggers.Logger(1, true, {2, 9, -1})}, ",");
    // Only a lower bound is checked, as a busy machine may take longer.
    EXPECT_GE(std::chrono::steady_clock::now() - start, kPreparationTime);

    // Both preparatory requests come first, then a value request to logger 0 alone.
    EXPECT_EQ(loggers.sent, (std::vector<Sent>{{0, 6, kPreparatoryData}, {1, 6, kPreparatoryData},
                                               {0, 2, {0, 5, 7, 0, 0}}}));
    // The outcomes are optional, so the test stops here rather than dereference an empty one.
    ASSERT_TRUE(outcome[0] && outcome[1]);
    // The "," passed to ReadLoggers is the decimal separator: 10026 becomes "1002,6 mbar".
    EXPECT_EQ(outcome[0]->values, (std::array<std::string, 3>{"1002,6 mbar", "45,23 %", "21,49 \u00B0C"}));
    EXPECT_EQ(outcome[0]->result, "0");
    // A failed preparatory request is that logger's result, with empty values.
    EXPECT_EQ(outcome[1]->values, (std::array<std::string, 3>{}));
    EXPECT_EQ(outcome[1]->result, "-21");
}

TEST(ReadLoggersTest, AFailedValueRequestEmptiesTheValues) {
    RecordingLoggers loggers;
    // One positive and one negative result: anything other than 0 counts as a failure, not just
    // negative codes.
    loggers.valueResults = {1, -23};
    const ReadOutcome outcome =
        ReadLoggers({loggers.Logger(0, true, kDefaults), loggers.Logger(1, true, kDefaults)}, ".");
    EXPECT_EQ(outcome[0]->result, "1");
    EXPECT_EQ(outcome[1]->result, "-23");
    for (const auto &view : outcome) EXPECT_EQ(view->values, (std::array<std::string, 3>{}));
}

// A closed logger gets no request and an empty optional, which differs from a failed logger, whose
// outcome holds a result and empty strings.
TEST(ReadLoggersTest, ALoggerThatIsNotOpenIsSkippedEntirely) {
    RecordingLoggers loggers;
    const ReadOutcome outcome =
        ReadLoggers({loggers.Logger(0, false, kDefaults), loggers.Logger(1, true, {8, 8, 8})}, ".");
    EXPECT_FALSE(outcome[0]);
    EXPECT_EQ(loggers.sent, (std::vector<Sent>{{1, 6, kPreparatoryData}, {1, 2, {8, 8, 8, 0, 0}}}));
    // Channel 8 shows the plain number with no unit or decimals: bytes 5 and 6 are 0x99 and 0x03,
    // so 0x0399 = 921.
    EXPECT_EQ(outcome[1]->values, (std::array<std::string, 3>{"10026", "4523", "921"}));
}

// A text and the number it stands for, or nullopt when the text must be refused.
struct ParseCase {
    const char *text;
    std::optional<std::int32_t> value;
};

class ParseIntegerTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseIntegerTest, TakesWholeDecimalNumbersOnly) {
    EXPECT_EQ(link_2::ParseInteger(GetParam().text), GetParam().value) << GetParam().text;
}

// Surrounding blanks and one sign are accepted. 2147483647 is the largest 32-bit signed value, and
// one more must be refused, not wrapped. Trailing letters, a double sign, hexadecimal and empty
// text are refused too.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseIntegerTest,
    ::testing::Values(ParseCase{"1", 1}, ParseCase{" 12 ", 12}, ParseCase{"-3", -3}, ParseCase{"+4", 4},
                      ParseCase{"2147483647", 2147483647}, ParseCase{"2147483648", std::nullopt},
                      ParseCase{"abc", std::nullopt}, ParseCase{"", std::nullopt}, ParseCase{"1a", std::nullopt},
                      ParseCase{"+-1", std::nullopt}, ParseCase{"0x10", std::nullopt}));

TEST(NotAnIntegerMessageTest, QuotesTheText) {
    EXPECT_EQ(link_2::NotAnIntegerMessage("abc"), "'abc' is not a valid integer value.");
}

// The panels' design positions give way to even gaps of 2. The second column starts at 2 + 475 + 2
// = 479 and the second row at 2 + 231 + 2 = 235. The client area ends one gap after the last
// panel: 479 + 475 + 2 = 956 wide and 235 + 131 + 2 = 368 high.
TEST(FormDesignTest, PanelsGetTwoPixelGapsAndTheClientSizeFollows) {
    const PanelLayout layout = LayOutPanels({DesignRect{0, 0, 475, 231}, {490, 10, 475, 231},
                                             {0, 250, 475, 131}, {490, 250, 475, 131}});
    EXPECT_EQ(layout.panels[0].left, 2);
    EXPECT_EQ(layout.panels[0].top, 2);
    EXPECT_EQ(layout.panels[1].left, 479);
    EXPECT_EQ(layout.panels[1].top, 2);
    EXPECT_EQ(layout.panels[2].left, 2);
    EXPECT_EQ(layout.panels[2].top, 235);
    EXPECT_EQ(layout.panels[3].left, 479);
    EXPECT_EQ(layout.panels[3].top, 235);
    EXPECT_EQ(layout.clientWidth, 956);
    EXPECT_EQ(layout.clientHeight, 368);
}

TEST(FormDesignTest, EveryNamedControlIsOnTheFormOnceInsideAPanel) {
    // A control added to or dropped from the table has to be matched here.
    EXPECT_EQ(kFormControls.size(), 33u);
    for (const ControlDesign &control : kFormControls) {
        // The index is the element's distance from the start of the array, which works only
        // because the loop variable is a reference and not a copy.
        const std::size_t index = std::size_t(&control - kFormControls.data());
        EXPECT_FALSE(control.name.empty()) << "control " << index;
        // This also proves names unique: with two equal names the lookup returns one index, and
        // the other control fails the comparison.
        EXPECT_EQ(FindControl(control.name), index) << control.name;
        // A control is in a panel, or is a panel.
        const std::string_view panel = control.parent.empty() ? control.name : control.parent;
        EXPECT_EQ(kFormControls[*FindControl(panel)].kind, ControlKind::GroupBox) << control.name;
    }
    for (std::string_view name : kTabOrder) EXPECT_TRUE(FindControl(name)) << name;
    // The names in this table must lead to controls of the right kind, or a result or port number
    // would go to the wrong sort of box.
    for (const LoggerControlNames &logger : kLoggerControls) {
        EXPECT_EQ(kFormControls[*FindControl(logger.result)].kind, ControlKind::ValueBox);
        EXPECT_EQ(kFormControls[*FindControl(logger.portBox)].kind, ControlKind::PortBox);
    }
    // Both results fit scaling by the second argument over 120, rounded to the nearest integer: 51
    // * 96 / 120 = 40.8 gives 41, and 137 * 144 / 120 = 164.4 gives 164.
    EXPECT_EQ(ScaleDesign(DesignRect{16, 32, 51, 16}, 96).width, 41);
    EXPECT_EQ(ScaleDesign(137, 144), 164);
}

}  // namespace
}  // namespace korvex::demo
