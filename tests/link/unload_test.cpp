// Unloading the library closes the ports it holds. This program loads the
// library itself, so it must not be linked against it.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

#include "sim/logger_sim.h"

namespace {

using OpenComportFn = std::int32_t (*)(std::int32_t, const char *);

// True when nobody holds the device's lock any more.
bool DeviceIsFree(const char *device) {
    const int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK);
    const bool free = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) close(fd);
    return free;
}

// Child: load, open two slots, unload, then report whether both ports are free.
int LoadOpenUnload(const char *first, const char *second) {
    void *library = dlopen(KORVEX_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return 10;
    auto openComport = reinterpret_cast<OpenComportFn>(dlsym(library, "OpenComport"));
    if (openComport == nullptr || openComport(0, first) != 0 || openComport(200, second) != 0) return 11;
    if (DeviceIsFree(first)) return 12;
    dlclose(library);
    return DeviceIsFree(first) && DeviceIsFree(second) ? 0 : 13;
}

TEST(Unload, ClosesEveryOpenPort) {
    korvex::sim::LoggerSim first, second;
    const pid_t child = fork();
    if (child == 0) _exit(LoadOpenUnload(first.DevicePath().c_str(), second.DevicePath().c_str()));
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 load, 11 open, 12 not held, 13 not released";
}

}  // namespace
