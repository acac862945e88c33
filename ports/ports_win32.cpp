#include <windows.h>

#include <algorithm>

#include "ports/device_diagnosis.h"
#include "ports/serial_ports.h"

namespace korvex::ports {
namespace {

constexpr const wchar_t *kSerialCommKey = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";

std::string Utf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    std::string utf8(WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, utf8.data(), static_cast<int>(utf8.size()), nullptr, nullptr);
    return utf8;
}

// Each value of the key names a driver's device; its data is the port name (COM3).
std::vector<std::wstring> SerialCommPortNames() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSerialCommKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return {};
    DWORD longestValueName = 0, longestData = 0;
    RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &longestValueName,
                     &longestData, nullptr, nullptr);
    std::wstring valueName(longestValueName + 1, L'\0');
    std::wstring data(longestData / sizeof(wchar_t) + 1, L'\0');
    std::vector<std::wstring> names;
    for (DWORD index = 0;; ++index) {
        auto nameLength = static_cast<DWORD>(valueName.size());
        auto dataBytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
        DWORD type = 0;
        const LSTATUS status = RegEnumValueW(key, index, valueName.data(), &nameLength, nullptr, &type,
                                             reinterpret_cast<BYTE *>(data.data()), &dataBytes);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != ERROR_SUCCESS || type != REG_SZ) continue;
        // The stored string need not end in a null, or may end in several.
        std::wstring_view name(data.data(), dataBytes / sizeof(wchar_t));
        name = name.substr(0, name.find(L'\0'));
        if (!name.empty()) names.emplace_back(name);
    }
    RegCloseKey(key);
    return names;
}

}  // namespace

// Windows keeps its serial ports in the registry; the directory roots that a
// POSIX system reads have no meaning here.
std::vector<SerialPort> ListSerialPorts(const std::filesystem::path &, const std::filesystem::path &) {
    std::vector<std::wstring> names = SerialCommPortNames();
    std::ranges::sort(names, {}, [](const std::wstring &name) { return PortOrder(std::wstring_view(name)); });
    std::vector<SerialPort> ports;
    for (const std::wstring &name : names) {
        SerialPort port;
        port.device = Utf8(name);
        ports.push_back(std::move(port));
    }
    return ports;
}

// Windows does not show who holds a port.
std::optional<Holders> HoldersOf(const std::string &) { return std::nullopt; }

bool LooksLikePort(const std::string &word) {
    if (word.find_first_of("\\/") != std::string::npos) return true;
    return word.size() > 3 && (word[0] == 'C' || word[0] == 'c') && (word[1] == 'O' || word[1] == 'o') &&
           (word[2] == 'M' || word[2] == 'm') &&
           std::all_of(word.begin() + 3, word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Windows tells only that the open failed; the library's sentence stands.
std::optional<std::string> WhyDeviceOpenFails(const std::string &) { return std::nullopt; }

}  // namespace korvex::ports
