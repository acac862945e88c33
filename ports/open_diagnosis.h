// Why a port cannot be opened, for the link library's -2 that says only that
// it could not.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace korvex::ports {

// Why the port `name` cannot be opened, found without opening it: "the
// device does not exist", "permission denied: ...", "busy: held by process
// 4711 (minicom)", "not a terminal: ...". Nothing when the system shows no
// reason (always on Windows, which tells only that the open failed). For a
// network port (tcp://, rfc2217://) the steps of the open are tried instead:
// "the host name ... does not resolve", "... refused the connection", "no
// connection to ... within 2 s", "... closed the connection at once: the
// port is busy on the server ...". `openTook` is how long the failed open
// waited: a connect is not waited for again beyond the bound the open had.
std::optional<std::string> WhyOpenFails(const std::string &name, std::chrono::milliseconds openTook = {});

}  // namespace korvex::ports
