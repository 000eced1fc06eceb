#pragma once
// The system calls of the install library, in one place: the wake-up
// descriptor of the lookup thread, the socket's duplicate for libssh and how
// to tell it is still the same socket, looking at a socket without reading
// it, and the known-hosts file's lock and one-step replacement. Failures are
// errno values; callers put them into words.

#include "velquist/expected.hpp"
#include "velquist/unique_fd.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velquist::ssh_install::posix_io {

// A counter that one thread bumps to wake another: `waiter` (non-blocking)
// is read ready once `signaller` was signalled.
struct Wakeup {
    UniqueFd waiter;
    UniqueFd signaller;
};
Expected<Wakeup, int> make_wakeup();
void signal_wakeup(int signaller) noexcept;

// A duplicate of `fd` that started programs do not inherit.
Expected<UniqueFd, int> duplicate(int fd);

// Which open file a descriptor refers to.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};
Expected<FileIdentity, int> identify(int fd);

// Closes `fd` when it still refers to `identity`; a file that someone else
// opened under the same number since is left alone.
void close_if_still(int fd, const FileIdentity& identity) noexcept;

// Whether the peer has shut down its sending side. A peek cannot tell: with
// unread bytes in the socket it returns them, never the end of the stream.
bool peer_has_closed(int socket) noexcept;

// Copies up to buffer.size() waiting bytes without taking them from the
// socket or waiting: their count, 0 at the end of the stream, or the errno
// (EAGAIN, EWOULDBLOCK or EINTR when nothing is there yet).
Expected<std::size_t, int> peek(int socket, std::span<char> buffer);

// The whole file; nothing when it does not exist.
Expected<std::optional<std::string>, int> read_file(const std::filesystem::path& file);

// Replaces `file` in one step, so a reader sees the old file or the new one
// and a crash leaves the old one: the contents go to a temporary file beside
// it with the old file's permission bits (0600 for a new one), are synced,
// and the temporary file is renamed over it.
Expected<Ok, int> replace_file(const std::filesystem::path& file, std::string_view contents);

// Opens `lock_path` (created with mode 0600) and waits for an exclusive lock
// on it, across threads and processes; held until the descriptor closes.
Expected<UniqueFd, int> lock_exclusive(const std::filesystem::path& lock_path);

}  // namespace velquist::ssh_install::posix_io
