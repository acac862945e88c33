#include "cli/platform.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <initializer_list>

namespace korvex::cli {
namespace {

volatile std::sig_atomic_t stopSignal = 0;
// Lock-free, so safe in a handler; exchange takes a request without losing one that comes meanwhile.
std::atomic<bool> reloadRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void RequestStop(int signal) { stopSignal = signal; }
void RequestReload(int) { reloadRequested.store(true); }

// The exit status of a program ended by a signal, as shells report it.
constexpr int kSignalStatusBase = 128;

void SetHandler(void (*handler)(int), std::initializer_list<int> signals) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked wait returns and the loop sees the flag
    for (const int signal : signals) sigaction(signal, &action, nullptr);
}

}  // namespace

void GuardStandardStreams() {
    for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(stream, F_GETFD) != -1) continue;
        // Opened read-only, it takes the lowest free descriptor: this one. A
        // write to it fails with EBADF, as on the closed stream.
        const int placeholder = open("/dev/null", O_RDONLY);
        if (placeholder != stream && placeholder >= 0) close(placeholder);
    }
}


void InstallStopHandlers() { SetHandler(RequestStop, {SIGINT, SIGTERM}); }

bool StopRequested() { return stopSignal != 0; }

int InterruptedStatus() { return kSignalStatusBase + stopSignal; }

void InstallReloadHandler() { SetHandler(RequestReload, {SIGHUP}); }

bool TakeReloadRequest() { return reloadRequested.exchange(false); }

}  // namespace korvex::cli
