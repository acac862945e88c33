// The socket calls web/bounded_server.cpp makes itself, where POSIX and
// Winsock differ (cpp-httplib covers its own): socket_io_posix.cpp and
// socket_io_win32.cpp.
#pragma once

#include <httplib.h>

#include <cstddef>

namespace korvex::web {

enum class SocketWait { Read, Write };

// A listening socket that restarts at once on its port and that no other
// program can take over while it listens: SO_REUSEADDR on POSIX,
// SO_EXCLUSIVEADDRUSE on Windows (where SO_REUSEADDR lets others steal it).
void SetListenerOptions(socket_t socket);
void SetNonBlocking(socket_t socket);
// As poll on one socket: > 0 ready (or closed), 0 timed out, < 0 failed.
int PollOne(socket_t socket, SocketWait wait, int milliseconds);
// What ended the last failed call on this thread.
bool LastCallInterrupted();
bool LastCallWouldBlock();
// As recv and send; a peer gone never raises a signal.
ssize_t ReceiveSome(socket_t socket, char *data, std::size_t size);
ssize_t SendSome(socket_t socket, const char *data, std::size_t size);
void ShutdownAndClose(socket_t socket);

}  // namespace korvex::web
