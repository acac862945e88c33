// Why a local serial port cannot be opened: one implementation per platform,
// behind WhyOpenFails.
#pragma once

#include <optional>
#include <string>

namespace korvex::ports {

// What WhyOpenFails says for a device name.
std::optional<std::string> WhyDeviceOpenFails(const std::string &name);

}  // namespace korvex::ports
