// Programs that tests start: a running child with its output in files, or a
// program run to its end.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace korvex::testing {

// `args[0]` (a path, or a name looked up on PATH) running with its standard
// output in `out` and its standard error in `err` (the same file for both
// when they are equal; each emptied first), the environment of the test
// with `extraEnvironment` (NAME=value) before it. Killed when destroyed, and
// when the test process dies. A program that cannot be run exits with 127.
class Process {
public:
    Process(std::vector<std::string> args, const std::filesystem::path &out, const std::filesystem::path &err,
            const std::vector<std::string> &extraEnvironment = {});
    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    pid_t Pid() const { return pid_; }
    void Signal(int signal) const;
    // Waits for the end: the exit status, or -1 when a signal ended it.
    int Wait();
    // Whether it has ended, without waiting.
    bool Ended();

private:
    pid_t pid_ = -1;
};

// Runs `args` to its end with its output thrown away: the exit status, or -1.
int RunProgram(const std::vector<std::string> &args);

// How many files a process has open, from /proc.
std::size_t OpenFileCount(pid_t pid);
// Its resident memory in KiB, from /proc.
std::size_t ResidentKilobytes(pid_t pid);

}  // namespace korvex::testing
