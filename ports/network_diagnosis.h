// Why a network port (tcp://, rfc2217://) cannot be opened, for the link
// library's -2 that says only that it could not.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace korvex::ports {

// Tries the steps of the library's open to see which fails: the name is
// malformed, the host does not resolve, the connection is refused or not
// made within the library's bound, or the server closes it at once (the
// port is busy on the server). Nothing when every step works now. The
// connect gets what is left of the library's bound after the open that
// failed (`openTook`), so that a connect that hangs keeps the user waiting
// that bound once, not twice.
std::optional<std::string> WhyNetworkOpenFails(const std::string &name, std::chrono::milliseconds openTook);

}  // namespace korvex::ports
