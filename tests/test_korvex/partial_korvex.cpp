// A link library that offers only GetDLLVersion and TxRx, for the test
// dialog's handling of missing entry points.
#include <cstdint>

#ifdef _WIN32
#define PARTIAL_EXPORT __declspec(dllexport)
#else
#define PARTIAL_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

PARTIAL_EXPORT std::int32_t GetDLLVersion() { return 7; }

PARTIAL_EXPORT std::int32_t TxRx(std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                                         std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                                         std::uint8_t *, std::uint8_t *, std::uint8_t *,
                                                         std::uint8_t *, std::uint8_t *, std::uint8_t *,
                                                         std::uint8_t *) {
    return 0;
}
}
