// korvex_1.dll loaded at run time by file name, as the test dialog loads it.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "korvex_1.h"
#include "tests/windows/sim_ports.h"

namespace {

using korvex::wine::SimPort;

constexpr char kLibraryFile[] = "korvex_1.dll";

struct Export {
    const char *name;
    WORD ordinal;
};
constexpr Export kExports[]{
    {"TxRx", 1}, {"WakeUp", 2}, {"CloseComport", 3}, {"OpenComport", 4}, {"GetDLLVersion", 5},
};

// By name, or by ordinal through MAKEINTRESOURCEA.
template <typename Function>
Function Resolve(HMODULE module, LPCSTR nameOrOrdinal) {
    // Through void(*)(), which converts to and from every function pointer.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, nameOrOrdinal)));
}

using AnyExport = void (*)();

TEST(RuntimeLoading, FiveExportsByNameAndByOrdinal) {
    const HMODULE module = LoadLibraryA(kLibraryFile);
    ASSERT_NE(module, nullptr) << "error " << GetLastError();
    for (const Export &e : kExports) {
        const AnyExport byName = Resolve<AnyExport>(module, e.name);
        // Checked on its own because the comparison below would also pass if both lookups returned
        // null.
        EXPECT_NE(byName, nullptr) << e.name;
        EXPECT_EQ(Resolve<AnyExport>(module, MAKEINTRESOURCEA(e.ordinal)), byName) << e.name;
    }
    EXPECT_EQ(Resolve<AnyExport>(module, MAKEINTRESOURCEA(6)), nullptr) << "an export beyond the five";
    const auto version = Resolve<decltype(&GetDLLVersion)>(module, MAKEINTRESOURCEA(5));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version(), 1);
    EXPECT_TRUE(FreeLibrary(module));
}

// Handles of character devices (consoles, serial ports) open in this process.
std::vector<HANDLE> OpenCharacterDevices() {
    // Handle values are multiples of 4, so the loop goes from 4 to 0x10000 in 16384 probes; a
    // handle above that limit would be missed.
    constexpr std::uintptr_t kHighestHandleProbed = 0x10000;
    std::vector<HANDLE> handles;
    for (std::uintptr_t value = 4; value <= kHighestHandleProbed; value += 4) {
        const auto handle = reinterpret_cast<HANDLE>(value);
        // A value that is no open handle yields FILE_TYPE_UNKNOWN and is skipped.
        if (GetFileType(handle) == FILE_TYPE_CHAR) handles.push_back(handle);
    }
    return handles;
}

TEST(RuntimeLoading, UnloadClosesThePortsLeftOpen) {
    const HMODULE module = LoadLibraryA(kLibraryFile);
    ASSERT_NE(module, nullptr) << "error " << GetLastError();
    const auto open = Resolve<decltype(&OpenComport)>(module, "OpenComport");
    ASSERT_NE(open, nullptr);

    // Taken before either port is opened, so consoles and other devices already open drop out of
    // the difference.
    const std::vector<HANDLE> before = OpenCharacterDevices();
    ASSERT_EQ(open(7, SimPort("NORMAL").c_str()), KORVEX_OK);
    ASSERT_EQ(open(8, SimPort("SPARE").c_str()), KORVEX_OK);
    const std::vector<HANDLE> after = OpenCharacterDevices();
    std::vector<HANDLE> ports;
    // set_difference needs both ranges sorted, which they are because the probe runs upwards. With
    // {4, 8} before and {4, 8, 96, 100} after, ports becomes {96, 100}.
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(ports));
    ASSERT_EQ(ports.size(), 2u) << "the two port handles";

    // CloseComport is not called for 7 or 8, so closing them is left to the unload.
    ASSERT_TRUE(FreeLibrary(module));
    for (const HANDLE port : ports) {
        DWORD flags = 0;
        // The call fails once the value is no longer a handle. Open nothing between the unload and
        // this check, since Windows can reuse a freed value.
        EXPECT_FALSE(GetHandleInformation(port, &flags)) << "handle " << port << " still open after unload";
    }
}

}  // namespace
