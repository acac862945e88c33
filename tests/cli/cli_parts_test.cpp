/*
 * Checks the parts of the command line that need no logger: words are parsed into channels, ports
 * and numbers, and alarm changes are passed on to the outputs. The parsing tests run tables of
 * words, where an empty optional marks a word that must be refused, and compare messages where the
 * user depends on them. The alarm test drives an AlarmWatch with a reading made by hand and a
 * change of rules. One recording object stands in for both of its outputs, so a single list shows
 * what was told and in which order.
 */
#include <gtest/gtest.h>

#include <array>
#include <stdexcept>

#include "cli/alarm_output.h"
#include "cli/channels.h"
#include "cli/numbers.h"
#include "protocol/channel_types.h"
#include "reader/port_id.h"

using namespace korvex::cli;

namespace {

// Codes are decimal even with a leading zero, so "010" is 10 and not 8, and "11" is just past the
// last channel. A beginning such as "T," must not pass for "T,p" or "T,RH".
TEST(CliChannels, ParsedByListTextInAnyCaseOrByCode) {
    const struct {
        const char *word;
        std::optional<std::int32_t> type;
    } cases[] = {
        {"p", 0},     {"P", 0},    {"t,p", 1}, {"acc y", 3}, {"RH", 5},    {"T,RH", 6}, {"t", 7},
        {"MARKER", 8}, {"AIN2", 10}, {"0", 0},   {"10", 10},   {"010", 10},  {"11", {}},  {"-1", {}},
        {"7x", {}},   {"", {}},    {"ACCX", {}}, {"T,", {}},   {"0x1", {}},
    };
    for (const auto &c : cases) EXPECT_EQ(ParseChannel(c.word), c.type) << c.word;
}

// Ports for these cases: paths and the names listed here.
bool TestPort(const std::string &word) { return word.find('/') != std::string::npos || word.starts_with("COM"); }

// Without channel words the channels are 0, 5 and 7 (p, RH, T). Given words keep the order in
// which they were typed, so "T,p", "9", "acc z" become 1, 9, 4.
TEST(CliChannels, OneToThreeChannelWordsFollowThePorts) {
    const struct {
        std::vector<std::string> words;
        std::vector<std::string> ports;
        korvex::reader::Channels channels;
    } cases[] = {
        {{"COM1"}, {"COM1"}, {0, 5, 7}},
        {{"/dev/ttyUSB0", "COM2"}, {"/dev/ttyUSB0", "COM2"}, {0, 5, 7}},
        {{"COM1", "T,p", "9", "acc z"}, {"COM1"}, {1, 9, 4}},
        {{"COM1", "COM2", "p"}, {"COM1", "COM2"}, {0}},
        {{"COM1", "AIN1", "t"}, {"COM1"}, {9, 7}},
    };
    for (const auto &c : cases) {
        // The test for a port is passed in, so the result doesn't depend on the serial ports of
        // the machine.
        const PortsAndChannels split = SplitPortsAndChannels(c.words, TestPort);
        EXPECT_EQ(split.ports, c.ports) << c.words.back();
        EXPECT_EQ(split.channels, c.channels) << c.words.back();
    }
}

// The word blamed is the first that is not a port when the words at the end don't form a list of
// channels. In COM1 p RHH that is "p", although "RHH" is the misspelt one.
TEST(CliChannels, WrongWordsAreNamed) {
    const struct {
        std::vector<std::string> words;
        std::string message;
    } cases[] = {
        {{"COM1", "foo", "bar", "baz"}, "\"foo\" is neither a serial port nor a channel"},
        {{"COM1", "p", "RHH"}, "\"p\" is neither a serial port nor a channel"},
        {{"COM1", "p", "RH", "T", "AIN1"}, "at most three channels, not 4 (AIN1 is one too many)"},
        {{"p", "RH"}, "a serial port is required before the channels"},
        {{"p", "COM1"}, "\"p\" is neither a serial port nor a channel"},
    };
    for (const auto &c : cases) {
        try {
            SplitPortsAndChannels(c.words, TestPort);
            // Reached when no exception was thrown, which would otherwise let the case pass
            // unnoticed.
            ADD_FAILURE() << c.message;
        } catch (const std::invalid_argument &error) {
            // Just the beginning is compared, since a message may go on, for example with the
            // permitted names.
            EXPECT_TRUE(std::string(error.what()).starts_with(c.message)) << error.what();
        }
    }
}

// Refused words include some that a lenient parser would take: a sign, an exponent, trailing
// letters, "nan", and numbers too large for the type, which must not wrap round into the range.
TEST(CliNumbers, DecimalOrHexOnlyAndRangesInWords) {
    const struct {
        const char *word;
        std::optional<int> byte;
    } bytes[] = {{"0", 0}, {"255", 255}, {"010", 10}, {"0x0A", 10}, {"0XfF", 255}, {"256", {}}, {"-1", {}},
                 {"+1", {}}, {"0x", {}}, {"0x100", {}}, {"1e2", {}}, {"", {}}, {"99999999999999999999999", {}}};
    for (const auto &c : bytes) {
        if (c.byte) EXPECT_EQ(ParseByte("CMD", c.word), *c.byte) << c.word;
        else EXPECT_THROW(ParseByte("CMD", c.word), std::invalid_argument) << c.word;
    }
    const struct {
        const char *word;
        std::optional<double> seconds;
    } intervals[] = {{"0", 0}, {"1.5", 1.5}, {"86400", 86400}, {"nan", {}}, {"inf", {}}, {"-1", {}},
                     {"86401", {}}, {"1s", {}}, {"", {}}};
    for (const auto &c : intervals) {
        // The upper limit is part of the range: 86400 passes and 86401 does not.
        if (c.seconds) EXPECT_EQ(ParseSeconds("--interval", c.word, 86400), *c.seconds) << c.word;
        else EXPECT_THROW(ParseSeconds("--interval", c.word, 86400), std::invalid_argument) << c.word;
    }
    const struct {
        const char *word;
        std::optional<unsigned> count;
    } counts[] = {{"1", 1}, {"12", 12}, {"0", {}}, {"-3", {}}, {"1.5", {}}, {"1000000000000000000000000000000", {}}};
    for (const auto &c : counts) {
        if (c.count) EXPECT_EQ(ParseCount("--count", c.word), *c.count) << c.word;
        else EXPECT_THROW(ParseCount("--count", c.word), std::invalid_argument) << c.word;
    }
    // The table has shown that "0" throws; this checks the sentence, which must name the option
    // and the word given.
    try {
        ParseCount("--count", "0");
    } catch (const std::invalid_argument &error) {
        EXPECT_STREQ(error.what(), "--count must be a whole number of at least 1, not 0");
    }
}

// Swapped, missing and extra letters still find their command, while "calibrate" is too far from
// all three names to be given a guess.
TEST(CliNumbers, NearestCommandName) {
    constexpr std::array<std::string_view, 3> kNames{"read", "watch", "ports"};
    EXPECT_EQ(NearestName("raed", kNames), "read");
    EXPECT_EQ(NearestName("wach", kNames), "watch");
    EXPECT_EQ(NearestName("port", kNames), "ports");
    EXPECT_EQ(NearestName("calibrate", kNames), std::nullopt);
}

// What the alarm watch tells MQTT and the web face, at the start and at a
// reload (the sinks recorded as words).
class RecordingSinks : public RecordPublisher, public ReadingServer {
public:
    std::vector<korvex::mqtt::Message> Messages(const std::vector<korvex::reader::Reading> &) const override {
        return {};
    }
    void Publish(std::vector<korvex::mqtt::Message>, const std::vector<std::int64_t> &) override {}
    void Follow(const std::vector<std::string> &, const korvex::reader::Channels &,
                const std::map<std::string, std::string> &) override {}
    bool Finish() override { return true; }
    // A change of state is noted as rule=state, for example "T-above=firing".
    void PublishAlarm(const korvex::alarm::Status &status) override {
        told.push_back(status.key.rule + "=" + std::string(korvex::alarm::StateWord(status.state)));
    }
    // One announcement becomes one entry: the present rules in order, then the removed ones marked
    // with a minus sign.
    void AnnounceAlarms(const std::vector<korvex::alarm::Rule> &rules,
                        const std::vector<korvex::alarm::RuleKey> &gone) override {
        std::string words = "announce";
        for (const auto &key : korvex::alarm::KeysOf(rules)) words += " " + key.rule;
        for (const auto &key : gone) words += " -" + key.rule;
        told.push_back(words);
    }
    void Take(const std::vector<korvex::reader::Reading> &) override {}
    void Follow(const std::vector<std::string> &) override {}
    void TellStoreProblem(const std::string &) override {}
    // The number from the latest call replaces the one before, so at the end it tells how many
    // alarms are shown after the reload.
    void TakeAlarms(const std::vector<korvex::alarm::Status> &statuses) override { shown = statuses.size(); }

    std::vector<std::string> told;
    std::size_t shown = 0;
};

TEST(CliAlarmWatch, AReloadAnnouncesTheNewRulesAndResolvesAndRemovesTheGone) {
    using korvex::alarm::Kind;
    using korvex::alarm::Rule;
    const std::string port = "tcp://box:4001";
    const std::int32_t t = korvex::ChannelTypeNamed("T");
    // With a delay of 0 and no hysteresis a single reading over 10 is enough to fire, so the test
    // needs no waiting.
    const Rule above{.port = port, .name = "", .location = "", .kind = Kind::Above, .channel = t, .limit = 10,
                     .hysteresis = 0, .delaySeconds = 0};
    // A rule about silence looks at no channel, hence -1. Its delay of 60 s keeps it "ok" for the
    // length of the test.
    const Rule silent{.port = port, .name = "", .location = "", .kind = Kind::Silent, .channel = -1, .limit = 0,
                      .hysteresis = 0, .delaySeconds = 60};
    RecordingSinks sinks;
    // The same object is given as publisher and as server. It is declared before the watch, which
    // uses it by pointer, and so outlives it.
    AlarmWatch watch({above}, {}, {nullptr, &sinks, &sinks});
    EXPECT_EQ(sinks.told, (std::vector<std::string>{"announce T-above", "T-above=ok"}));
    korvex::reader::Reading reading{.time = {}, .port = port, .portId = korvex::reader::PortId(port), .result = 0,
                                    .error = "", .channels = {{t, korvex::EncodeReading(t, 12)}}};
    watch.Take({reading});
    watch.ReplaceRules({silent});
    // The order is the point: the firing alarm is resolved while its rule is still announced, then
    // the new rules go out with the removal, and the new rule's state comes last.
    EXPECT_EQ(sinks.told, (std::vector<std::string>{"announce T-above", "T-above=ok", "T-above=firing",
                                                    "T-above=resolved", "announce silent -T-above", "silent=ok"}));
    EXPECT_EQ(sinks.shown, 1u);
}

}  // namespace
