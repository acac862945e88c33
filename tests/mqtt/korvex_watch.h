// korvex watch as the MQTT tests run it: the program (KORVEX_PROGRAM, set
// by the build) with its stdout and stderr in files, and the topics of
// simulated loggers.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/logger_sim.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace korvex::testing {

// korvex running with its stdout and stderr in files of `dir` (`name`
// before each file's name, for runs side by side).
class Korvex {
public:
    Korvex(const TempDir &dir, std::vector<std::string> args, const std::vector<std::string> &extraEnvironment = {},
           const std::string &name = "")
        : out_(dir.Path() / (name + "stdout")),
          err_(dir.Path() / (name + "stderr")),
          process_(WithProgram(std::move(args)), out_, err_, extraEnvironment) {}

    void Signal(int signal) const { process_.Signal(signal); }
    // The exit status, or -1 when a signal ended it.
    int Wait() { return process_.Wait(); }
    std::vector<std::string> OutLines() const { return Lines(out_); }
    std::string Err() const { return FileText(err_); }
    // Waits until stdout has `count` lines.
    bool WaitForLines(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
        for (const auto until = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(std::chrono::milliseconds(20)))
            if (OutLines().size() >= count) return true;
        return false;
    }

    static std::vector<std::string> Lines(const std::filesystem::path &file) {
        std::vector<std::string> lines;
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

private:
    static std::vector<std::string> WithProgram(std::vector<std::string> args) {
        args.insert(args.begin(), KORVEX_PROGRAM);
        return args;
    }

    std::filesystem::path out_, err_;
    Process process_;
};

// The topic level of a simulator's port: /dev/pts/3 gives pts_3.
inline std::string PortId(const sim::LoggerSim &logger) {
    std::string id = logger.DevicePath().substr(std::string("/dev/").size());
    std::replace(id.begin(), id.end(), '/', '_');
    return id;
}

inline std::string TopicOf(const sim::LoggerSim &logger) { return "site/" + PortId(logger); }

}  // namespace korvex::testing
