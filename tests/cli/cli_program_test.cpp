// The korvex program as a user runs it, against simulated loggers on ptys.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "logger_sim.h"

extern char **environ;

namespace {

using korvex::sim::Behaviour;
using korvex::sim::Fault;
using korvex::sim::LoggerSim;

struct Child {
    pid_t pid;
    int out, err;
};

struct Finished {
    std::string out, err;
    int exitStatus;  // -1 when ended by a signal
};

Child Start(const std::vector<std::string> &args) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    std::vector<std::string> argv{KORVEX_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> pointers;
    for (std::string &arg : argv) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, KORVEX_PROGRAM, &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    if (spawned != 0) throw std::runtime_error("posix_spawn");
    return {pid, out[0], err[0]};
}

// Reads one chunk, waiting at most `timeout`; empty at the end or on time-out.
std::string ReadSome(int fd, std::chrono::milliseconds timeout) {
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(timeout.count())) != 1) return {};
    char buffer[4096];
    const ssize_t count = read(fd, buffer, sizeof buffer);
    return count > 0 ? std::string(buffer, static_cast<std::size_t>(count)) : std::string{};
}

std::string ReadToEnd(int fd) {
    std::string all;
    for (std::string chunk; !(chunk = ReadSome(fd, std::chrono::seconds(30))).empty();) all += chunk;
    close(fd);
    return all;
}

Finished Finish(const Child &child, std::string outSoFar = {}) {
    Finished finished{outSoFar + ReadToEnd(child.out), ReadToEnd(child.err), -1};
    int status = 0;
    waitpid(child.pid, &status, 0);
    if (WIFEXITED(status)) finished.exitStatus = WEXITSTATUS(status);
    return finished;
}

std::string WithoutTimestamps(const std::string &text) {
    static const std::regex kTimestamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)");
    return std::regex_replace(text, kTimestamp, "TIME");
}

std::string FirstLine(const std::string &text) { return text.substr(0, text.find('\n')); }

// The simulators' readings: 1002.6 mbar, 23.4 °C, ..., 45.23 %, 21.49 °C, 512 and 1023 counts.
class KorvexProgram : public ::testing::Test {
protected:
    // Stands in for the simulators' device paths in the cases' arguments and texts.
    std::string Fill(std::string text) const {
        for (const auto &[mark, path] : {std::pair{"GOOD", good_.DevicePath()}, {"SILENT", silent_.DevicePath()}})
            for (std::size_t at; (at = text.find(mark)) != std::string::npos;)
                text.replace(at, std::string_view(mark).size(), path);
        return text;
    }

    // Runs korvex to its end with the marks in `args` filled in.
    Finished RunKorvex(const std::vector<std::string> &args) const {
        std::vector<std::string> filled;
        for (const std::string &arg : args) filled.push_back(Fill(arg));
        return Finish(Start(filled));
    }

    LoggerSim good_;
    LoggerSim silent_{Behaviour{.fault = Fault::Silent}};
};

TEST_F(KorvexProgram, Commands) {
    const struct {
        const char *what;
        std::vector<std::string> args;
        int exitStatus;
        std::string out;  // timestamps read TIME
        std::string err;
    } cases[] = {
        {"read, text, default channels", {"read", "GOOD"}, 0,
         "GOOD: p = 1002.6 mbar; RH = 45.23 %; T = 21.49 \u00B0C\n", ""},
        {"read, csv, channels by code", {"read", "GOOD", "1", "9", "10", "--format", "csv"}, 0,
         "timestamp,port,channel,value,unit,raw\n"
         "TIME,GOOD,\"T,p\",23.4,\u00B0C,234\nTIME,GOOD,AIN1,512,cnts,512\nTIME,GOOD,AIN2,1023,cnts,1023\n",
         ""},
        {"read, json, channels by name", {"read", "GOOD", "t,p", "ACC Z", "rh", "--format", "json"}, 0,
         "{\"timestamp\":\"TIME\",\"port\":\"GOOD\",\"channels\":["
         "{\"channel\":\"T,p\",\"value\":23.4,\"unit\":\"\u00B0C\",\"raw\":234},"
         "{\"channel\":\"ACC Z\",\"value\":1.000,\"unit\":\"g\",\"raw\":250},"
         "{\"channel\":\"RH\",\"value\":45.23,\"unit\":\"%\",\"raw\":4523}]}\n",
         ""},
        {"watch with a count", {"watch", "GOOD", "--interval", "0.1", "--count", "2"}, 0,
         "TIME GOOD: p = 1002.6 mbar; RH = 45.23 %; T = 21.49 \u00B0C\n"
         "TIME GOOD: p = 1002.6 mbar; RH = 45.23 %; T = 21.49 \u00B0C\n",
         ""},
        {"several ports, one silent", {"read", "SILENT", "GOOD"}, 1,
         "GOOD: p = 1002.6 mbar; RH = 45.23 %; T = 21.49 \u00B0C\n", "SILENT: no reply within 508 ms (-21)\n"},
        {"missing port", {"read", "/dev/korvex-no-such-port", "GOOD"}, 1,
         "GOOD: p = 1002.6 mbar; RH = 45.23 %; T = 21.49 \u00B0C\n",
         "/dev/korvex-no-such-port: the device could not be opened: missing, busy or not a serial port (-2)\n"},
        {"txrx value request", {"txrx", "GOOD", "2", "2", "0", "5", "0x07", "0", "0"}, 0,
         "0 82 2A 27 AB 11 99 03\n", ""},
        {"txrx refused form", {"txrx", "GOOD", "2", "3", "0", "0", "0", "0", "0"}, 1, "2\n",
         "GOOD: the request form is not permitted; nothing was sent (2)\n"},
        {"wake", {"wake", "GOOD"}, 0, "", ""},
        {"version", {"version"}, 0, "korvex " KORVEX_VERSION ", libkorvex_1 version 1\n", ""},
    };
    for (const auto &c : cases) {
        const Finished finished = RunKorvex(c.args);
        EXPECT_EQ(finished.exitStatus, c.exitStatus) << c.what;
        EXPECT_EQ(WithoutTimestamps(finished.out), Fill(c.out)) << c.what;
        EXPECT_EQ(finished.err, Fill(c.err)) << c.what;
    }
}

TEST_F(KorvexProgram, WrongArgumentsGiveOneLineAndTheUsage) {
    const struct {
        std::vector<std::string> args;
        std::string firstLine;
    } cases[] = {
        {{}, "korvex: A subcommand is required"},
        {{"read", "GOOD", "--format", "xml"}, "korvex: --format: xml not in {csv,json,text}"},
        {{"read", "GOOD", "p", "RH"},
         "korvex: PORT: expected one or more ports, then three channels or none "
         "(channels: names such as p, RH, T or codes 0-10)"},
        {{"watch", "GOOD"}, "korvex: --interval is required"},
        {{"txrx", "GOOD", "256", "2", "0", "0", "0", "0", "0"}, "korvex: CMD: Value 256 not in range 0 to 255"},
    };
    for (const auto &c : cases) {
        const Finished finished = RunKorvex(c.args);
        EXPECT_EQ(finished.exitStatus, 2) << c.firstLine;
        EXPECT_EQ(FirstLine(finished.err), c.firstLine);
        EXPECT_NE(finished.err.find("Usage: korvex"), std::string::npos) << c.firstLine;
        EXPECT_EQ(finished.out, "") << c.firstLine;
    }
    EXPECT_TRUE(good_.ReceivedFrames().empty());
}

TEST_F(KorvexProgram, WatchShowsEachLineAtOnceAndEndsCleanlyOnCtrlC) {
    const Child child = Start({"watch", good_.DevicePath(), "--interval", "600"});
    const std::string firstLine = ReadSome(child.out, std::chrono::seconds(10));
    EXPECT_NE(firstLine.find("p = 1002.6 mbar"), std::string::npos) << firstLine;

    const auto interrupted = std::chrono::steady_clock::now();
    kill(child.pid, SIGINT);
    const Finished finished = Finish(child, firstLine);
    EXPECT_LT(std::chrono::steady_clock::now() - interrupted, std::chrono::seconds(2));
    EXPECT_EQ(finished.exitStatus, 0);
    EXPECT_EQ(finished.err, "");
}

}  // namespace
