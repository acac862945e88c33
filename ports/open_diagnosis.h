// Why a port cannot be opened, for the link library's -2 that says only that
// it could not.
#pragma once

#include <optional>
#include <string>

namespace korvex::ports {

// Why the port `name` cannot be opened, found without opening it: "the
// device does not exist", "permission denied: ...", "busy: held by process
// 4711 (minicom)", "not a terminal: ...". Nothing when the system shows no
// reason (always on Windows, which tells only that the open failed).
std::optional<std::string> WhyOpenFails(const std::string &name);

}  // namespace korvex::ports
