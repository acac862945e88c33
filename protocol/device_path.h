// How a caller's port name maps to a device path on POSIX systems.
#pragma once

#include <cstddef>

namespace korvex {

// Writes the device path for `name` into `path` (capacity `size`):
//   "COMn" (n = 1..256, any case)  ->  /dev/ttyS(n-1)
//   an absolute path               ->  itself
//   any other name                 ->  /dev/<name>
// Returns false for a null or empty name or a path that does not fit.
bool DevicePathFor(const char *name, char *path, std::size_t size);

}  // namespace korvex
