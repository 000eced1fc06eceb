/*
 * Takes an exclusive, non-blocking advisory lock on a file that is created when missing, held
 * through the descriptor that FileLock keeps open.
 */
#include "shell/platform.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace shell::platform {

void FileLock::release() noexcept {
    // Closing the only descriptor of the open file drops its lock.
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = -1;
}

Expected<std::optional<FileLock>, OsError> FileLock::try_acquire(const std::filesystem::path& path) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Unexpected{os_error(errno)};
    // Wrapping the descriptor at once closes it on every later return.
    FileLock lock(path, fd);
    int rc = 0;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // Another holder is not an error: the result is an empty optional.
        if (errno == EWOULDBLOCK) return std::optional<FileLock>();
        return Unexpected{os_error(errno)};
    }
    return std::optional<FileLock>(std::move(lock));
}

}  // namespace shell::platform
