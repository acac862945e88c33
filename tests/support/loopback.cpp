/*
 * Lets the kernel choose ports: a bind to port 0 takes a free one, and getsockname reads its
 * number back. FreeLoopbackPort closes its socket before returning, so the number is not reserved
 * and another process may take it before the caller does. HangingPort keeps both sockets open for
 * its whole life, because the queued connection is what blocks later ones.
 */
#include "tests/support/loopback.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace korvex::testing {

int FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&address), length) == 0 &&
                       getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0;
    if (fd >= 0) close(fd);
    if (!bound) throw std::runtime_error("no free loopback port");
    return ntohs(address.sin_port);
}

HangingPort::HangingPort() : listener_(socket(AF_INET, SOCK_STREAM, 0)), waiting_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // A backlog of 0 leaves room for one connection, which `waiting_` takes and nobody accepts.
    const bool full = bind(listener_, reinterpret_cast<sockaddr *>(&address), length) == 0 &&
                      getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) == 0 &&
                      listen(listener_, 0) == 0 &&
                      connect(waiting_, reinterpret_cast<sockaddr *>(&address), length) == 0;
    port_ = ntohs(address.sin_port);
    // The destructor does not run when a constructor throws, so both sockets are closed here.
    if (!full) {
        close(listener_);
        close(waiting_);
        throw std::runtime_error("cannot fill a loopback port's queue");
    }
}

HangingPort::~HangingPort() {
    close(waiting_);
    close(listener_);
}

}  // namespace korvex::testing
