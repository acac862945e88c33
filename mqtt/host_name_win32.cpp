#include "mqtt/host_name.h"

#include <windows.h>

namespace korvex::mqtt {

// The computer name Windows shows, without Winsock's start-up that
// gethostname needs.
std::string HostName() {
    wchar_t host[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(host, &length)) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, host, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string utf8(size > 0 ? size : 0, '\0');
    if (size > 0) WideCharToMultiByte(CP_UTF8, 0, host, static_cast<int>(length), utf8.data(), size, nullptr, nullptr);
    return utf8;
}

}  // namespace korvex::mqtt
