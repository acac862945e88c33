// Free ports on the loopback interface, for the servers tests start.
#pragma once

namespace korvex::testing {

// A TCP port of 127.0.0.1 that nothing held at the time of asking.
int FreeLoopbackPort();

}  // namespace korvex::testing
