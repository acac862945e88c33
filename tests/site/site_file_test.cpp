// The site file's checker: a good file gives its loggers; each mistake is
// told with the line and column where it is, all of a file's mistakes at once.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "protocol/channel_types.h"
#include "site/duration.h"
#include "reader/reader.h"
#include "site/site_file.h"
#include "tests/support/temp_dir.h"

namespace {

using korvex::site::CheckSiteFile;
using korvex::site::CheckSiteText;
using korvex::site::MistakeLine;
using korvex::site::SiteCheck;

// Keeps the checker's order, which the table of mistakes below relies on when it compares only the
// first line.
std::vector<std::string> MistakeLines(const SiteCheck &check) {
    std::vector<std::string> lines;
    for (const auto &mistake : check.mistakes) lines.push_back(MistakeLine(mistake));
    return lines;
}

// Gives an empty string when there are no mistakes, so comparing with "" both demands a good file
// and prints every mistake when the file is not.
std::string AllLines(const SiteCheck &check) {
    std::string all;
    for (const std::string &line : MistakeLines(check)) all += line + "\n";
    return all;
}

TEST(SiteFile, AGoodFileGivesItsLoggersInOrder) {
    const SiteCheck check = CheckSiteText(R"(interval = "1.5m"
[[logger]]
name = "Freezer 2"
port = "/dev/ttyUSB0"
location = "Lab 1"
channels = ["T", "RH"]
[[logger]]
port = "tcp://lab-box:4001"
channels = ["T", "RH"]
)", "site.toml");
    // ASSERT and not EXPECT: the lines below index the loggers, which a refused file may not have.
    ASSERT_EQ(AllLines(check), "");
    // 1.5 minutes of 60 seconds.
    EXPECT_EQ(check.site.intervalSeconds, 90);
    ASSERT_EQ(check.site.loggers.size(), 2u);
    EXPECT_EQ(check.site.loggers[0].name, "Freezer 2");
    EXPECT_EQ(check.site.loggers[0].location, "Lab 1");
    // The channels keep the file's order, T before RH; 5 is RH's channel number.
    EXPECT_EQ(check.site.loggers[0].channels, (korvex::reader::Channels{korvex::ChannelTypeNamed("T"), 5}));
    // A logger without a name keeps an empty one; its port is not put in its place.
    EXPECT_EQ(check.site.loggers[1].name, "");
    EXPECT_EQ(check.site.Ports(), (std::vector<std::string>{"/dev/ttyUSB0", "tcp://lab-box:4001"}));
}

// Alarms in the file's words, each with its logger's port, name and place.
TEST(SiteFile, AlarmsByLogger) {
    // In TOML each [[logger.alarm]] adds to the latest [[logger]], so all three alarms belong to
    // Freezer 2.
    const SiteCheck check = CheckSiteText(R"([[logger]]
name = "Freezer 2"
port = "/dev/ttyUSB0"
location = "Lab 1"
[[logger.alarm]]
channel = "T"
above = -18.0
hysteresis = 0.5
for = "5m"
[[logger.alarm]]
channel = "RH"
below = 20
[[logger.alarm]]
silent_for = "2m"
)", "site.toml");
    ASSERT_EQ(AllLines(check), "");
    using korvex::alarm::Kind;
    using korvex::alarm::Rule;
    // The last three fields are threshold, hysteresis and seconds: "5m" becomes 300, and the RH
    // alarm, which gives neither hysteresis nor for, has 0 in both. A silent alarm has no channel,
    // hence -1, and its "2m" goes into the same seconds field as 120.
    const std::vector<Rule> expected{
        {"/dev/ttyUSB0", "Freezer 2", "Lab 1", Kind::Above, korvex::ChannelTypeNamed("T"), -18, 0.5, 300},
        {"/dev/ttyUSB0", "Freezer 2", "Lab 1", Kind::Below, korvex::ChannelTypeNamed("RH"), 20, 0, 0},
        {"/dev/ttyUSB0", "Freezer 2", "Lab 1", Kind::Silent, -1, 0, 0, 120}};
    EXPECT_EQ(check.site.Alarms(), expected);
}

// A channel's calibration in the file's words: what is left out stays as read.
TEST(SiteFile, CalibrationsByChannel) {
    const SiteCheck check = CheckSiteText(R"([[logger]]
port = "a"
[logger.calibration.T]
offset = -0.3
[logger.calibration.RH]
gain = 1.02
offset = 1
)", "s.toml");
    ASSERT_EQ(AllLines(check), "");
    using korvex::reader::Calibration;
    // Keyed by channel number, 7 for T and 5 for RH, so the order of the tables in the file does
    // not matter. The fields are offset, then gain; T gives no gain and gets 1, which leaves the
    // scale as it is.
    const std::map<std::int32_t, Calibration> expected{{7, Calibration{-0.3, 1}}, {5, Calibration{1, 1.02}}};
    EXPECT_EQ(check.site.loggers[0].calibrations, expected);
}

TEST(SiteFile, ChannelsDefaultToPRhTAndTheIntervalToNone) {
    const SiteCheck check = CheckSiteText("[[logger]]\nport = \"COM3\"\n", "s.toml");
    ASSERT_EQ(AllLines(check), "");
    // A missing interval stays unset and is not filled with a default, so a caller can tell it
    // from one the file gives.
    EXPECT_FALSE(check.site.intervalSeconds);
    // The numbers of p, RH and T, the same three that the messages in the table of mistakes name
    // for a logger without channels.
    EXPECT_EQ(check.site.loggers[0].channels, (korvex::reader::Channels{0, 5, 7}));
}

// Names are kept byte for byte: whoever shows them escapes them for where they go.
TEST(SiteFile, HostileNamesAreKeptAsTheyAre) {
    // Here the C++ compiler turns \" and \n into a quote and a line break; in the raw string below
    // they reach the TOML parser as written, and it must decode them to the same bytes.
    const std::string name = "Fr\"eez,er\n<script>alert(1)</script>";
    const SiteCheck check = CheckSiteText(R"([[logger]]
name = "Fr\"eez,er\n<script>alert(1)</script>"
location = 'a, "b"'
port = "/dev/ttyUSB0"
)", "s.toml");
    ASSERT_EQ(AllLines(check), "");
    EXPECT_EQ(check.site.loggers[0].name, name);
    // The location is a single-quoted TOML string, which has no escapes, so its double quotes
    // stand for themselves.
    EXPECT_EQ(check.site.loggers[0].location, "a, \"b\"");
}

// Each case: a file, and the first mistake told, with line and column.
TEST(SiteFile, EachMistakeIsToldWhereItIs) {
    // Lines and columns count from 1. An unknown key is told at the key and a bad value at the
    // value: in port = 3 the 3 is at column 8, and in channels = ["T", "Q"] the "Q" is at 18. What
    // concerns a whole table, such as a missing port or both above and below, is told at its
    // header. A repeated port or name is told at the later logger; /dev/pts/3 and pts/3 count as
    // one port, each quoted as it was spelled.
    const struct {
        std::string file, mistake;
    } cases[] = {
        {"[[logger]]\nport = \"a\"\nnmae = \"x\"\n",
         "s.toml:3:1: unknown key \"nmae\" in [[logger]]; expected name, port, location, channels, calibration or alarm"},
        {"intervall = \"10s\"\n[[logger]]\nport = \"a\"\n", "s.toml:1:1: unknown key \"intervall\" at the top; expected interval or logger"},
        {"[[logger]]\nport = 3\n", "s.toml:2:8: port must be a string in quotes"},
        {"[[logger]]\nport = \"a\"\nname = true\n", "s.toml:3:8: name must be a string in quotes"},
        {"[[logger]]\nport = \"a\"\nlocation = \"" + std::string(201, 'x') + "\"\n",
         "s.toml:3:12: location must be at most 200 bytes long"},
        {"[[logger]]\nport = \"/dev/ttyUSB0\"\n[[logger]]\nport = \"/dev/ttyUSB0\"\n",
         "s.toml:4:8: port \"/dev/ttyUSB0\" is given twice: the logger at line 1 has \"/dev/ttyUSB0\""},
        {"[[logger]]\nport = \"/dev/pts/3\"\n[[logger]]\nport = \"pts/3\"\n",
         "s.toml:4:8: port \"pts/3\" is given twice: the logger at line 1 has \"/dev/pts/3\""},
        {"[[logger]]\nport = \"a\"\nname = \"N\"\n[[logger]]\nport = \"b\"\nname = \"N\"\n",
         "s.toml:6:8: name \"N\" is given twice: the logger at line 1 has it too"},
        {"[[logger]]\nport = \"a\"\nchannels = [\"T\", \"Q\"]\n",
         "s.toml:3:18: \"Q\" is not a channel; expected one of p, T,p, ACC X, ACC Y, ACC Z, RH, T,RH, T, Marker, AIN1 or AIN2"},
        {"[[logger]]\nport = \"a\"\nchannels = [\"p\", \"RH\", \"T\", \"AIN1\"]\n",
         "s.toml:3:12: channels must be a list of one to three channels, such as [\"p\", \"RH\", \"T\"]"},
        {"[[logger]]\nport = \"a\"\n[[logger]]\nport = \"b\"\nchannels = [\"T\"]\n",
         "s.toml:5:12: every logger must read the same channels in this version of korvex (the first reads p, RH, T)"},
        {"interval = \"10 parsecs\"\n[[logger]]\nport = \"a\"\n",
         "s.toml:1:12: interval must be a duration such as \"10s\", \"5m\" or \"1h\""},
        {"interval = 10\n[[logger]]\nport = \"a\"\n", "s.toml:1:12: interval must be a duration such as \"10s\", \"5m\" or \"1h\""},
        {"interval = \"2d\"\n[[logger]]\nport = \"a\"\n", "s.toml:1:12: interval must be at most a day (\"24h\")"},
        {"[[logger]]\nname = \"x\"\n", "s.toml:1:1: a [[logger]] needs a port"},
        {"interval = \"1s\"\n", "s.toml:1:1: no [[logger]] table: a site needs at least one logger"},
        {"logger = \"a\"\n", "s.toml:1:10: logger must be [[logger]] tables"},
        {"[[logger]]\nport = \"a\"\n[[logger.alarm]]\nabove = 3\n",
         "s.toml:4:9: above needs a channel in the same alarm"},
        {"[[logger]]\nport = \"a\"\n[[logger.alarm]]\nchannel = \"T\"\nbelow = 3\nhysteresis = -0.5\n",
         "s.toml:6:14: hysteresis must not be negative"},
        {"[[logger]]\nport = \"a\"\n[[logger.alarm]]\nchannel = \"AIN1\"\nabove = 3\n",
         "s.toml:4:11: channel \"AIN1\" is not read from this logger (it reads p, RH, T)"},
        {"[[logger]]\nport = \"a\"\n[[logger.alarm]]\nsilent_for = \"soon\"\n",
         "s.toml:4:14: silent_for must be a duration such as \"10s\", \"5m\" or \"1h\""},
        {"[[logger]]\nport = \"a\"\n[[logger.alarm]]\nchannel = \"T\"\nabove = 1\nbelow = 0\n",
         "s.toml:3:1: an alarm has above or below, not both: give each its own [[logger.alarm]]"},
        {"[[logger]]\nport = \"a\"\n[[logger.alarm]]\nsilent_for = \"2m\"\nfor = \"5m\"\n",
         "s.toml:4:14: silent_for is an alarm of its own, without channel, above, below, hysteresis or for"},
        {"[[logger]]\nport = \"a\"\n[logger.calibration.T]\noffset = \"x\"\n", "s.toml:4:10: offset must be a finite number"},
        {"[[logger]]\nport = \"a\"\n[logger.calibration.T]\noffset = nan\n", "s.toml:4:10: offset must be a finite number"},
        {"[[logger]]\nport = \"a\"\n[logger.calibration.T]\ngain = 0\n",
         "s.toml:4:8: gain must not be 0: every value would be the offset"},
        {"[[logger]]\nport = \"a\"\n[logger.calibration.AIN1]\ngain = 2\n",
         "s.toml:3:21: channel \"AIN1\" is not read from this logger (it reads p, RH, T)"},
        {"[[logger]]\nport = \"a\"\n[logger.calibration.T]\nofset = 1\n",
         "s.toml:4:1: unknown key \"ofset\" in a calibration; expected offset or gain"},
        {"[[logger]\nport = \"a\"\n", "s.toml:1:10: not TOML: Error while parsing table header: expected ']', saw '\\n'"},
    };
    for (const auto &c : cases) {
        const SiteCheck check = CheckSiteText(c.file, "s.toml");
        // front() on an empty vector is undefined, so a file wrongly taken as good must end the
        // test here; the file's text is printed to show which case it was.
        ASSERT_FALSE(check.mistakes.empty()) << c.file;
        EXPECT_EQ(MistakeLines(check).front(), c.mistake) << c.file;
    }
}

TEST(SiteFile, EveryMistakeOfAFileIsToldAtOnce) {
    // The mistakes are spread over the top level and two loggers, so the checker has to go on
    // after each one.
    const SiteCheck check = CheckSiteText(R"(interval = "fast"
[[logger]]
port = "a"
colour = "red"
[[logger]]
port = 7
)", "s.toml");
    // The whole text is compared, so order and number count too: port = 7 is told once, as a wrong
    // type, and not also as a missing port.
    EXPECT_EQ(AllLines(check), "s.toml:1:12: interval must be a duration such as \"10s\", \"5m\" or \"1h\"\n"
                               "s.toml:4:1: unknown key \"colour\" in [[logger]]; expected name, port, location, "
                               "channels, calibration or alarm\n"
                               "s.toml:6:8: port must be a string in quotes\n");
}

// More loggers than library slots is one clear mistake, at the first logger too many.
TEST(SiteFile, TenThousandLoggersAreRefusedAtTheFirstOneTooMany) {
    std::string file;
    // Each logger takes exactly two lines, which the line number expected below depends on.
    for (int i = 0; i < 10000; ++i) file += "[[logger]]\nport = \"/dev/ttyUSB" + std::to_string(i) + "\"\n";
    const SiteCheck check = CheckSiteText(file, "s.toml");
    const std::string line = std::to_string(2 * korvex::reader::kSlotCount + 1);
    // Equality with a single line also shows that the thousands of loggers after it add no
    // mistakes of their own.
    EXPECT_EQ(AllLines(check), "s.toml:" + line + ":1: at most " + std::to_string(korvex::reader::kSlotCount) +
                                   " loggers, one library slot each\n");
}

TEST(SiteFile, FilesThatCannotBeTakenSaySoWithoutALine) {
    korvex::testing::TempDir dir;
    // The length is given because the bytes include zeros, at which a plain C string would end.
    // The literal is split after \x7f because a hex escape takes every hex digit that follows, and
    // the E of ELF is one.
    const std::string binary = dir.Write("binary.toml", std::string("\x7f" "ELF\x02\x01\x00\x00\xff\xfe", 10)).string();
    const std::string missing = (dir.Path() / "missing.toml").string();
    // Nothing was parsed, so the message has the path alone, with no line or column; the directory
    // in the next check exists but cannot be read as a file, and gets its own words.
    EXPECT_EQ(AllLines(CheckSiteFile(missing)), missing + ": no such file\n");
    EXPECT_EQ(AllLines(CheckSiteFile(dir.Path().string())), dir.Path().string() + ": is not a file\n");
    EXPECT_EQ(AllLines(CheckSiteFile(binary)), binary + ":1:8: not TOML: Encountered invalid utf-8 sequence\n");
}

TEST(SiteFile, TheExampleFileIsGood) {
    // The path is a macro that the build must define. Changing the example's number of loggers
    // means changing the count below.
    const SiteCheck check = CheckSiteFile(KORVEX_EXAMPLE_SITE);
    EXPECT_EQ(AllLines(check), "");
    EXPECT_EQ(check.site.loggers.size(), 2u);
}

TEST(SiteDuration, UnitsAndWhatIsRefused) {
    using korvex::site::ParseDuration;
    // Results are in seconds and may be fractions. The day limit on interval is not the parser's:
    // in the table above "2d" is refused for its length, not as something that is no duration.
    EXPECT_EQ(ParseDuration("250ms"), 0.25);
    EXPECT_EQ(ParseDuration("10s"), 10);
    EXPECT_EQ(ParseDuration("1.5m"), 90);
    EXPECT_EQ(ParseDuration("2h"), 7200);
    EXPECT_EQ(ParseDuration("1d"), 86400);
    // Number and unit are both required, with no spaces, and the value must be above zero. "1e3s"
    // and "nans" are here because a general number parser would take 1e3 and nan and leave a valid
    // s behind; ".5s" shows that a digit must come before the point.
    for (const char *bad : {"", "5", "s", "-5s", "0s", "5 s", "5x", "1e3s", "nans", " 5s", ".5s"})
        EXPECT_EQ(ParseDuration(bad), std::nullopt) << bad;
}

}  // namespace
