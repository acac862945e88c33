// The few socket calls the network backend makes, with the differences
// between POSIX sockets and Winsock kept here. Every socket is non-blocking;
// waits go through WaitFor with a deadline.
#pragma once

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "link/deadline.h"

namespace korvex::net {

#if defined(_WIN32)
using Socket = SOCKET;
inline constexpr Socket kNoSocket = INVALID_SOCKET;
#else
using Socket = int;
inline constexpr Socket kNoSocket = -1;
#endif

// Winsock is started on the first network open, never while the library
// loads (DllMain must not), and left to process exit. WSAStartup counts its
// callers, so a thread that loses the race gives its count back.
inline bool StartSockets() {
#if defined(_WIN32)
    static constinit std::atomic<bool> started{false};
    if (started.load()) return true;
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
    if (started.exchange(true)) WSACleanup();
#endif
    return true;
}

inline Socket OpenStreamSocket(int family) {
#if defined(_WIN32)
    const Socket socket = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
    u_long nonBlocking = 1;
    if (socket != kNoSocket && ioctlsocket(socket, FIONBIO, &nonBlocking) != 0) {
        closesocket(socket);
        return kNoSocket;
    }
    return socket;
#else
    return ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
#endif
}

inline bool CloseSocket(Socket socket) {
#if defined(_WIN32)
    return closesocket(socket) == 0;
#else
    return ::close(socket) == 0;
#endif
}

// The last call failed only because it would have had to wait.
inline bool WouldBlock() {
#if defined(_WIN32)
    return WSAGetLastError() == WSAEWOULDBLOCK;
#else
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
#endif
}

// A connect on a non-blocking socket that goes on in the background.
inline bool ConnectPending() {
#if defined(_WIN32)
    return WSAGetLastError() == WSAEWOULDBLOCK;
#else
    return errno == EINPROGRESS;
#endif
}

inline std::ptrdiff_t Send(Socket socket, const std::uint8_t *bytes, std::size_t length) {
#if defined(_WIN32)
    return ::send(socket, reinterpret_cast<const char *>(bytes), static_cast<int>(length), 0);
#else
    return ::send(socket, bytes, length, MSG_NOSIGNAL);  // a hang-up is an error, not a signal
#endif
}

inline std::ptrdiff_t Receive(Socket socket, std::uint8_t *bytes, std::size_t length) {
#if defined(_WIN32)
    return ::recv(socket, reinterpret_cast<char *>(bytes), static_cast<int>(length), 0);
#else
    return ::recv(socket, bytes, length, 0);
#endif
}

// An option the platform lacks or refuses is skipped: none is essential.
template <typename Value>
void SetOption(Socket socket, int level, int name, Value value) {
    setsockopt(socket, level, name, reinterpret_cast<const char *>(&value), sizeof value);
}

enum class Direction { In, Out };
enum class Wait { Ready, TimedOut, Failed };

// Waits until the socket can be read (data, or the peer's close) or written
// (also: a connect has ended, either way), or the deadline passes.
inline Wait WaitFor(Socket socket, Direction direction, const Deadline &deadline) {
    for (;;) {
#if defined(_WIN32)
        // select, not WSAPoll: WSAPoll does not report a refused connect on
        // every Windows version. A failed connect shows in the error set.
        fd_set ready, failed;
        FD_ZERO(&ready);
        FD_ZERO(&failed);
        FD_SET(socket, &ready);
        FD_SET(socket, &failed);
        const int ms = deadline.RemainingMs();
        timeval limit{ms / 1000, ms % 1000 * 1000};
        const int count = direction == Direction::In ? select(0, &ready, nullptr, &failed, &limit)
                                                     : select(0, nullptr, &ready, &failed, &limit);
        if (count == SOCKET_ERROR) return Wait::Failed;
        if (count == 0) return Wait::TimedOut;
        return FD_ISSET(socket, &failed) && direction == Direction::Out ? Wait::Failed : Wait::Ready;
#else
        pollfd entry{socket, static_cast<short>(direction == Direction::In ? POLLIN : POLLOUT), 0};
        const int count = poll(&entry, 1, deadline.RemainingMs());
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return Wait::Failed;
        if (count == 0) return Wait::TimedOut;
        // A hang-up or error is left to the recv or send that follows.
        return Wait::Ready;
#endif
    }
}

#if defined(_WIN32)
using AddressLength = int;
#else
using AddressLength = socklen_t;
#endif

// A connect to a port of this machine where nothing listens may meet
// itself: the system picks the same port as the source, and the socket then
// hears its own frames (a request read back as its reply). Such a socket is
// no connection to a server.
inline bool ConnectedToItself(Socket socket) {
    sockaddr_storage local{}, peer{};
    AddressLength localSize = sizeof local, peerSize = sizeof peer;
    return getsockname(socket, reinterpret_cast<sockaddr *>(&local), &localSize) == 0 &&
           getpeername(socket, reinterpret_cast<sockaddr *>(&peer), &peerSize) == 0 && localSize == peerSize &&
           std::memcmp(&local, &peer, static_cast<std::size_t>(localSize)) == 0;
}

// The outcome of a connect that WaitFor reported as ended.
inline bool Connected(Socket socket) {
    int error = 0;
    AddressLength size = sizeof error;
    return getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &size) == 0 && error == 0;
}

// Connects a new socket for `family` to `address` within the deadline:
// Connected, or Refused (also: met itself), or TimedOut; the socket is
// closed again unless connected.
enum class ConnectOutcome { Connected, Refused, TimedOut };
inline ConnectOutcome ConnectWithin(int family, const sockaddr *address, AddressLength length,
                                    const Deadline &deadline, Socket &socket) {
    socket = OpenStreamSocket(family);
    if (socket == kNoSocket) return ConnectOutcome::Refused;
    Wait wait = Wait::Ready;
    if (connect(socket, address, length) != 0) wait = ConnectPending() ? WaitFor(socket, Direction::Out, deadline) : Wait::Failed;
    if (wait == Wait::Ready && Connected(socket) && !ConnectedToItself(socket)) return ConnectOutcome::Connected;
    CloseSocket(socket);
    socket = kNoSocket;
    return wait == Wait::TimedOut ? ConnectOutcome::TimedOut : ConnectOutcome::Refused;
}

}  // namespace korvex::net
