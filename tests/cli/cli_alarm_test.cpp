// Alarms end to end: korvex watch with a site file's alarms against a
// simulated logger whose temperature the test sets; the --on-alarm program
// records the environment of each run.
#include <gtest/gtest.h>

#include <signal.h>

#include <map>
#include <string>
#include <vector>

#include "protocol/channel_types.h"
#include "sim/logger_sim.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using korvex::sim::LoggerSim;
using korvex::testing::FileText;
using korvex::testing::Process;
using korvex::testing::TempDir;
using korvex::testing::WaitFor;
using Variables = std::map<std::string, std::string>;

// The channel's number doubles as its index in the simulator's readings, as SetTemperature uses
// it.
const std::int32_t kT = korvex::ChannelTypeNamed("T");
// Reads over a pty take a few tenths of a second; this waits for many.
constexpr auto kPatience = 20s;

// Quotes, a comma, a newline and markup: the name must arrive as it is.
constexpr const char *kHostileName = "Freezer \\\"2\\\", <script>alert(1)</script>\\nback room";
// The same name after the site file's escapes are undone: a backslash before a quote in the file
// becomes a bare quote, and the two characters \n become one real newline. The variables of a run
// are compared with this form.
constexpr const char *kHostileNameAsIs = "Freezer \"2\", <script>alert(1)</script>\nback room";

// Each test gets its own simulated logger, temporary directory, site file and hook. A test steers
// the temperature, and learns what watch did from two files: "out", which counts the reads, and
// "runs", to which the hook appends.
class AlarmsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        SetTemperature(20);
        // The alarm's limit is 30 with a hysteresis of 1, so once it fires it holds down to about
        // 29: 29.5 leaves it firing and 25 resolves it.
        site_ = dir_.Write("site.toml", std::string("[[logger]]\nname = \"") + kHostileName + "\"\nport = \"" +
                                            logger_.DevicePath() +
                                            "\"\nlocation = \"Lab 1\"\nchannels = [\"T\"]\n"
                                            "[[logger.alarm]]\nchannel = \"T\"\nabove = 30\nhysteresis = 1\n");
        // The program the alarms run: it appends its whole environment to the file of its argument.
        hook_ = dir_.Write("hook.sh", "#!/bin/sh\nenv -0 >> \"$1\"\nprintf '\\036' >> \"$1\"\n");
        // The hook is run as a program by its path, so it needs the owner's execute bit.
        std::filesystem::permissions(hook_, std::filesystem::perms::owner_all);
    }

    // The other channels keep their plausible values, so T alone moves. A watch already running
    // sees the change at a later read, hence the waits in the tests.
    void SetTemperature(double celsius) {
        korvex::sim::Readings readings = korvex::sim::PlausibleReadings();
        readings[static_cast<std::size_t>(kT)] = korvex::EncodeReading(kT, celsius);
        logger_.SetReadings(readings);
    }

    std::unique_ptr<Process> StartWatch(const std::vector<std::string> &more = {}) {
        // The argument after --on-alarm-arg reaches the hook as its $1, the file that Runs()
        // parses.
        std::vector<std::string> args{KORVEX_PROGRAM, "watch", "--site", site_.string(), "--interval", "0.2",
                                      "--on-alarm", hook_.string(), "--on-alarm-arg", Log().string()};
        args.insert(args.end(), more.begin(), more.end());
        return std::make_unique<Process>(args, dir_.Path() / "out", dir_.Path() / "err");
    }

    std::filesystem::path Log() const { return dir_.Path() / "runs"; }
    // With one logger and the text format a good read is one line of output, so newlines count
    // good reads; failed ones go to stderr.
    std::size_t Reads() const {
        const std::string out = FileText(dir_.Path() / "out");
        return static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n'));
    }
    // Waits until `count` more reads have been made.
    void AwaitReads(std::size_t count) const {
        // The target is set from the present count, so lines printed before the call don't satisfy
        // the wait.
        const std::size_t target = Reads() + count;
        ASSERT_TRUE(WaitFor([&] { return Reads() >= target; }, kPatience));
    }

    // The KORVEX_ALARM_* variables of each run so far.
    std::vector<Variables> Runs() const {
        std::vector<Variables> runs;
        const std::string text = FileText(Log());
        // A run ends with the byte \036 (octal), which the hook writes last. A run still being
        // written has no such byte yet and is left out until it is complete.
        for (std::size_t at = 0, end; (end = text.find('\036', at)) != std::string::npos; at = end + 1) {
            Variables &run = runs.emplace_back();
            for (std::size_t entry = at, stop; entry < end; entry = stop + 1) {
                // env -0 ends its entries with a zero byte, so a value may hold a newline, as the
                // logger's name does, and stay one entry.
                stop = text.find('\0', entry);
                const std::string line = text.substr(entry, std::min(stop, end) - entry);
                // The rest of the environment is inherited and differs between machines. An entry
                // is cut at its first equals sign: KORVEX_ALARM_KIND=above gives the value
                // "above", and later equals signs stay in the value.
                if (line.starts_with("KORVEX_ALARM_"))
                    run[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
            }
        }
        return runs;
    }
    // More runs than asked for also satisfy this, so a test that means an exact number compares
    // Runs().size() as well.
    bool AwaitRuns(std::size_t count) const {
        return WaitFor([&] { return Runs().size() >= count; }, kPatience);
    }

    LoggerSim logger_;
    TempDir dir_;
    std::filesystem::path site_, hook_;
};

// The temperature goes 20, 35, 29.5, 25, 35 under the first watch, which must give three runs:
// firing, resolved, firing. The second watch starts at 35 with the same store and must add one
// run, at 20.
TEST_F(AlarmsEndToEnd, TheCommandRunsOncePerChangeAndARestartWithTheStoreDoesNotRaiseAgain) {
    const std::string store = (dir_.Path() / "s.db").string();
    auto watch = StartWatch({"--store", store});
    // Reads at 20 come first, so that the alarm goes from quiet to firing while watch is running.
    AwaitReads(2);
    SetTemperature(35);
    ASSERT_TRUE(AwaitRuns(1)) << FileText(dir_.Path() / "err");
    // Three further reads at 35 give a repeated run the chance to show up; the count is checked
    // after the reads at 29.5.
    AwaitReads(3);
    SetTemperature(29.5);  // under the limit but within the hysteresis: still firing
    AwaitReads(3);
    ASSERT_EQ(Runs().size(), 1u);
    SetTemperature(25);
    ASSERT_TRUE(AwaitRuns(2));
    SetTemperature(35);
    ASSERT_TRUE(AwaitRuns(3));
    watch->Signal(SIGINT);
    EXPECT_EQ(watch->Wait(), 0);

    const std::vector<Variables> runs = Runs();
    ASSERT_EQ(runs.size(), 3u);
    const Variables &fired = runs[0];
    EXPECT_EQ(fired.at("KORVEX_ALARM_STATE"), "firing");
    EXPECT_EQ(fired.at("KORVEX_ALARM_NAME"), kHostileNameAsIs);
    EXPECT_EQ(fired.at("KORVEX_ALARM_LOCATION"), "Lab 1");
    EXPECT_EQ(fired.at("KORVEX_ALARM_PORT"), logger_.DevicePath());
    // substr(9) drops "/dev/pts/", so the path /dev/pts/7 is expected as the logger "pts_7".
    EXPECT_EQ(fired.at("KORVEX_ALARM_LOGGER"), "pts_" + logger_.DevicePath().substr(9));
    EXPECT_EQ(fired.at("KORVEX_ALARM_RULE"), "T-above");
    EXPECT_EQ(fired.at("KORVEX_ALARM_KIND"), "above");
    EXPECT_EQ(fired.at("KORVEX_ALARM_CHANNEL"), "T");
    // The temperature went through EncodeReading and back, which may round it, so it is compared
    // with a tolerance.
    EXPECT_NEAR(std::stod(fired.at("KORVEX_ALARM_VALUE")), 35, 0.05);
    EXPECT_EQ(fired.at("KORVEX_ALARM_LIMIT"), "30");
    EXPECT_EQ(fired.at("KORVEX_ALARM_HYSTERESIS"), "1");
    // The time itself can't be foreseen, so its length alone is checked: 29 characters, with
    // milliseconds and an offset from UTC.
    EXPECT_EQ(fired.at("KORVEX_ALARM_SINCE").size(), std::string("2024-05-01T14:03:59.250+02:00").size());
    EXPECT_EQ(runs[1].at("KORVEX_ALARM_STATE"), "resolved");
    EXPECT_NEAR(std::stod(runs[1].at("KORVEX_ALARM_VALUE")), 25, 0.05);
    EXPECT_EQ(runs[2].at("KORVEX_ALARM_STATE"), "firing");
    const std::string err = FileText(dir_.Path() / "err");
    // The text stops after "35" to leave the decimals open.
    EXPECT_NE(err.find("alarm T-above firing (T 35"), std::string::npos) << err;
    EXPECT_NE(err.find("alarm T-above resolved (T 25"), std::string::npos) << err;

    // Still firing at the restart: it stays firing without a new run, and resolves once.
    watch = StartWatch({"--store", store});
    // Four reads at 35 after the restart: had the store not kept the alarm's state, they would
    // have raised it a second time.
    AwaitReads(4);
    EXPECT_EQ(Runs().size(), 3u);
    SetTemperature(20);
    ASSERT_TRUE(AwaitRuns(4));
    EXPECT_EQ(Runs()[3].at("KORVEX_ALARM_STATE"), "resolved");
    watch->Signal(SIGINT);
    watch->Wait();

    Process history({KORVEX_PROGRAM, "history", store, "--alarms", "--format", "csv"}, dir_.Path() / "history",
                    dir_.Path() / "history.err");
    ASSERT_EQ(history.Wait(), 0) << FileText(dir_.Path() / "history.err");
    const std::string csv = FileText(dir_.Path() / "history");
    std::vector<std::string> states;
    // The commas on both sides make the state match as a whole field. Two firings and two
    // resolutions are expected, so the restart must not have stored a change of its own.
    for (const char *state : {",firing,", ",resolved,"})
        for (std::size_t at = 0; (at = csv.find(state, at)) != std::string::npos; ++at) states.push_back(state);
    EXPECT_EQ(states.size(), 4u) << csv;
    // The name's quotes doubled inside a quoted field, its newline kept there.
    EXPECT_NE(csv.find("\"Freezer \"\"2\"\", <script>alert(1)</script>\nback room\""), std::string::npos) << csv;
}

// A run that fails is told on stderr; reads go on meanwhile.
TEST_F(AlarmsEndToEnd, AFailingCommandIsReported) {
    // The logger is hot before any watch starts, and no store is given, so the alarm fires anew in
    // every case.
    SetTemperature(35);
    const struct {
        std::vector<std::string> command;
        std::string told;
    } cases[] = {
        {{"--on-alarm", "false"}, "failed with exit status 1"},
        {{"--on-alarm", (dir_.Path() / "no-such-program").string()}, "could not be started: No such file or directory"},
        {{"--on-alarm", "sleep", "--on-alarm-arg", "30", "--on-alarm-timeout", "300ms"},
         "ran out of its time limit of 0.3 s and was killed"},
    };
    for (const auto &c : cases) {
        // StartWatch would add the recording hook, so the arguments are built here. The count of 2
        // lets watch end by itself, and its status must be 0 although the alarm's program failed.
        std::vector<std::string> args{KORVEX_PROGRAM, "watch", "--site", site_.string(), "--interval", "0.2",
                                      "--count", "2"};
        args.insert(args.end(), c.command.begin(), c.command.end());
        Process watch(args, dir_.Path() / "out", dir_.Path() / "err");
        EXPECT_EQ(watch.Wait(), 0) << c.told;
        const std::string err = FileText(dir_.Path() / "err");
        EXPECT_NE(err.find(c.told), std::string::npos) << err;
        // The name is matched by its first word, which leaves open how its quotes and newline are
        // written on stderr.
        EXPECT_NE(err.find("for Freezer"), std::string::npos) << err;
    }
}

}  // namespace
