/*
 * Starts a program with posix_spawnp and looks after it until it ends or its time is up, and runs
 * queued jobs on one worker thread. RunProgram blocks its caller for the whole run, so it belongs
 * in such a job where the caller must not wait. One mutex guards the queue and the stop flag, and
 * jobs run with the mutex free, so posting does not wait for a running job. On destruction the
 * worker empties the queue before its thread is joined.
 */
#include "cli/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

extern char **environ;

namespace korvex::cli {
namespace {

// How often a running program is looked at: short beside any time limit.
constexpr std::chrono::milliseconds kPollInterval{20};

// This process's environment without the names of `variables`, then them.
std::vector<std::string> Environment(const EnvironmentVariables &variables) {
    std::vector<std::string> entries;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto &variable : variables) replaced = replaced || variable.first == name;
        if (!replaced) entries.emplace_back(text);
    }
    for (const auto &[name, value] : variables) entries.push_back(name + "=" + value);
    return entries;
}

// The pointers lead into the strings themselves, so `texts` has to outlive them and stay unchanged
// until the program is spawned. The null at the end marks where argv and envp stop.
std::vector<char *> Pointers(std::vector<std::string> &texts) {
    std::vector<char *> pointers;
    for (std::string &text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

ChildOutcome OutcomeOf(int status) {
    if (WIFSIGNALED(status)) return {ChildOutcome::Ending::Killed, WTERMSIG(status), {}};
    return {ChildOutcome::Ending::Exited, WEXITSTATUS(status), {}};
}

}  // namespace

ChildOutcome RunProgram(const std::string &program, const std::vector<std::string> &arguments,
                        const EnvironmentVariables &variables, std::chrono::milliseconds timeLimit) {
    std::vector<std::string> argumentTexts{program};
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environmentTexts = Environment(variables);
    std::vector<char *> argv = Pointers(argumentTexts), envp = Pointers(environmentTexts);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    // The loggers' ports and the store stay ours.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    pid_t child = 0;
    const int error = posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns its error number and need not set errno.
    if (error != 0) return {ChildOutcome::Ending::NotStarted, 0, std::strerror(error)};

    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    int status = 0;
    for (;;) {
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child) return OutcomeOf(status);
        if (ended == -1 && errno != EINTR) return {ChildOutcome::Ending::NotStarted, 0, std::strerror(errno)};
        // Checked after waitpid, so a program that has already ended is reported with its own
        // outcome even at the deadline. Polling can overrun the limit by about one interval.
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(kPollInterval);
    }
    // The child has not been reaped yet, so its id cannot have passed to another process. The
    // blocking wait then collects it and leaves no zombie. The outcome is TimedOut even if the
    // program ended just before the signal.
    kill(child, SIGKILL);
    while (waitpid(child, &status, 0) == -1 && errno == EINTR) {
    }
    return {ChildOutcome::Ending::TimedOut, 0, {}};
}

struct SerialWorker::Queue {
    std::size_t capacity;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    std::thread thread;

    void Work() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return stopping || !jobs.empty(); });
                // An empty queue here means that stopping is set. While jobs are left, stopping
                // does not end the loop, so they still run.
                if (jobs.empty()) return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            job();
        }
    }
};

SerialWorker::SerialWorker(std::size_t capacity) : queue_(std::make_unique<Queue>()) {
    queue_->capacity = capacity;
    queue_->thread = std::thread([queue = queue_.get()] { queue->Work(); });
}

SerialWorker::~SerialWorker() {
    {
        const std::lock_guard lock(queue_->mutex);
        // Set under the mutex, so the worker cannot test the old flag and then sleep through the
        // notification.
        queue_->stopping = true;
    }
    queue_->wake.notify_one();
    queue_->thread.join();
}

bool SerialWorker::Post(std::function<void()> job) {
    {
        const std::lock_guard lock(queue_->mutex);
        // The running job has left the deque and does not count: with a capacity of 100, one job
        // runs while 100 wait.
        if (queue_->jobs.size() >= queue_->capacity) return false;
        queue_->jobs.push_back(std::move(job));
    }
    queue_->wake.notify_one();
    return true;
}

}  // namespace korvex::cli
