// A link library that offers only GetDLLVersion and TxRx, for the test
// dialog's handling of missing entry points.
#include <cstdint>

extern "C" {

__attribute__((visibility("default"))) std::int32_t GetDLLVersion() { return 7; }

__attribute__((visibility("default"))) std::int32_t TxRx(std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                                         std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                                         std::uint8_t *, std::uint8_t *, std::uint8_t *,
                                                         std::uint8_t *, std::uint8_t *, std::uint8_t *,
                                                         std::uint8_t *) {
    return 0;
}
}
