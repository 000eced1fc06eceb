#include "shell/platform.hpp"
#include "shell/platform/win32.hpp"

#include <windows.h>

#include <utility>

namespace shell::platform {

void FileLock::release() noexcept {
    // Closing the handle that holds the lock drops it.
    if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
}

Expected<std::optional<FileLock>, OsError> FileLock::try_acquire(const std::filesystem::path& path) {
    // Shared for reading and writing, so that the lock (not the open) is
    // what keeps a second holder out; the handle is not inherited.
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Unexpected{win32::last_error()};
    FileLock lock(path, reinterpret_cast<std::intptr_t>(file));
    OVERLAPPED whole_file{};
    if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole_file)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_LOCK_VIOLATION) return std::optional<FileLock>();
        return Unexpected{win32::win32_error(error)};
    }
    return std::optional<FileLock>(std::move(lock));
}

}  // namespace shell::platform
