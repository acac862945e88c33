/*
 * Wraps the POSIX socket calls behind the common interface. The wait, receive and send functions
 * pass on the system call's result, and the LastCall functions read errno, so they must be asked
 * before another call can overwrite it.
 */
#include "web/socket_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace korvex::web {

void SetListenerOptions(socket_t socket) {
    const int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

// The current flags are read first so that setting O_NONBLOCK keeps the others.
void SetNonBlocking(socket_t socket) { fcntl(socket, F_SETFL, fcntl(socket, F_GETFL) | O_NONBLOCK); }

int PollOne(socket_t socket, SocketWait wait, int milliseconds) {
    pollfd one{socket, static_cast<short>(wait == SocketWait::Read ? POLLIN : POLLOUT), 0};
    return ::poll(&one, 1, milliseconds);
}

bool LastCallInterrupted() { return errno == EINTR; }
bool LastCallWouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }

ssize_t ReceiveSome(socket_t socket, char *data, std::size_t size) { return ::recv(socket, data, size, 0); }
ssize_t SendSome(socket_t socket, const char *data, std::size_t size) {
    // With MSG_NOSIGNAL a send to a closed peer fails with EPIPE; otherwise SIGPIPE would by
    // default end the process.
    return ::send(socket, data, size, MSG_NOSIGNAL);
}

void ShutdownAndClose(socket_t socket) {
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
}

}  // namespace korvex::web
