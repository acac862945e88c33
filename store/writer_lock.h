// The one-writer rule: a writer holds an exclusive flock on the store's file
// for as long as it is open. The kernel drops it when the process ends, so a
// killed writer leaves no stale lock behind. SQLite's own locks are fcntl
// locks, which flock does not touch on Linux.
#pragma once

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
    int descriptor_ = -1;
};

}  // namespace korvex::store
