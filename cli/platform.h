// What the tool needs from the operating system beyond the link library, the
// reading engine and the port list: its standard streams, stop and reload requests.
// platform_posix.cpp and platform_win32.cpp implement it.
#pragma once

namespace korvex::cli {

// Keeps a closed standard stream's descriptor taken, so that no port opened
// later lands on it and output meant for the user never goes to a device;
// writing to it still fails as it would have.
void GuardStandardStreams();

// Ctrl-C and termination requests set a flag instead of ending the process,
// so that a running loop can finish and close its ports.
void InstallStopHandlers();
bool StopRequested();
// The exit status for the stop request: 130 for Ctrl-C, 143 for SIGTERM.
int InterruptedStatus();

// SIGHUP asks a running watch to read its site file again (POSIX; Windows has
// no such signal and relies on the file's change alone). Until installed,
// SIGHUP ends the process as usual.
void InstallReloadHandler();
// Whether a reload was asked for since the last call.
bool TakeReloadRequest();

}  // namespace korvex::cli
