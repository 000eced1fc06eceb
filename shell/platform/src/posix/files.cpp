#include "shell/platform.hpp"

#include "velquist/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace shell::platform {
namespace {

Expected<Ok, OsError> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return Unexpected{os_error(errno)};
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return Ok{};
}

// The rename itself reaches the disk once the folder's entry does.
void sync_folder(const std::filesystem::path& folder) {
    velquist::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) (void)::fsync(fd.get());
}

}  // namespace

Expected<Ok, OsError> replace_file(const std::filesystem::path& path, std::string_view bytes, FileReaders readers) {
    // A name of its own for each call, so two writers never share the
    // temporary file; mkostemp creates it for this user only (0600).
    std::string name = path.string() + ".XXXXXX";
    {
        velquist::UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
        if (!fd) return Unexpected{os_error(errno)};
        auto written = write_all(fd.get(), bytes);
        if (written && readers == FileReaders::everyone && ::fchmod(fd.get(), 0644) != 0) {
            written = Unexpected{os_error(errno)};
        }
        if (written && ::fsync(fd.get()) != 0) written = Unexpected{os_error(errno)};
        if (written && ::close(fd.release()) != 0) written = Unexpected{os_error(errno)};
        if (!written) {
            (void)::unlink(name.c_str());
            return written;
        }
    }
    if (::rename(name.c_str(), path.c_str()) != 0) {
        const int error = errno;
        (void)::unlink(name.c_str());
        return Unexpected{os_error(error)};
    }
    sync_folder(path.parent_path());
    return Ok{};
}

}  // namespace shell::platform
