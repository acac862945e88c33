#include "cli/platform.h"

#include <windows.h>

#include <atomic>

namespace korvex::cli {
namespace {

std::atomic<bool> stopRequested{false};

constexpr int kInterruptedStatus = 130;

// Runs on a thread of its own that the console starts for each event.
BOOL WINAPI RequestStop(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;  // the default: the process ends
    stopRequested = true;
    return TRUE;
}

}  // namespace

void InstallStopHandlers() { SetConsoleCtrlHandler(RequestStop, TRUE); }

bool StopRequested() { return stopRequested; }

// Ctrl-C and Ctrl-Break both end a program with the status a shell gives for Ctrl-C.
int InterruptedStatus() { return kInterruptedStatus; }

// Nothing to guard: a Windows handle is never reused as the standard one.
void GuardStandardStreams() {}

// Windows has no hang-up signal: a site file is reloaded when it changes.
void InstallReloadHandler() {}

bool TakeReloadRequest() { return false; }

}  // namespace korvex::cli
