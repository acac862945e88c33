/*
 * Sends port URLs to the network checks and other names to the local device checks, which need no
 * openTook.
 */
#include "ports/open_diagnosis.h"

#include "ports/device_diagnosis.h"
#include "ports/network_diagnosis.h"
#include "protocol/port_url.h"

namespace korvex::ports {

std::optional<std::string> WhyOpenFails(const std::string &name, std::chrono::milliseconds openTook) {
    return IsPortUrl(name.c_str()) ? WhyNetworkOpenFails(name, openTook) : WhyDeviceOpenFails(name);
}

}  // namespace korvex::ports
