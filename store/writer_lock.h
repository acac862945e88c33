// The one-writer rule: a writer holds an exclusive lock on the store's file
// for as long as it is open. The kernel drops it when the process ends, so a
// killed writer leaves no stale lock behind. On Linux it is an flock, which
// SQLite's fcntl locks do not touch; on Windows a lock on a byte far past any
// data, which SQLite neither locks nor reads (writer_lock_posix.cpp,
// writer_lock_win32.cpp).
#pragma once

#include <cstdint>
#include <filesystem>

namespace korvex::store {

class WriterLock {
public:
    // Creates the file when it does not exist; throws a StoreError when
    // another process (or another open store in this one) writes it.
    explicit WriterLock(const std::filesystem::path &file);
    ~WriterLock();
    WriterLock(const WriterLock &) = delete;
    WriterLock &operator=(const WriterLock &) = delete;

private:
    std::intptr_t handle_ = -1;  // a descriptor; a HANDLE on Windows
};

}  // namespace korvex::store
