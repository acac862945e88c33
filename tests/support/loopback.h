// Free ports on the loopback interface, for the servers tests start.
#pragma once

namespace korvex::testing {

// A TCP port of 127.0.0.1 that nothing held at the time of asking.
int FreeLoopbackPort();

// A loopback port whose queue of waiting connections is full: the kernel
// drops further connection requests, so that a connect to it hangs as to a
// machine that is switched off.
class HangingPort {
public:
    HangingPort();
    ~HangingPort();
    HangingPort(const HangingPort &) = delete;
    HangingPort &operator=(const HangingPort &) = delete;
    int Port() const { return port_; }

private:
    int listener_ = -1;
    int waiting_ = -1;  // the one connection the queue holds
    int port_ = 0;
};

}  // namespace korvex::testing
