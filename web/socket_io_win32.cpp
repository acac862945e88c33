/*
 * Wraps the Winsock calls behind the same interface as the POSIX file. Errors are kept by
 * WSAGetLastError instead of errno, and the LastCall functions must be asked before another
 * Winsock call replaces the code.
 */
#include "web/socket_io.h"

#include <winsock2.h>

#include <algorithm>
#include <climits>

namespace korvex::web {

void SetListenerOptions(socket_t socket) {
    const BOOL yes = TRUE;
    setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&yes), sizeof yes);
}

void SetNonBlocking(socket_t socket) {
    // For FIONBIO any nonzero value turns non-blocking mode on.
    u_long on = 1;
    ioctlsocket(socket, FIONBIO, &on);
}

int PollOne(socket_t socket, SocketWait wait, int milliseconds) {
    WSAPOLLFD one{socket, static_cast<SHORT>(wait == SocketWait::Read ? POLLIN : POLLOUT), 0};
    return WSAPoll(&one, 1, milliseconds);
}

bool LastCallInterrupted() { return WSAGetLastError() == WSAEINTR; }
bool LastCallWouldBlock() { return WSAGetLastError() == WSAEWOULDBLOCK; }

// Winsock takes an int for the size and raises no signals.
ssize_t ReceiveSome(socket_t socket, char *data, std::size_t size) {
    // The cap keeps the cast from turning a larger size into a negative or cut-off int.
    return ::recv(socket, data, static_cast<int>(std::min<std::size_t>(size, INT_MAX)), 0);
}
// A size above INT_MAX is sent only in part, so the caller has to go on from the returned count.
ssize_t SendSome(socket_t socket, const char *data, std::size_t size) {
    return ::send(socket, data, static_cast<int>(std::min<std::size_t>(size, INT_MAX)), 0);
}

void ShutdownAndClose(socket_t socket) {
    ::shutdown(socket, SD_BOTH);
    ::closesocket(socket);
}

}  // namespace korvex::web
