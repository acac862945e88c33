// The korvex program as a user runs it, against simulated loggers on ptys.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "korvex_1.h"
#include "sim/logger_sim.h"
#include "tests/ser2net/ser2net_server.h"

// POSIX leaves this declaration to the program. Start passes it on, so a started program inherits
// the test's environment.
extern char **environ;

namespace {

using korvex::sim::Behaviour;
using korvex::sim::Fault;
using korvex::sim::LoggerSim;

// A started program with the read ends of its two pipes. Finish closes both and collects the exit
// status; a test that doesn't call it has to do these steps itself.
struct Child {
    pid_t pid;
    int out, err;
};

struct Finished {
    std::string out, err;
    int exitStatus;  // -1 when ended by a signal
};

// Where the program's standard output goes.
enum class Stdout { Pipe, DevFull, Closed };

// Starts `program` (korvex unless told otherwise) with `args`.
Child Start(const std::vector<std::string> &args, Stdout stdoutTo = Stdout::Pipe,
            const std::vector<std::string> &program = {KORVEX_PROGRAM}) {
    // Index 0 of a pipe is the end the test reads, index 1 the end the program writes.
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdoutTo == Stdout::Pipe) posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // /dev/full accepts being opened but fails every write with "No space left on device". With
    // Closed, descriptor 1 doesn't exist and a write gives "Bad file descriptor".
    if (stdoutTo == Stdout::DevFull)
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/full", O_WRONLY, 0);
    if (stdoutTo == Stdout::Closed) posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    // The program has its copies as descriptors 1 and 2 by now; these actions run in the order
    // they were added, so the originals can be closed after the copying.
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    std::vector<std::string> argv = program;
    argv.insert(argv.end(), args.begin(), args.end());
    // The pointers lead into the strings of argv, so argv must not change between here and the
    // spawn. The null pointer marks the end of the list.
    std::vector<char *> pointers;
    for (std::string &arg : argv) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    pid_t pid = -1;
    // The p variant searches PATH for a name without a slash, which is how python3, sqlite3 and
    // setpriv are found.
    const int spawned = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The test must give up its own write ends, or reading would not reach an end after the
    // program exits. With DevFull or Closed nobody holds the output pipe's write end from here on,
    // so its reader finds the end at once.
    close(out[1]);
    close(err[1]);
    // posix_spawnp returns the error number itself and reports a failure without starting a
    // program.
    if (spawned != 0) throw std::runtime_error("posix_spawn");
    return {pid, out[0], err[0]};
}

// Reads one chunk, waiting at most `timeout`; empty at the end or on time-out.
std::string ReadSome(int fd, std::chrono::milliseconds timeout) {
    pollfd entry{fd, POLLIN, 0};
    // poll also returns 1 when the other side has closed, and read then gives 0. End, error and
    // time-out all come back as an empty string, so a caller can't tell them apart. A chunk may
    // stop in the middle of a line.
    if (poll(&entry, 1, static_cast<int>(timeout.count())) != 1) return {};
    char buffer[4096];
    const ssize_t count = read(fd, buffer, sizeof buffer);
    return count > 0 ? std::string(buffer, static_cast<std::size_t>(count)) : std::string{};
}

// What a csv watch writes from now until its first good read or `timeout`,
// and how long that took.
struct Resumed {
    std::string out;
    std::chrono::steady_clock::duration after;
};
Resumed ReadUntilAGoodRead(int fd, std::chrono::seconds timeout) {
    const auto start = std::chrono::steady_clock::now();
    Resumed resumed;
    while (std::chrono::steady_clock::now() - start < timeout && resumed.out.find(",0,\n") == std::string::npos)
        resumed.out += ReadSome(fd, std::chrono::seconds(1));
    resumed.after = std::chrono::steady_clock::now() - start;
    return resumed;
}

std::string ReadToEnd(int fd) {
    std::string all;
    // Thirty seconds without output count as the end too, so a program that hangs can't block the
    // tests for good. The descriptor is closed here and must not be used again.
    for (std::string chunk; !(chunk = ReadSome(fd, std::chrono::seconds(30))).empty();) all += chunk;
    close(fd);
    return all;
}

// Output is drained before the wait: a program blocked on a full pipe would not exit, and waiting
// first would then hang. Text that the test has already read is passed in and put in front, so the
// result holds the whole output.
Finished Finish(const Child &child, std::string outSoFar = {}) {
    Finished finished{outSoFar + ReadToEnd(child.out), ReadToEnd(child.err), -1};
    int status = 0;
    waitpid(child.pid, &status, 0);
    if (WIFEXITED(status)) finished.exitStatus = WEXITSTATUS(status);
    return finished;
}

// Kills a started program that is still running when the test ends, as it
// does early on a failed assertion; one already waited for is left alone.
class KilledAtEnd {
public:
    explicit KilledAtEnd(const Child &child) : pid_(child.pid) {}
    ~KilledAtEnd() {
        // With WNOHANG, 0 means still running. A process id means it had ended and has just been
        // collected, and -1 that Finish had collected it earlier; neither needs a kill.
        if (waitpid(pid_, nullptr, WNOHANG) != 0) return;
        kill(pid_, SIGKILL);
        // Collects the killed program, so that it doesn't stay behind as a zombie.
        waitpid(pid_, nullptr, 0);
    }
    KilledAtEnd(const KilledAtEnd &) = delete;
    KilledAtEnd &operator=(const KilledAtEnd &) = delete;

private:
    // A copy of the id, so a Child variable may be given a new program while the guard still
    // answers for the first one.
    pid_t pid_;
};

// Whether process `pid` has a handler for `signal` (from /proc/PID/status).
bool CatchesSignal(pid_t pid, int signal) {
    // The SigCgt line holds a hexadecimal mask in which signal n has bit n - 1: SIGINT (2) is the
    // mask 0x2 and SIGTERM (15) is 0x4000. The number starts after the seven characters of the
    // label, and stoull skips the tab. A process that is gone has no such file, which gives false.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("SigCgt:")) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

// Timestamps to the millisecond (csv, json) read MSTIME, those to the second (text) TIME.
std::string WithoutTimestamps(const std::string &text) {
    // The second pattern wants the offset right after the seconds, so it can't match a timestamp
    // with milliseconds. The two replacement words thus also show which precision was printed.
    static const std::regex kMillisecondTimestamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)");
    static const std::regex kTimestamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)");
    return std::regex_replace(std::regex_replace(text, kMillisecondTimestamp, "MSTIME"), kTimestamp, "TIME");
}


// The simulators' readings: 1002.6 mbar, 23.4 °C, ..., 45.23 %, 21.49 °C, 512 and 1023 counts.
class KorvexProgram : public ::testing::Test {
protected:
    // Stands in for the simulators' device paths in the cases' arguments and texts.
    std::string Fill(std::string text) const {
        // Paths of pseudo-terminals change from run to run, so the tables write GOOD and SILENT.
        // The search starts over after each replacement and ends because a path doesn't contain
        // its mark.
        for (const auto &[mark, path] : {std::pair{"GOOD", good_.DevicePath()}, {"SILENT", silent_.DevicePath()}})
            for (std::size_t at; (at = text.find(mark)) != std::string::npos;)
                text.replace(at, std::string_view(mark).size(), path);
        return text;
    }

    // Runs korvex to its end with the marks in `args` filled in.
    Finished RunKorvex(const std::vector<std::string> &args, Stdout stdoutTo = Stdout::Pipe,
                       const std::vector<std::string> &program = {KORVEX_PROGRAM}) const {
        std::vector<std::string> filled;
        for (const std::string &arg : args) filled.push_back(Fill(arg));
        return Finish(Start(filled, stdoutTo, program));
    }

    // One logger answers and the other never does. They are made anew for each test, so the frames
    // received start at none.
    LoggerSim good_;
    LoggerSim silent_{Behaviour{.fault = Fault::Silent}};
};

// One table covers output, errors and exit status together. A port that fails doesn't stop the
// others: its sentence goes to stderr, the good readings still go to stdout, and the status is 1.
// In csv the failed logger still gets a row, with value and raw empty. The first number txrx
// prints is the result code, 0 with the reply's bytes after it or 2 for a refused form.
TEST_F(KorvexProgram, Commands) {
    const struct {
        const char *what;
        std::vector<std::string> args;
        int exitStatus;
        std::string out;  // timestamps read TIME, or MSTIME to the millisecond
        std::string err;
    } cases[] = {
        {"read, text, default channels", {"read", "GOOD"}, 0,
         "GOOD: p = 1002.6 mbar; RH = 45.23 %; T = 21.49 \u00B0C\n", ""},
        {"read, csv, channels by code", {"read", "GOOD", "1", "9", "10", "--format", "csv"}, 0,
         "timestamp,port,channel,value,unit,raw,result,error\n"
         "MSTIME,GOOD,\"T,p\",23.4,\u00B0C,234,0,\nMSTIME,GOOD,AIN1,512,cnts,512,0,\nMSTIME,GOOD,AIN2,1023,cnts,1023,0,\n",
         ""},
        {"read, csv, a silent logger and one channel", {"read", "SILENT", "GOOD", "T", "--format", "csv"}, 1,
         "timestamp,port,channel,value,unit,raw,result,error\n"
         "MSTIME,SILENT,T,,\u00B0C,,-21,no reply within 508 ms\nMSTIME,GOOD,T,21.49,\u00B0C,921,0,\n",
         "SILENT: no reply within 508 ms (-21)\n"},
        {"read, json, channels by name", {"read", "GOOD", "t,p", "ACC Z", "rh", "--format", "json"}, 0,
         "{\"timestamp\":\"MSTIME\",\"port\":\"GOOD\",\"result\":0,\"channels\":["
         "{\"channel\":\"T,p\",\"value\":23.4,\"unit\":\"\u00B0C\",\"raw\":234},"
         "{\"channel\":\"ACC Z\",\"value\":1.000,\"unit\":\"g\",\"raw\":250},"
         "{\"channel\":\"RH\",\"value\":45.23,\"unit\":\"%\",\"raw\":4523}]}\n",
         ""},
        {"watch with a count", {"watch", "GOOD", "--interval", "1.5", "--count", "2"}, 0,
         "TIME GOOD: p = 1002.6 mbar; RH = 45.23 %; T = 21.49 \u00B0C\n"
         "TIME GOOD: p = 1002.6 mbar; RH = 45.23 %; T = 21.49 \u00B0C\n",
         ""},
        {"several ports, one silent", {"read", "SILENT", "GOOD"}, 1,
         "GOOD: p = 1002.6 mbar; RH = 45.23 %; T = 21.49 \u00B0C\n", "SILENT: no reply within 508 ms (-21)\n"},
        {"missing port", {"read", "/dev/korvex-no-such-port", "GOOD"}, 1,
         "GOOD: p = 1002.6 mbar; RH = 45.23 %; T = 21.49 \u00B0C\n",
         "/dev/korvex-no-such-port: the device does not exist (-2)\n"},
        {"watch: error lines carry the read's timestamp", {"watch", "SILENT", "--interval", "0", "--count", "1"}, 1, "",
         "TIME SILENT: no reply within 508 ms (-21)\n"},
        {"find", {"find", "SILENT", "GOOD"}, 0, "GOOD: a logger answers\n", "SILENT: no reply within 508 ms (-21)\n"},
        {"txrx value request", {"txrx", "GOOD", "2", "2", "0", "5", "0x07", "0", "0"}, 0,
         "0 82 2A 27 AB 11 99 03\n", ""},
        {"txrx refused form", {"txrx", "GOOD", "2", "3", "0", "0", "0", "0", "0"}, 1, "2\n",
         "GOOD: the request form is not permitted; nothing was sent (2)\n"},
        {"version", {"version"}, 0, "korvex " KORVEX_VERSION ", libkorvex_1 version 1\n", ""},
        {"--version", {"--version"}, 0, "korvex " KORVEX_VERSION ", libkorvex_1 version 1\n", ""},
    };
    for (const auto &c : cases) {
        const Finished finished = RunKorvex(c.args);
        EXPECT_EQ(finished.exitStatus, c.exitStatus) << c.what;
        // Both sides are brought to one form: the real timestamps become words, and the words for
        // the ports become real paths.
        EXPECT_EQ(WithoutTimestamps(finished.out), Fill(c.out)) << c.what;
        EXPECT_EQ(WithoutTimestamps(finished.err), Fill(c.err)) << c.what;
    }
}

TEST_F(KorvexProgram, WrongArgumentsGiveOneLineAndAHint) {
    const struct {
        std::vector<std::string> args;
        std::string message, hint;
    } cases[] = {
        {{}, "a command is required: read, watch, serve, find, wake, txrx, ports, version, history, import, store-info, "
             "collect or check-site", "korvex"},
        {{"raed", "GOOD"}, "unknown command \"raed\"; did you mean read?", "korvex"},
        {{"read", "GOOD", "--format", "xml"}, "--format: xml not in {csv,json,text}", "korvex read"},
        {{"read", "GOOD", "foo", "bar", "baz"},
         "\"foo\" is neither a serial port nor a channel "
         "(p, T,p, ACC X, ACC Y, ACC Z, RH, T,RH, T, Marker, AIN1, AIN2 or 0-10)",
         "korvex read"},
        {{"read", "GOOD", "p", "RH", "T", "AIN1"}, "at most three channels, not 4 (AIN1 is one too many)", "korvex read"},
        {{"watch", "GOOD"}, "--interval is required, unless the site file gives an interval", "korvex watch"},
        {{"watch", "GOOD", "--interval", "1", "--on-alarm", "true"},
         "--on-alarm needs --site FILE with [[logger.alarm]] tables", "korvex watch"},
        {{"watch", "--interval", "1"}, "a serial port is required, or --site FILE with its loggers", "korvex watch"},
        {{"watch", "GOOD", "--interval", "nan"}, "--interval must be a number of seconds from 0 to 86400, not nan",
         "korvex watch"},
        {{"watch", "GOOD", "--interval", "1", "--count", "0"}, "--count must be a whole number of at least 1, not 0",
         "korvex watch"},
        {{"txrx", "GOOD", "256", "2", "0", "0", "0", "0", "0"},
         "CMD must be a whole number from 0 to 255, in decimal or 0x hex, not 256", "korvex txrx"},
        {{"find"}, "find takes ports or --all (one of the two)", "korvex find"},
        {{"watch", "GOOD", "--interval", "1", "--keep-raw", "90d"}, "--keep-raw requires --store", "korvex watch"},
        {{"watch", "GOOD", "--interval", "1", "--store", "x.db", "--keep-raw", "90"},
         "--keep-raw takes a whole number with a unit: s, m, h, d or w (e.g. 90d), not 90", "korvex watch"},
        {{"history", "x.db", "--resolution", "5m"}, "--resolution: 5m not in {1h,1m,auto,raw}", "korvex history"},
        // What collect writes is read by history and serve only.
        {{"watch", "GOOD", "--interval", "1", "--store", "postgresql://korvex@db/korvex"},
         "--store takes a store file: a postgresql:// store is written by korvex collect and read by korvex history, "
         "store-info and serve", "korvex watch"},
        {{"import", "postgresql://korvex@db/korvex", "x.csv"},
         "FILE: takes a store file: a postgresql:// store is written by korvex collect and read by korvex history, "
         "store-info and serve", "korvex import"},
        {{"serve", "tcp://127.0.0.1:9", "rfc2217://127.0.0.1:9"},
         "the ports tcp://127.0.0.1:9 and rfc2217://127.0.0.1:9 would both be shown as 127.0.0.1_9", "korvex serve"},
        {{"watch", "tcp://127.0.0.1:9", "rfc2217://127.0.0.1:9", "--interval", "1", "--mqtt", "mqtt://127.0.0.1/lab"},
         "the ports tcp://127.0.0.1:9 and rfc2217://127.0.0.1:9 would both publish to .../127.0.0.1_9", "korvex watch"},
    };
    for (const auto &c : cases) {
        const Finished finished = RunKorvex(c.args);
        EXPECT_EQ(finished.exitStatus, 2) << c.message;
        // The whole of stderr is compared, so a second complaint or a longer usage text would fail
        // the case.
        EXPECT_EQ(finished.err, "korvex: " + Fill(c.message) + "\nTry '" + c.hint + " --help' for more.\n");
        EXPECT_EQ(finished.out, "") << c.message;
    }
    // The simulator got no frame from any of the cases, which shows that arguments are checked
    // before a port is used.
    EXPECT_TRUE(good_.ReceivedFrames().empty());
}

// Each command must notice that its output was lost and end with 1, whether the write fails for
// want of space or because there is no stdout.
TEST_F(KorvexProgram, AFailedWriteIsReportedByEveryCommand) {
    // On a machine without serial ports the command may print nothing, and then there is no write
    // that could fail; its cases are skipped further down.
    const bool portsListed = !RunKorvex({"ports"}).out.empty();
    const struct {
        std::vector<std::string> args;
        Stdout stdoutTo;
        std::string reason;
    } cases[] = {
        {{"read", "GOOD"}, Stdout::DevFull, "No space left on device"},
        {{"read", "GOOD", "--format", "csv"}, Stdout::Closed, "Bad file descriptor"},
        {{"watch", "GOOD", "--interval", "0", "--count", "3", "--format", "json"}, Stdout::DevFull,
         "No space left on device"},
        {{"txrx", "GOOD", "7", "1", "0", "0", "0", "0", "0"}, Stdout::DevFull, "No space left on device"},
        {{"find", "GOOD"}, Stdout::DevFull, "No space left on device"},
        {{"version"}, Stdout::DevFull, "No space left on device"},
        {{"--version"}, Stdout::Closed, "Bad file descriptor"},
        {{"read", "--help"}, Stdout::DevFull, "No space left on device"},
        {{"ports"}, Stdout::DevFull, "No space left on device"},
        {{"ports", "--format", "json"}, Stdout::Closed, "Bad file descriptor"},
    };
    for (const auto &c : cases) {
        if (c.args.front() == "ports" && !portsListed) continue;  // nothing to write on this machine
        const Finished finished = RunKorvex(c.args, c.stdoutTo);
        EXPECT_EQ(finished.exitStatus, 1) << c.args.front() << ' ' << c.reason;
        EXPECT_EQ(finished.err, "korvex: cannot write output: " + c.reason + "\n") << c.args.front();
    }
    // The watch stopped at its first failed read.
    EXPECT_LE(good_.ReceivedFrames().size(), 2u + 2u + 1u + 1u + 2u);
}

TEST_F(KorvexProgram, WakeSendsTheWakeUpFrameAlone) {
    // The frames seen afterwards then belong to the wake command alone.
    good_.ClearReceived();
    const Finished finished = RunKorvex({"wake", "GOOD"});
    EXPECT_EQ(finished.exitStatus, 0);
    EXPECT_EQ(finished.out, "");
    EXPECT_EQ(finished.err, "");
    // korvex may exit before the simulator has taken the bytes from the terminal, so the frame is
    // waited for. The comparison that follows also fails on a second frame.
    ASSERT_TRUE(good_.WaitForFrames(1, std::chrono::seconds(10)));
    EXPECT_EQ(good_.ReceivedFrames(), std::vector<korvex::Frame>{korvex::Frame{}}) << "eight zero bytes";
}

TEST_F(KorvexProgram, OutputFileIsAppendedToWithOneCsvHeader) {
    // The process id in the name keeps test programs that run side by side from sharing a file.
    const std::string file = testing::TempDir() + "korvex-output-" + std::to_string(getpid()) + ".csv";
    // The second run must append below the first without another header. Status 1 comes from the
    // silent logger, and with --output nothing goes to stdout.
    for (int run = 0; run < 2; ++run) {
        const Finished finished = RunKorvex({"read", "GOOD", "SILENT", "--format", "csv", "--output", file});
        EXPECT_EQ(finished.exitStatus, 1);
        EXPECT_EQ(finished.out, "");
    }
    // Python's csv reader: one header, 2 runs x 2 loggers x 3 channels, the silent ones with their result.
    const Finished python = RunKorvex(
        {"-c",
         "import csv, sys\n"
         "rows = list(csv.DictReader(open(sys.argv[1], newline='', encoding='utf-8')))\n"
         "print(len(rows), sorted({r['result'] for r in rows}), sum(r['value'] == '' for r in rows))",
         file},
        Stdout::Pipe, {"python3"});
    // Six empty values are the silent logger's three channels in two runs. A repeated header would
    // be read as a row and add the word "result" to the list of results.
    EXPECT_EQ(python.out, "12 ['-21', '0'] 6\n") << python.err;
    std::remove(file.c_str());
    EXPECT_EQ(RunKorvex({"read", "GOOD", "--output", "/korvex-no-such-dir/x.csv"}).err,
              "korvex: cannot write output: /korvex-no-such-dir/x.csv: No such file or directory\n");
}

// What watch --store recorded is, record for record, what --format json
// printed in the same run, failed reads included; a second writer is refused.
// A site file names and calibrates the loggers wherever a person reads (the
// raw reading as read); what the command line gives wins over it; a file
// with mistakes reads nothing.
TEST_F(KorvexProgram, SiteFileNamesTheLoggers) {
    const std::string site = testing::TempDir() + "korvex-site-" + std::to_string(getpid()) + ".toml";
    // The mistake is on the file's fourth line, and its value starts at column 14, after the 13
    // characters of "silent_for = ". The refusal below must point there.
    std::ofstream(site) << "[[logger]]\nport = \"" << good_.DevicePath() << "\"\n[[logger.alarm]]\nsilent_for = \"soon\"\n";
    const std::string refusal = site + ":4:14: silent_for must be a duration such as \"10s\", \"5m\" or \"1h\"\n";
    const Finished check = RunKorvex({"check-site", site});
    EXPECT_EQ(check.exitStatus, 2);
    EXPECT_EQ(check.err, refusal + "korvex: 1 mistake(s) in " + site + "\n");
    // watch repeats the same refusal but then ends without opening a port, as the empty list of
    // frames shows.
    const Finished watch = RunKorvex({"watch", "--site", site, "--interval", "0", "--count", "1"});
    EXPECT_EQ(watch.exitStatus, 2);
    EXPECT_EQ(watch.err, refusal + "korvex: the site file has mistakes; nothing was read\n");
    EXPECT_EQ(watch.out, "");
    EXPECT_TRUE(good_.ReceivedFrames().empty());
    // This replaces the file with a good one. The interval in it is why most cases below can leave
    // out --interval. The name holds a quote, a comma, a newline and markup, to test each output's
    // way of escaping.
    std::ofstream(site) << Fill("interval = \"2s\"\n"
                                "[[logger]]\nname = \"Fr\\\"eezer, 2\\n<script>\"\nport = \"GOOD\"\nchannels = [\"T\"]\n"
                                "[logger.calibration.T]\noffset = -0.3\ngain = 1.0\n"
                                "[[logger]]\nname = \"Attic\"\nport = \"SILENT\"\nchannels = [\"T\"]\n");
    // The order of the rows matters: the history case reads the store that the case before it
    // wrote. The calibrated temperature is 21.49 * 1.0 - 0.3 = 21.19, while raw stays 921. The
    // newline in the name is \n in json and \x0A in text, where a real one would break the line in
    // two. Status 1 comes from the silent logger and turns into 0 where the command line names
    // GOOD alone.
    const struct {
        const char *what;
        std::vector<std::string> args;
        int exitStatus;
        std::string out, err;
    } cases[] = {
        {"json: a name beside the port", {"watch", "--site", site, "--count", "1", "--format", "json"}, 1,
         "{\"timestamp\":\"MSTIME\",\"port\":\"GOOD\",\"name\":\"Fr\\\"eezer, 2\\n<script>\",\"result\":0,"
         "\"channels\":[{\"channel\":\"T\",\"value\":21.19,\"unit\":\"\u00B0C\",\"raw\":921,"
         "\"calibration\":{\"offset\":-0.3,\"gain\":1.0}}]}\n"
         "{\"timestamp\":\"MSTIME\",\"port\":\"SILENT\",\"name\":\"Attic\",\"result\":-21,"
         "\"error\":\"no reply within 508 ms\",\"channels\":[{\"channel\":\"T\",\"value\":null,\"unit\":\"\u00B0C\","
         "\"raw\":null}]}\n",
         "TIME Attic (SILENT): no reply within 508 ms (-21)\n"},
        {"text: the name on one line, then the port", {"watch", "--site", site, "--count", "1"}, 1,
         "TIME Fr\"eezer, 2\\x0A<script> (GOOD): T = 21.19 \u00B0C\n", "TIME Attic (SILENT): no reply within 508 ms (-21)\n"},
        {"ports and channels of the command line win, names stay",
         {"watch", "--site", site, "GOOD", "RH", "--interval", "0", "--count", "1"}, 0,
         "TIME Fr\"eezer, 2\\x0A<script> (GOOD): RH = 45.23 %\n", ""},
        {"check-site", {"check-site", site}, 0, site + ": good; 2 loggers, read every 2 s\n", ""},
        {"a store takes calibrated readings", {"watch", "--site", site, "--count", "1", "--store", site + ".db"}, 1,
         "TIME Fr\"eezer, 2\\x0A<script> (GOOD): T = 21.19 \u00B0C\n",
         "TIME Attic (SILENT): no reply within 508 ms (-21)\n"},
        {"history: the reading as read, with its name and calibration",
         {"history", site + ".db", "--port", "GOOD", "--resolution", "raw", "--format", "json"}, 0,
         "{\"timestamp\":\"MSTIME\",\"port\":\"GOOD\",\"name\":\"Fr\\\"eezer, 2\\n<script>\",\"result\":0,"
         "\"channels\":[{\"channel\":\"T\",\"value\":21.19,\"unit\":\"\u00B0C\",\"raw\":921,"
         "\"calibration\":{\"offset\":-0.3,\"gain\":1.0}}]}\n",
         ""},
    };
    for (const auto &c : cases) {
        const Finished finished = RunKorvex(c.args);
        EXPECT_EQ(finished.exitStatus, c.exitStatus) << c.what;
        EXPECT_EQ(WithoutTimestamps(finished.out), Fill(c.out)) << c.what;
        EXPECT_EQ(WithoutTimestamps(finished.err), Fill(c.err)) << c.what;
    }
    // A summary of the store shows the name and the calibration too, so both must have been stored
    // with the readings.
    const Finished info = RunKorvex({"store-info", site + ".db"});
    EXPECT_NE(info.out.find(Fill("  Fr\"eezer, 2\\x0A<script> (GOOD) (")), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("    T calibrated (offset -0.3, gain 1): hours "), std::string::npos) << info.out;
    // Besides the site file and the store, this removes the -wal and -shm files that SQLite may
    // keep next to a database.
    for (const char *suffix : {"", ".db", ".db-wal", ".db-shm"}) std::remove((site + suffix).c_str());
}

// Files a site may be handed by mistake or by malice: each is refused with
// one line saying where and why (exit status 2), or taken; none takes long.
TEST_F(KorvexProgram, CheckSiteTakesHostileFiles) {
    const std::string file = testing::TempDir() + "korvex-hostile-" + std::to_string(getpid()) + ".toml";
    std::string tenThousand;
    for (int i = 0; i < 10000; ++i)
        tenThousand += "[[logger]]\nname = \"Logger " + std::to_string(i) + "\"\nport = \"/dev/ttyUSB" + std::to_string(i) +
                       "\"\n[logger.calibration.T]\noffset = -0.3\n";
    // The binary content is given with its length of 10, because it holds zero bytes at which a
    // plain C string would end.
    const struct {
        const char *what;
        std::optional<std::string> content;  // nothing: no file at all
        int exitStatus;
        std::string out, err;  // FILE stands for the file's path
    } cases[] = {
        {"names with quotes, commas, a newline and a script", "[[logger]]\nname = \"Fr\\\"eez,er\\n<script>x</script>\"\n"
         "location = 'a, \"b\"'\nport = \"/dev/ttyUSB0\"\n", 0, "FILE: good; 1 logger\n", ""},
        {"not TOML", "[[logger]\nport = \"a\"\n", 2, "",
         "FILE:1:10: not TOML: Error while parsing table header: expected ']', saw '\\n'\n"},
        {"a binary file", std::string("\x7f" "ELF\x02\x01\x00\x00\xff\xfe", 10), 2, "",
         "FILE:1:8: not TOML: Encountered invalid utf-8 sequence\n"},
        {"an empty file", "", 2, "", "FILE:1:1: no [[logger]] table: a site needs at least one logger\n"},
        {"a missing file", std::nullopt, 2, "", "FILE: no such file\n"},
        {"10,000 loggers", tenThousand, 2, "",
         "FILE:" + std::to_string(5 * KORVEX_SLOT_COUNT + 1) + ":1: at most " +
             std::to_string(KORVEX_SLOT_COUNT) + " loggers, one library slot each\n"},
    };
    for (const auto &c : cases) {
        // The file of the case before is removed first, so the case without content really finds
        // no file. An empty content is another case: it creates a file of no bytes.
        std::remove(file.c_str());
        if (c.content) std::ofstream(file, std::ios::binary) << *c.content;
        const auto started = std::chrono::steady_clock::now();
        const Finished check = RunKorvex({"check-site", file});
        // 0.3 s for 10,000 loggers on a busy machine: an order of magnitude to spare.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.what;
        const auto filled = [&file](std::string text) {
            for (std::size_t at; (at = text.find("FILE")) != std::string::npos;) text.replace(at, 4, file);
            return text;
        };
        EXPECT_EQ(check.exitStatus, c.exitStatus) << c.what;
        EXPECT_EQ(check.out, filled(c.out)) << c.what;
        // A refusal is the sentence about the place followed by a line with the number of
        // mistakes; an accepted file must leave stderr empty.
        EXPECT_EQ(check.err, c.err.empty() ? "" : filled(c.err) + "korvex: 1 mistake(s) in " + file + "\n") << c.what;
    }
    std::remove(file.c_str());
}

// Milliseconds since midnight of each line's timestamp that names `port`.
std::vector<long> ReadTimesOf(const std::string &port, const std::string &jsonLines) {
    // Captures hour, minute, second and millisecond. T14:03:59.250 becomes ((14 * 60 + 3) * 60 +
    // 59) * 1000 + 250 = 50639250.
    static const std::regex kTime(R"(T(\d\d):(\d\d):(\d\d)\.(\d{3}))");
    std::vector<long> times;
    std::istringstream lines(jsonLines);
    for (std::string line; std::getline(lines, line);) {
        std::smatch time;
        // The port is searched with its closing quote, so /dev/pts/1 doesn't also match
        // /dev/pts/12. Lines without a timestamp are passed over.
        if (line.find("\"port\":\"" + port + "\"") == std::string::npos || !std::regex_search(line, time, kTime))
            continue;
        times.push_back(((std::stol(time[1]) * 60 + std::stol(time[2])) * 60 + std::stol(time[3])) * 1000 +
                        std::stol(time[4]));
    }
    return times;
}

// A running watch takes a site file written anew: a changed name and
// calibration and an added logger from the next read on, without a read
// lost; a file written half-way is refused with its mistakes until it is
// whole; SIGHUP reads it at once; the command line's interval stays.
TEST_F(KorvexProgram, WatchReadsItsSiteFileAgain) {
    LoggerSim added;
    const std::string site = testing::TempDir() + "korvex-reload-" + std::to_string(getpid()) + ".toml";
    const auto write = [&site](const std::string &text) {
        std::ofstream file(site, std::ios::trunc);
        file << text;
    };
    // The text ends inside the [[logger]] table, so a name or a calibration appended to it belongs
    // to this logger.
    const std::string good = "[[logger]]\nport = \"" + good_.DevicePath() + "\"\nchannels = [\"T\"]\n";
    // The name comes before the port here, so that the file can later be cut off in the middle of
    // it.
    const std::string freezer3 = "interval = \"1m\"\n[[logger]]\nname = \"Freezer 3\"\nport = \"" +
                                 good_.DevicePath() + "\"\nchannels = [\"T\"]\n";
    // The file asks for one read a minute and the command line for one a second. If the file's
    // interval won at the start or after a reload, the waits of 15 s would run out.
    write("interval = \"1m\"\n" + good + "name = \"Freezer\"\n");
    const Child watch = Start({"watch", "--site", site, "--interval", "1", "--format", "json"});
    KilledAtEnd stop(watch);
    std::string out, err;
    // Reads on until `done` holds for what was written, at most 15 s.
    const auto readUntil = [&](const std::function<bool()> &done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        // The waiting is done on stdout, where a line is due every second; stderr gets a short
        // look on each round, so it is drained as well.
        while (!done() && std::chrono::steady_clock::now() < until) {
            out += ReadSome(watch.out, std::chrono::milliseconds(100));
            err += ReadSome(watch.err, std::chrono::milliseconds(1));
        }
        return done();
    };
    // The text is copied into the returned function, which outlives the argument, while the output
    // is held by reference so that each call sees what has arrived since.
    const auto printed = [&](const std::string &text) { return [&out, text] { return out.find(text) != std::string::npos; }; };
    const auto told = [&](const std::string &text) { return [&err, text] { return err.find(text) != std::string::npos; }; };
    // The first version must be in use before the file is changed, or the test would not see a
    // reload at all.
    ASSERT_TRUE(readUntil(printed("\"name\":\"Freezer\""))) << err;

    write("interval = \"1m\"\n" + good + "name = \"Freezer 2\"\n[logger.calibration.T]\noffset = -1.0\n"
          "[[logger]]\nname = \"Added\"\nport = \"" + added.DevicePath() + "\"\nchannels = [\"T\"]\n");
    EXPECT_TRUE(readUntil(printed("\"name\":\"Added\""))) << err;
    // Just an offset is given, so the value is 21.49 - 1.0 = 20.49. It has to appear under the new
    // name, which shows that both changes were taken.
    EXPECT_TRUE(readUntil(printed("\"name\":\"Freezer 2\",\"result\":0,\"channels\":[{\"channel\":\"T\","
                                  "\"value\":20.49,"))) << out;
    EXPECT_TRUE(told("read again: 2 loggers")()) << err;

    write(freezer3.substr(0, freezer3.find("Freezer 3") + 4));  // cut inside the name's quotes
    const std::string refused = site + " has mistakes: the loggers are read as before";
    EXPECT_TRUE(readUntil(told(refused))) << err;
    EXPECT_TRUE(told(site + ":3:")()) << err;
    // The refused file no longer holds the added logger. Two more of its reads after the refusal
    // prove that the old site is still in use.
    const std::size_t addedBefore = ReadTimesOf(added.DevicePath(), out).size();
    EXPECT_TRUE(readUntil([&] { return ReadTimesOf(added.DevicePath(), out).size() >= addedBefore + 2; }))
        << "the old site is kept";
    // The same text in full. The added logger is gone from it, hence a single logger in the
    // message.
    write(freezer3);
    EXPECT_TRUE(readUntil(printed("\"name\":\"Freezer 3\""))) << err;
    EXPECT_TRUE(readUntil(told("read again: 1 logger\n"))) << err;

    // The file unchanged: only SIGHUP makes watch read it again.
    const auto reloads = [&err] {
        std::size_t count = 0;
        for (std::size_t at = 0; (at = err.find("read again", at)) != std::string::npos; ++at) ++count;
        return count;
    };
    // Earlier reloads have left the same words in stderr, so the count must go up by exactly one
    // after the signal.
    const std::size_t reloadsBefore = reloads();
    kill(watch.pid, SIGHUP);
    EXPECT_TRUE(readUntil([&] { return reloads() == reloadsBefore + 1; })) << err;

    kill(watch.pid, SIGTERM);
    // Finish gets the stdout collected so far, while the stderr read earlier stays in err; the
    // message of the check joins the two.
    const Finished finished = Finish(watch, out);
    EXPECT_EQ(finished.exitStatus, 0) << err + finished.err;
    // One read a second throughout, the command line's interval: no read
    // lost, which would leave a gap of two seconds. A read is timed when its
    // slowest logger is done: the one that opens an added port ends later.
    const std::vector<long> times = ReadTimesOf(good_.DevicePath(), finished.out);
    // The whole run must have given enough reads for the gaps to mean something, with all the
    // reloads among them.
    ASSERT_GE(times.size(), 8u);
    for (std::size_t i = 1; i < times.size(); ++i) {
        // Adding a day before the remainder handles midnight: from 86399500 to 500 the plain
        // difference is -86399000, and the result is 1000.
        const long gap = (times[i] - times[i - 1] + 86'400'000) % 86'400'000;
        // The limits are wide because read times shift, but a lost read would leave about 2000 ms
        // and so fail the upper one.
        EXPECT_GT(gap, 300) << "read " << i;
        EXPECT_LT(gap, 1800) << "read " << i;
    }
    EXPECT_FALSE(ReadTimesOf(added.DevicePath(), finished.out).empty());
    std::remove(site.c_str());
}

// One run is printed and stored at the same time, then the store is read back and compared.
// Afterwards a running watch holds the store while a second one tries to write to it.
TEST_F(KorvexProgram, WatchStoreHoldsWhatJsonPrinted) {
    const std::string store = testing::TempDir() + "korvex-store-" + std::to_string(getpid()) + ".db";
    const Finished watch =
        RunKorvex({"watch", "GOOD", "SILENT", "--interval", "0", "--count", "3", "--format", "json", "--store", store});
    EXPECT_EQ(watch.exitStatus, 1) << watch.err;
    // Two loggers and three reads give six lines, since in json a failed read is a line as well.
    EXPECT_EQ(std::count(watch.out.begin(), watch.out.end(), '\n'), 6) << watch.out;
    const Finished history = RunKorvex({"history", store, "--resolution", "raw", "--format", "json"});
    EXPECT_EQ(history.exitStatus, 0) << history.err;
    // The texts are compared with their timestamps, so the store must keep the times to the same
    // millisecond, and the failures, values and order too.
    EXPECT_EQ(history.out, watch.out);
    const Finished unknown = RunKorvex({"history", store, "--port", "/dev/no-such-logger"});
    EXPECT_EQ(unknown.exitStatus, 1);
    EXPECT_EQ(unknown.err, "korvex: " + store + " holds no readings of /dev/no-such-logger\n");
    const Finished info = RunKorvex({"store-info", store});
    EXPECT_EQ(info.exitStatus, 0) << info.err;
    EXPECT_NE(info.out.find(Fill("SILENT")), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("0 reads, 3 failed"), std::string::npos) << info.out;

    // Start doesn't fill in the marks as RunKorvex does, so this is done here.
    const Child first = Start({"watch", Fill("GOOD"), "--interval", "1", "--store", store});
    KilledAtEnd stopFirst(first);
    // The first output shows that the first watch is at work with the store before the second one
    // is started.
    ASSERT_NE(ReadSome(first.out, std::chrono::seconds(10)), "") << "the first writer reads";
    const Finished second = RunKorvex({"watch", "GOOD", "--interval", "1", "--count", "1", "--store", store});
    EXPECT_EQ(second.exitStatus, 1);
    EXPECT_EQ(second.err, "korvex: " + store + " is being written by another process; a store takes one writer at a time\n");
    kill(first.pid, SIGTERM);
    // SIGTERM during a running watch is an orderly end with status 0. Finish also collects the
    // process, so the guard has nothing left to kill.
    EXPECT_EQ(Finish(first).exitStatus, 0);
    for (const char *suffix : {"", "-wal", "-shm"}) std::remove((store + suffix).c_str());
}

// korvex watch --store killed at random moments, five times over one store:
// each time the store is intact and holds every read korvex had printed.
TEST_F(KorvexProgram, WatchStoreKilledAtAnyMomentKeepsEveryPrintedRead) {
    const std::string store = testing::TempDir() + "korvex-killed-" + std::to_string(getpid()) + ".db";
    // The process id as the seed makes the moments of the kills differ between runs of the test.
    std::srand(static_cast<unsigned>(getpid()));
    std::size_t printed = 0;
    for (int run = 0; run < 5; ++run) {
        const Child watch = Start({"watch", Fill("GOOD"), "--interval", "0", "--format", "csv", "--store", store});
        KilledAtEnd stop(watch);
        // Waiting for some output first puts the kill among the reads and not into the start of
        // the program.
        std::string out = ReadSome(watch.out, std::chrono::seconds(10));
        // The kill comes 800 to 2299 ms after the first output.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(800 + std::rand() % 1500);
        while (std::chrono::steady_clock::now() < until) out += ReadSome(watch.out, std::chrono::milliseconds(50));
        kill(watch.pid, SIGKILL);
        // What the program had written to the pipe before it died can still be read, and counts as
        // printed.
        out += ReadToEnd(watch.out);
        close(watch.err);
        waitpid(watch.pid, nullptr, 0);
        // Whole csv rows only: a row cut off by the kill was not reported.
        printed += static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n')) - 1;  // less the header
        // sqlite3 runs the two commands in order, so the first line is the integrity check and the
        // second the count. The count is multiplied by 3 because one read of three channels is
        // three csv rows.
        const Finished check =
            RunKorvex({"-cmd", "PRAGMA integrity_check", "-cmd", "SELECT count(*) * 3 FROM reading", store, ".quit"},
                      Stdout::Pipe, {"sqlite3"});
        std::istringstream lines(check.out);
        std::string integrity, rows;
        std::getline(lines, integrity);
        std::getline(lines, rows);
        EXPECT_EQ(integrity, "ok") << "run " << run << ": " << check.err;
        // The store may not hold less than was printed, which requires that a read is stored
        // before it is shown. An empty answer counts as 0 and fails here instead of throwing.
        EXPECT_GE(std::stoul(rows.empty() ? "0" : rows), printed) << "run " << run;
        EXPECT_LE(std::stoul(rows.empty() ? "0" : rows), printed + 3) << "at most the read in progress more";
        // The next run starts from what the store really holds. With 30 rows printed and 33
        // stored, it counts on from 33; otherwise the unprinted reads of several runs would add up
        // and break the upper limit.
        printed = std::stoul(rows.empty() ? "0" : rows);
    }
    for (const char *suffix : {"", "-wal", "-shm"}) std::remove((store + suffix).c_str());
}

// A read takes longer than 0.2 s here, so both reads run over and each must give its own message.
TEST_F(KorvexProgram, WatchOverrunsAreTold) {
    const Finished finished = RunKorvex({"watch", "GOOD", "--interval", "0.2", "--count", "2"});
    EXPECT_EQ(finished.exitStatus, 0);
    const std::regex overrun(R"(TIME korvex: the read took \d+\.\d\d s, longer than the interval of 0\.20 s\n)");
    const std::string err = WithoutTimestamps(finished.err);
    EXPECT_EQ(std::distance(std::sregex_iterator(err.begin(), err.end(), overrun), std::sregex_iterator()), 2) << err;
}

// Runs korvex without root's rights and without groups, so that it can't open the simulator's
// device.
TEST_F(KorvexProgram, ANonPermittedPortIsExplained) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to run korvex as another user";
    // setpriv is the program started, and korvex with its arguments is what it goes on to run.
    const Finished finished = RunKorvex({"--reuid=65534", "--regid=65534", "--clear-groups", KORVEX_PROGRAM, "read", "GOOD"},
                                        Stdout::Pipe, {"setpriv"});
    struct stat device {};
    ASSERT_EQ(stat(good_.DevicePath().c_str(), &device), 0);
    // The group is looked up from the device, as its name differs between systems.
    const std::string group = getgrgid(device.st_gid)->gr_name;
    EXPECT_EQ(finished.exitStatus, 1);
    EXPECT_EQ(finished.err,
              Fill("GOOD: permission denied: GOOD belongs to group " + group + ", which this user is not in (-2)\n"));
}

TEST_F(KorvexProgram, InterruptedWhileOpeningGivesTheInterruptedStatus) {
    // These are the shell's codes for a program ended by a signal, 128 plus its number: 128 + 2 =
    // 130 and 128 + 15 = 143.
    for (const auto &[signal, status] : {std::pair{SIGINT, 130}, {SIGTERM, 143}}) {
        const Child child = Start({"watch", good_.DevicePath(), "--interval", "1"});
        const KilledAtEnd ends(child);
        // Once korvex catches the signal it starts opening, which takes 500 ms.
        const auto started = std::chrono::steady_clock::now();
        // A signal sent before the handler is in place would end the program by default, and
        // Finish would report -1. Sent after the first read it would be an orderly end with 0, so
        // the signal has to fall into the opening.
        while (!CatchesSignal(child.pid, signal) && std::chrono::steady_clock::now() - started < std::chrono::seconds(10))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        kill(child.pid, signal);
        const Finished finished = Finish(child);
        EXPECT_EQ(finished.exitStatus, status) << signal;
        EXPECT_EQ(finished.out, "") << signal;
    }
}

// The logger is a separate program here, so that it can be killed outright. The link keeps its
// name while the device behind it changes, and watch, which was given the link, has to open it
// anew.
TEST(KorvexRecovery, WatchResumesWhenAKilledLoggerIsStartedAgainAtItsLink) {
    const std::string link = testing::TempDir() + "korvex-logger-" + std::to_string(getpid());
    const auto startLogger = [&link] {
        const Child logger = Start({"--link", link}, Stdout::Pipe, {KORVEX_LOGGER_SIM});
        // Returning before the logger serves would let watch start on a link that isn't there yet.
        ReadSome(logger.out, std::chrono::seconds(10));  // its device path, once it serves
        return logger;
    };
    Child logger = startLogger();
    const KilledAtEnd firstLogger(logger);
    const Child watch = Start({"watch", link, "--interval", "1", "--format", "csv"});
    const KilledAtEnd watchEnds(watch);
    // A good read must come first; without it there is no connection that could be lost.
    const std::string out = ReadUntilAGoodRead(watch.out, std::chrono::seconds(30)).out;
    ASSERT_NE(out.find(",0,\n"), std::string::npos) << out;

    kill(logger.pid, SIGKILL);  // no clean-up: its link is left dangling
    // Collects the killed logger, so that the guard made for it finds nothing to do.
    Finish(logger);
    // At one read a second this leaves time for more than one failed read, which the check for a
    // single message below relies on.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    // The variable now stands for the new logger, which gets a guard of its own.
    logger = startLogger();
    const KilledAtEnd secondLogger(logger);
    const Resumed resumed = ReadUntilAGoodRead(watch.out, std::chrono::seconds(30));
    kill(watch.pid, SIGINT);
    const Finished finished = Finish(watch, out + resumed.out);
    kill(logger.pid, SIGTERM);
    Finish(logger);

    // At the next read or the one after on an idle machine; only the order is checked.
    EXPECT_NE(resumed.out.find(",0,\n"), std::string::npos) << resumed.out;
    EXPECT_LT(resumed.after, std::chrono::seconds(10)) << "within a few intervals";
    const std::string err = WithoutTimestamps(finished.err);
    const std::regex lost("TIME " + link + ": [^\n]+ \\(-(10|20|2)\\); trying again at every read\n");
    // The loss is told when it happens and not again at each failed read, so exactly one such line
    // is expected. Any of three result codes will do, since it depends on the moment which of them
    // the read gives.
    EXPECT_EQ(std::distance(std::sregex_iterator(err.begin(), err.end(), lost), std::sregex_iterator()), 1) << err;
    EXPECT_NE(err.find("TIME " + link + ": answers again\n"), std::string::npos) << err;
    // The failed reads in between still count: the status is 1 although the logger answered again
    // before the interrupt.
    EXPECT_EQ(finished.exitStatus, 1);
}

// The interval of 600 s makes both points visible: the first line must arrive long before a second
// read, and the interrupt must break off the wait.
TEST_F(KorvexProgram, WatchShowsEachLineAtOnceAndEndsCleanlyOnCtrlC) {
    const Child child = Start({"watch", good_.DevicePath(), "--interval", "600"});
    const KilledAtEnd ends(child);
    // The output is a pipe, which C and C++ streams normally buffer in blocks, so the line arrives
    // this early only if the program flushes it.
    const std::string firstLine = ReadSome(child.out, std::chrono::seconds(10));
    EXPECT_NE(firstLine.find("p = 1002.6 mbar"), std::string::npos) << firstLine;

    const auto interrupted = std::chrono::steady_clock::now();
    kill(child.pid, SIGINT);
    const Finished finished = Finish(child, firstLine);
    EXPECT_LT(std::chrono::steady_clock::now() - interrupted, std::chrono::seconds(60)) << "not the 600 s interval";
    // An interrupt after good reads alone is a normal end, unlike one during the opening.
    EXPECT_EQ(finished.exitStatus, 0);
    EXPECT_EQ(finished.err, "");
}

// Loggers behind a real ser2net, named by URL.
class KorvexNetwork : public ::testing::Test {
protected:
    // The server is built from the logger's path, so the logger must be declared first; it is also
    // destroyed last, after the server that uses it.
    LoggerSim logger_;
    korvex::testing::Ser2net server_{logger_.DevicePath()};
};

TEST_F(KorvexNetwork, ReadsAndFindsThroughBothUrlForms) {
    // The raw form carries the bytes alone, the other also the serial port's settings. Both must
    // give the same reading, shown under the URL as it was typed.
    for (const std::string &url : {server_.RawUrl(), server_.Rfc2217Url()}) {
        const Finished read = Finish(Start({"read", url}));
        EXPECT_EQ(read.exitStatus, 0) << url << read.err;
        EXPECT_NE(read.out.find(url + ": p = 1002.6 mbar"), std::string::npos) << read.out;
        const Finished find = Finish(Start({"find", url}));
        EXPECT_EQ(find.out, url + ": a logger answers\n") << find.err;
    }
}

// All of these failures share the code -2, so the sentence alone tells the user what to do. Each
// case makes one cause happen and checks its words.
TEST_F(KorvexNetwork, MinusTwoSaysWhatWentWrongWithAUrl) {
    // A port with no listener, so that a connection to it is refused at once.
    const std::string closed = std::to_string(korvex::testing::FreeLoopbackPort());
    const korvex::testing::HangingPort hanging;
    const std::string hangs = std::to_string(hanging.Port());
    // This process keeps the server's connection through the library until the end of the test, so
    // the korvex started for that case finds the port busy.
    ASSERT_EQ(OpenComport(0, server_.RawUrl().c_str()), KORVEX_OK) << "holds the server's port";
    // A connect that hangs is waited for the 2 s the sentence names, not again to find out why.
    const std::optional<std::chrono::milliseconds> boundOnce = std::chrono::milliseconds(3000);
    struct Case {
        std::string port, says;
        std::optional<std::chrono::milliseconds> waitsLessThan;
    };
    const Case cases[] = {
        {"tcp://127.0.0.1:" + closed, "127.0.0.1:" + closed + " refused the connection", {}},
        {"rfc2217://no-such-host.invalid:4001", "the host name no-such-host.invalid does not resolve", {}},
        {"tcp://127.0.0.1:" + hangs, "no connection to 127.0.0.1:" + hangs + " within 2 s", boundOnce},
        {"rfc2217://127.0.0.1:" + hangs, "no connection to 127.0.0.1:" + hangs + " within 2 s", boundOnce},
        {server_.RawUrl(), "127.0.0.1:" + std::to_string(server_.RawPort()) +
                               " closed the connection at once: the port is busy on the server", {}},
        {"tcp://127.0.0.1", "not a network port: write tcp://HOST:PORT or rfc2217://HOST:PORT", {}},
    };
    for (const Case &c : cases) {
        const auto started = std::chrono::steady_clock::now();
        const Finished finished = Finish(Start({"read", c.port}));
        const auto waited = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(finished.exitStatus, 1) << c.port << finished.out;
        // rfind with position 0 can match only at the start, so the result 0 means that stderr
        // begins with the port and the sentence.
        EXPECT_EQ(finished.err.rfind(c.port + ": " + c.says, 0), 0u) << finished.err;
        EXPECT_NE(finished.err.find("(-2)"), std::string::npos) << finished.err;
        if (c.waitsLessThan) {
            EXPECT_LT(waited, *c.waitsLessThan) << c.port << ": " << std::chrono::duration<double>(waited).count() << " s";
        }
    }
    // Gives back slot 0 of the library, which belongs to the whole test process and not to this
    // test.
    CloseComport(0);
}

// ser2net stopped during a watch: the port is reported lost once, and
// readings resume within two intervals of the server's return.
TEST_F(KorvexNetwork, WatchRecoversWhenTheServerComesBack) {
    const std::string url = server_.Rfc2217Url();
    const Child watch = Start({"watch", url, "--interval", "1", "--format", "csv"});
    const KilledAtEnd watchEnds(watch);
    const std::string out = ReadUntilAGoodRead(watch.out, std::chrono::seconds(30)).out;
    ASSERT_NE(out.find(",0,\n"), std::string::npos) << out;

    server_.Stop();
    std::string err;
    // The server must stay away until watch has noticed, or there would be no loss to recover
    // from. The loop also ends after 5 s without a message, and the check for the single line then
    // fails. What it reads is kept, because Finish returns just the rest.
    for (std::string chunk; err.find("trying again") == std::string::npos &&
                            !(chunk = ReadSome(watch.err, std::chrono::seconds(5))).empty();)
        err += chunk;
    server_.Start();
    // The time is taken from the moment the server is back, so the length of the outage doesn't
    // count.
    const Resumed resumed = ReadUntilAGoodRead(watch.out, std::chrono::seconds(5));
    kill(watch.pid, SIGINT);
    const Finished finished = Finish(watch, out + resumed.out);
    err = WithoutTimestamps(err + finished.err);

    // Two intervals of 1 s with 0.6 s to spare for connecting and reading.
    EXPECT_LT(resumed.after, std::chrono::milliseconds(2600)) << "within two intervals";
    const std::regex lost("TIME " + url + ": [^\n]+ \\(-(10|20|2)\\); trying again at every read\n");
    // As with a logger that is killed, repeated failures must not repeat the message.
    EXPECT_EQ(std::distance(std::sregex_iterator(err.begin(), err.end(), lost), std::sregex_iterator()), 1) << err;
    EXPECT_NE(err.find("TIME " + url + ": answers again\n"), std::string::npos) << err;
}

}  // namespace
