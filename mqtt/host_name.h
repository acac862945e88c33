// This computer's name, for the default client id: host_name_posix.cpp and
// host_name_win32.cpp.
#pragma once

#include <string>

namespace korvex::mqtt {

// UTF-8; empty when the system does not tell.
std::string HostName();

}  // namespace korvex::mqtt
