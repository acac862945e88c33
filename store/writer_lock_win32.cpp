#include "store/writer_lock.h"

#include <windows.h>

#include <string>

#include "protocol/utf8_path.h"
#include "store/sqlite.h"

namespace korvex::store {
namespace {

// Far past the end of any store: Windows locks are mandatory for reads and
// writes of the range they cover, so the lock must cover bytes no one uses.
// SQLite's own locks stay within its lock page at 1 GiB.
constexpr DWORD kLockOffsetHigh = 0x7fffffff;

std::string SystemMessage(DWORD error) {
    char *text = nullptr;
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, reinterpret_cast<char *>(&text), 0, nullptr);
    std::string message = length ? std::string(text, length) : "error " + std::to_string(error);
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message;
}

}  // namespace

WriterLock::WriterLock(const std::filesystem::path &file) {
    // Shared for everything, so that SQLite (and readers) open the file beside it.
    const HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    const std::string name = Utf8Name(file);
    if (handle == INVALID_HANDLE_VALUE)
        throw StoreError(name + " cannot be opened: " + SystemMessage(GetLastError()));
    OVERLAPPED at{};
    at.OffsetHigh = kLockOffsetHigh;
    if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        handle_ = reinterpret_cast<std::intptr_t>(handle);
        return;
    }
    const DWORD error = GetLastError();
    CloseHandle(handle);
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)
        throw StoreError(name + " is being written by another process; a store takes one writer at a time");
    throw StoreError(name + " cannot be locked for writing: " + SystemMessage(error));
}

WriterLock::~WriterLock() { CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

}  // namespace korvex::store
