#include "platform.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <tuple>

namespace korvex::cli {
namespace {

std::atomic<bool> stopRequested{false};

// Runs on a thread of its own that the console starts for each event.
BOOL WINAPI RequestStop(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;  // the default: the process ends
    stopRequested = true;
    return TRUE;
}

// FILETIME counts 100 ns ticks from 1601-01-01 UTC.
constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kTicksPerMinute = 60 * kTicksPerSecond;
constexpr std::int64_t kUnixEpochTicks = 116'444'736'000'000'000;

FILETIME FileTimeOf(std::int64_t ticks) {
    return {static_cast<DWORD>(ticks), static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32)};
}

std::int64_t TicksOf(const SYSTEMTIME &time) {
    FILETIME file{};
    SystemTimeToFileTime(&time, &file);
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(file.dwHighDateTime) << 32) | file.dwLowDateTime);
}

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

// COM2 before COM10: the text before the trailing digits, then their number.
auto PortOrder(std::wstring_view name) {
    std::size_t digitsAt = name.size();
    while (digitsAt > 0 && std::iswdigit(name[digitsAt - 1])) --digitsAt;
    const std::wstring_view digits = name.substr(digitsAt);
    return std::tuple(name.substr(0, digitsAt), digits.size(), digits);
}

}  // namespace

void InstallStopHandlers() { SetConsoleCtrlHandler(RequestStop, TRUE); }

bool StopRequested() { return stopRequested; }

std::string LocalTimestamp(std::chrono::system_clock::time_point time) {
    const std::int64_t seconds = std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
    const std::int64_t utcTicks = kUnixEpochTicks + seconds * kTicksPerSecond;
    const FILETIME utcFile = FileTimeOf(utcTicks);
    SYSTEMTIME utc{}, local{};
    FileTimeToSystemTime(&utcFile, &utc);
    // Without a time zone to go by, UTC is the truthful answer: it is shown with +00:00.
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) local = utc;
    const auto offsetMinutes = static_cast<int>((TicksOf(local) - utcTicks) / kTicksPerMinute);
    char text[40];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u%c%02d:%02d", local.wYear, local.wMonth,
                  local.wDay, local.wHour, local.wMinute, local.wSecond, offsetMinutes < 0 ? '-' : '+',
                  std::abs(offsetMinutes) / 60, std::abs(offsetMinutes) % 60);
    return text;
}

// Windows keeps its serial ports in the registry; the directory roots that a
// POSIX system reads have no meaning here.
SerialPorts ListSerialPorts(const std::filesystem::path &, const std::filesystem::path &) {
    std::vector<std::wstring> names = SerialCommPortNames();
    std::ranges::sort(names, {}, [](const std::wstring &name) { return PortOrder(name); });
    SerialPorts ports;
    for (const std::wstring &name : names) ports.devices.push_back(Utf8(name));
    return ports;
}

}  // namespace korvex::cli
