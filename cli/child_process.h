// Running a program the user named (--on-alarm) in the background: started
// directly, never through a shell, with values passed in its environment
// only, waited for with a time limit, on a thread of its own.
// child_process_posix.cpp (posix_spawn, std::thread) and
// child_process_win32.cpp (CreateProcessW, Win32 threads: the Windows
// compilers here have no std::thread) implement it.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace korvex::cli {

using EnvironmentVariables = std::vector<std::pair<std::string, std::string>>;

struct ChildOutcome {
    enum class Ending { Exited, Killed, TimedOut, NotStarted } ending = Ending::Exited;
    int code = 0;        // Exited: the exit status; Killed: the signal
    std::string reason;  // NotStarted: why, one sentence
};

// Runs `program` (a path, or a name looked up in PATH) with `arguments`, this
// process's environment with `variables` set over it, standard input from
// the null device and standard output joined to standard error (so that it
// never mixes into records on standard output). Waits at most `timeLimit`;
// past it, the program is killed.
ChildOutcome RunProgram(const std::string &program, const std::vector<std::string> &arguments,
                        const EnvironmentVariables &variables, std::chrono::milliseconds timeLimit);

// A thread that runs the jobs posted to it one after another, in order.
class SerialWorker {
public:
    // At most `capacity` jobs wait while one runs.
    explicit SerialWorker(std::size_t capacity);
    // Lets the jobs that wait run, then ends the thread.
    ~SerialWorker();
    SerialWorker(const SerialWorker &) = delete;
    SerialWorker &operator=(const SerialWorker &) = delete;

    // False, and `job` not run, when `capacity` jobs wait already.
    bool Post(std::function<void()> job);

private:
    struct Queue;
    std::unique_ptr<Queue> queue_;
};

}  // namespace korvex::cli
