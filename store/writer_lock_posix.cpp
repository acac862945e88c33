#include "store/writer_lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

#include "store/sqlite.h"

namespace korvex::store {

WriterLock::WriterLock(const std::filesystem::path &file) {
    const int descriptor = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (descriptor < 0)
        throw StoreError(file.string() + " cannot be opened: " + std::strerror(errno));
    if (flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
        handle_ = descriptor;
        return;
    }
    const int error = errno;
    close(descriptor);
    if (error == EWOULDBLOCK)
        throw StoreError(file.string() + " is being written by another process; a store takes one writer at a time");
    throw StoreError(file.string() + " cannot be locked for writing: " + std::strerror(error));
}

// Closed only after SQLite has closed its own descriptors of the file: closing
// a descriptor drops the process's fcntl locks on the file.
WriterLock::~WriterLock() { close(static_cast<int>(handle_)); }

}  // namespace korvex::store
