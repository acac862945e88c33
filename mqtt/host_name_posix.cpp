/*
 * Returns gethostname's answer from a zeroed buffer whose withheld last byte keeps it terminated.
 */
#include "mqtt/host_name.h"

#include <unistd.h>

namespace korvex::mqtt {

std::string HostName() {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    return host;
}

}  // namespace korvex::mqtt
