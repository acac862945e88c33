// The five exported functions: thin wrappers that bind the library's slot
// table to the platform backend, and the unload hook that closes every open slot.
#include "korvex_1.h"

#include "link/slot_table.h"

namespace korvex {

// The library instance's slots, constant-initialised: every slot is closed
// before any code of the process can call in, and the frame buffers start as zeros.
constinit PortHandleTable PortHandles = AllSlotsClosed();
constinit PortFrameTable PortFrames{};

}  // namespace korvex

using namespace korvex;

namespace {
constinit SlotTable Slots{kPlatformBackend, kNetworkBackend, PortHandles, PortFrames};

// The major number of the project version: what GetDLLVersion reports.
constexpr std::int32_t kLibraryVersion = KORVEX_LIBRARY_VERSION;

std::uint8_t Byte(std::int32_t value) { return static_cast<std::uint8_t>(value); }
}  // namespace

extern "C" {

KORVEX_API int32_t KORVEX_CALL OpenComport(int32_t slot, const char *name) {
    return Slots.OpenPort(ToSlot(slot), name);
}

KORVEX_API int32_t KORVEX_CALL CloseComport(int32_t slot) { return Slots.ClosePort(ToSlot(slot)); }

KORVEX_API int32_t KORVEX_CALL WakeUp(int32_t slot) { return Slots.WakePort(ToSlot(slot)); }

KORVEX_API int32_t KORVEX_CALL TxRx(int32_t slot, int32_t command, int32_t sub_command,
                                    int32_t d2, int32_t d3, int32_t d4, int32_t d5, int32_t d6,
                                    uint8_t *r0, uint8_t *r1, uint8_t *r2, uint8_t *r3,
                                    uint8_t *r4, uint8_t *r5, uint8_t *r6) {
    const RequestFields request{Byte(command), Byte(sub_command),
                                {Byte(d2), Byte(d3), Byte(d4), Byte(d5), Byte(d6)}};
    return Slots.SendRequest(ToSlot(slot), request, {r0, r1, r2, r3, r4, r5, r6});
}

KORVEX_API int32_t KORVEX_CALL GetDLLVersion(void) { return kLibraryVersion; }

}  // extern "C"

#if defined(_WIN32)
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_DETACH) Slots.CloseAllPorts();
    return TRUE;
}
#else
// Runs on dlclose and at process exit.
__attribute__((destructor)) static void CloseAllPortsOnUnload() { Slots.CloseAllPorts(); }
#endif
