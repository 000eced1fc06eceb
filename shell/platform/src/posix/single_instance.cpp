// The single instance on POSIX: an advisory lock on "<mutex name>" in the
// user's runtime folder is held for the process's life (the kernel drops it
// when the process dies, so a crash never blocks the next start), and a Unix
// stream socket "<window class>" beside it takes the hand-overs. A message
// is the tag and the payload's length (32-bit little-endian each), then the
// payload; the running copy answers with one byte once its handler returned.
//
// Only processes of the same user are heard, a payload above the limit is
// refused unread, and a sender gets at most the time limit to deliver; all
// of it happens on the lock's own thread, never on the event loop.

#include "shell/platform/single_instance.hpp"

#include "velquist/unique_fd.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

namespace shell::platform {
namespace {

using velquist::UniqueFd;
using Clock = std::chrono::steady_clock;

constexpr std::size_t HEADER_SIZE = 8;
constexpr std::uint8_t ANSWER_TAKEN = 1;
constexpr int LISTEN_BACKLOG = 16;

OsError error_with(int code, std::string message) { return OsError{code, std::move(message)}; }

std::array<char, HEADER_SIZE> encode_header(std::uint32_t tag, std::uint32_t length) {
    std::array<char, HEADER_SIZE> header{};
    for (int i = 0; i < 4; ++i) {
        header[i] = static_cast<char>((tag >> (8 * i)) & 0xFF);
        header[4 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    }
    return header;
}

std::uint32_t decode_u32(const char* bytes) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

enum class Readiness { ready, timed_out, stopped, failed };

// Waits until `fd` is ready for `events`, the deadline passes, or `stop_fd`
// (when given) becomes readable.
Readiness wait_for(int fd, short events, Clock::time_point deadline, int stop_fd) {
    while (true) {
        const auto now = Clock::now();
        if (deadline <= now) return Readiness::timed_out;
        // In steps of at most a minute, which also keeps a far deadline
        // within poll's range.
        const auto step = std::min<Clock::duration>(deadline - now, std::chrono::minutes(1));
        const auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(step);
        std::array<pollfd, 2> watched{pollfd{fd, events, 0}, pollfd{stop_fd, POLLIN, 0}};
        const int count = ::poll(watched.data(), stop_fd >= 0 ? 2 : 1, static_cast<int>(wait_ms.count()));
        if (count < 0) {
            if (errno == EINTR) continue;
            return Readiness::failed;
        }
        if (count == 0) continue;  // the deadline is checked above
        if (stop_fd >= 0 && watched[1].revents != 0) return Readiness::stopped;
        if (watched[0].revents != 0) return Readiness::ready;
    }
}

OsError wait_error(Readiness readiness) {
    switch (readiness) {
        case Readiness::timed_out: return error_with(ETIMEDOUT, "the hand-over took longer than its time limit");
        case Readiness::stopped: return error_with(ECANCELED, "the hand-over window is closing");
        case Readiness::failed: return os_error(errno);
        case Readiness::ready: break;
    }
    return os_error(EIO);
}

// Reads exactly `size` bytes from the non-blocking `fd` by the deadline.
Expected<Ok, OsError> read_exactly(int fd, char* out, std::size_t size, Clock::time_point deadline, int stop_fd = -1) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::recv(fd, out + done, size - done, 0);
        if (got > 0) {
            done += static_cast<std::size_t>(got);
            continue;
        }
        if (got == 0) return Unexpected{error_with(ECONNRESET, "the other side closed the connection")};
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return Unexpected{os_error(errno)};
        if (const Readiness ready = wait_for(fd, POLLIN, deadline, stop_fd); ready != Readiness::ready) {
            return Unexpected{wait_error(ready)};
        }
    }
    return Ok{};
}

// Writes all of `bytes` to the non-blocking `fd` by the deadline.
Expected<Ok, OsError> write_all(int fd, std::string_view bytes, Clock::time_point deadline) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent > 0) {
            done += static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Unexpected{os_error(errno)};
        if (const Readiness ready = wait_for(fd, POLLOUT, deadline, -1); ready != Readiness::ready) {
            return Unexpected{wait_error(ready)};
        }
    }
    return Ok{};
}

// Whether the process at the other end of `fd` runs as the same user as
// this one. Hand-overs carry folders and arguments and can raise a window,
// so nobody else may send or receive them.
bool peer_is_same_user(int fd) {
    ucred peer{};
    socklen_t size = sizeof(peer);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof(peer)) return false;
    return peer.uid == ::geteuid();
}

// The address of the socket file at `path`. A path longer than an address
// can hold (a deep runtime folder) is reached through a descriptor of its
// folder instead, which stays open while the address is in use.
struct SocketAddress {
    sockaddr_un address{};
    UniqueFd folder;
};

Expected<SocketAddress, OsError> socket_address(const std::filesystem::path& path) {
    SocketAddress result;
    result.address.sun_family = AF_UNIX;
    std::string text = path.native();
    if (text.size() >= sizeof(result.address.sun_path)) {
        result.folder.reset(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!result.folder) return Unexpected{os_error(errno)};
        text = "/proc/self/fd/" + std::to_string(result.folder.get()) + "/" + path.filename().native();
        if (text.size() >= sizeof(result.address.sun_path)) {
            return Unexpected{error_with(ENAMETOOLONG, "the socket name " + path.filename().native() + " is too long")};
        }
    }
    std::memcpy(result.address.sun_path, text.c_str(), text.size() + 1);
    return result;
}

// The program's folder in the user's runtime folder, created when missing;
// refused unless it is a folder of this user that nobody else can reach.
Expected<std::filesystem::path, OsError> instance_folder(const InstanceNames& names, const Environment& environment) {
    VELQUIST_TRY(std::filesystem::path folder, user_folder(UserFolder::runtime, names.identifier, environment));
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return Unexpected{os_error(errno)};
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) return Unexpected{os_error(errno)};
    if (!S_ISDIR(status.st_mode)) {
        return Unexpected{error_with(ENOTDIR, folder.string() + " is not a folder")};
    }
    if (status.st_uid != ::geteuid() || (status.st_mode & 077) != 0) {
        return Unexpected{error_with(EPERM, folder.string() + " is open to other users")};
    }
    return folder;
}

// Listens on `path`, replacing whatever a crashed copy left there. Only the
// lock's holder calls this, so nothing else can be listening on it.
Expected<UniqueFd, OsError> listen_at(const std::filesystem::path& path) {
    // Holds the folder's descriptor that the address may go through until
    // the socket is bound.
    VELQUIST_TRY(const SocketAddress address, socket_address(path));
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Unexpected{os_error(errno)};
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener) return Unexpected{os_error(errno)};
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address.address), sizeof(address.address)) != 0) {
        return Unexpected{os_error(errno)};
    }
    (void)::chmod(path.c_str(), 0600);
    if (::listen(listener.get(), LISTEN_BACKLOG) != 0) return Unexpected{os_error(errno)};
    return listener;
}

class PosixInstanceLock final : public InstanceLock {
public:
    PosixInstanceLock(std::optional<FileLock> lock, std::optional<OsError> problem)
        : lock_(std::move(lock)), problem_(std::move(problem)) {}

    ~PosixInstanceLock() override {
        if (worker_.joinable()) {
            const char stop = 1;
            (void)!::write(stop_write_.get(), &stop, 1);
            worker_.join();
        }
        if (listener_) {
            listener_.reset();
            (void)::unlink(socket_path_.c_str());
        }
        // The file lock goes last, with the object.
    }

    std::optional<OsError> problem() const override { return problem_; }

    // Opens the hand-over window and serves it on a thread of its own.
    void open_window(std::filesystem::path socket_path, HandoverHandler handler, HandoverLimits limits) {
        int stop_pipe[2] = {-1, -1};
        if (::pipe2(stop_pipe, O_CLOEXEC) != 0) {
            problem_ = os_error(errno);
            return;
        }
        stop_read_.reset(stop_pipe[0]);
        stop_write_.reset(stop_pipe[1]);
        auto listener = listen_at(socket_path);
        if (!listener) {
            problem_ = listener.error();
            return;
        }
        listener_ = std::move(*listener);
        socket_path_ = std::move(socket_path);
        handler_ = std::move(handler);
        limits_ = limits;
        worker_ = std::thread([this] { serve(); });
    }

private:
    void serve() {
        set_current_thread_name("single-instance");
        while (true) {
            const Readiness ready = wait_for(listener_.get(), POLLIN, Clock::time_point::max(), stop_read_.get());
            if (ready == Readiness::stopped) return;
            if (ready != Readiness::ready) {
                pause_after_failure();
                continue;
            }
            UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!connection) {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
                    pause_after_failure();  // out of descriptors: do not spin
                }
                continue;
            }
            serve_one(connection.get());
        }
    }

    void pause_after_failure() {
        (void)wait_for(stop_read_.get(), POLLIN, Clock::now() + std::chrono::milliseconds(100), -1);
    }

    void serve_one(int connection) {
        if (!peer_is_same_user(connection)) return;  // closed unheard
        const auto deadline = Clock::now() + limits_.timeout;
        std::array<char, HEADER_SIZE> header{};
        if (!read_exactly(connection, header.data(), header.size(), deadline, stop_read_.get())) return;
        const std::uint32_t tag = decode_u32(header.data());
        const std::uint32_t length = decode_u32(header.data() + 4);
        if (length > limits_.max_payload) return;  // refused unread
        std::string data(length, '\0');
        if (!read_exactly(connection, data.data(), data.size(), deadline, stop_read_.get())) return;
        handler_(tag, data);
        const char answer = static_cast<char>(ANSWER_TAKEN);
        (void)::send(connection, &answer, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    std::optional<FileLock> lock_;
    std::optional<OsError> problem_;
    std::filesystem::path socket_path_;
    UniqueFd listener_;
    UniqueFd stop_read_;
    UniqueFd stop_write_;
    HandoverHandler handler_;
    HandoverLimits limits_;
    std::thread worker_;
};

class PosixHandoverWindow final : public HandoverWindow {
public:
    explicit PosixHandoverWindow(UniqueFd connection) : connection_(std::move(connection)) {}

    Expected<std::uint8_t, OsError> send(std::uint32_t tag, std::string_view data,
                                         std::chrono::milliseconds timeout) override {
        if (data.size() > UINT32_MAX) return Unexpected{error_with(EMSGSIZE, "the hand-over is too large")};
        const auto deadline = Clock::now() + timeout;
        const auto header = encode_header(tag, static_cast<std::uint32_t>(data.size()));
        VELQUIST_TRY_VOID(write_all(connection_.get(), std::string_view(header.data(), header.size()), deadline));
        VELQUIST_TRY_VOID(write_all(connection_.get(), data, deadline));
        char answer = 0;
        VELQUIST_TRY_VOID(read_exactly(connection_.get(), &answer, 1, deadline));
        return static_cast<std::uint8_t>(answer);
    }

private:
    UniqueFd connection_;
};

}  // namespace

std::unique_ptr<InstanceLock> acquire_instance_lock(const InstanceNames& names, HandoverHandler handler,
                                                    HandoverLimits limits, const Environment& environment) {
    // Whatever keeps the lock from being made leaves this copy running on
    // its own: a failure must not keep the program from starting.
    auto folder = instance_folder(names, environment);
    if (!folder) return std::make_unique<PosixInstanceLock>(std::nullopt, folder.error());
    auto taken = FileLock::try_acquire(*folder / names.mutex);
    if (!taken) return std::make_unique<PosixInstanceLock>(std::nullopt, taken.error());
    if (!*taken) return nullptr;  // another copy holds it
    auto lock = std::make_unique<PosixInstanceLock>(std::move(*taken), std::nullopt);
    lock->open_window(*folder / names.window_class, std::move(handler), limits);
    return lock;
}

std::unique_ptr<HandoverWindow> find_handover_window(const InstanceNames& names, const Environment& environment) {
    auto folder = user_folder(UserFolder::runtime, names.identifier, environment);
    if (!folder) return nullptr;
    auto address = socket_address(*folder / names.window_class);
    if (!address) return nullptr;
    UniqueFd connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!connection) return nullptr;
    int rc = 0;
    do {
        rc =
            ::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address->address), sizeof(address->address));
    } while (rc != 0 && errno == EINTR);
    // Missing, refused (a crashed copy's socket) or a full backlog: not
    // there for this look.
    if (rc != 0) return nullptr;
    if (!peer_is_same_user(connection.get())) return nullptr;
    return std::make_unique<PosixHandoverWindow>(std::move(connection));
}

}  // namespace shell::platform
