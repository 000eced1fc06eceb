/*
 * A scripted TCP server on a loopback port that tests use to see how an SSH client handles peers
 * that never speak SSH. Depending on the mode, each accepted connection gets nothing, an HTTP 400
 * line, chosen bytes, or a close once the client's first line arrives. One worker thread polls the
 * listener, a wake eventfd and every open connection, and moves each connection through its
 * phases. The worker counts accepts and collects all received bytes under a mutex, and notifies a
 * condition variable on each change. The public getters and wait functions read that shared state
 * from the test thread. The destructor stops the thread before the state goes away.
 */
#include "velquist/testing/fake_banner_server.hpp"
#include "velquist/unique_fd.hpp"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velquist::testing {

namespace {

// Sent as-is in http_line mode; it ends with an empty line, so it is a complete HTTP response
// head.
constexpr std::string_view http_answer = "HTTP/1.1 400 Bad Request\r\n\r\n";
// How long a closing connection may take to hand over its last bytes.
constexpr auto close_grace = std::chrono::milliseconds(500);


std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

// Owned by the FakeBannerServer through a unique_ptr; the worker thread holds a raw pointer to it,
// which stays valid until the destructor joins that thread.
class FakeBannerServer::State {
public:
    // holding: open and read from. waiting_for_line: close_immediately, until the
    // client's first line or the deadline. draining: our side is shut down
    // (FIN sent); read until the client closes or the deadline.
    enum class Phase { holding, waiting_for_line, draining };

    // Kept in a std::list so erasing one entry while looping leaves the others in place and in
    // order.
    struct Connection {
        UniqueFd fd;
        Phase phase = Phase::holding;
        std::chrono::steady_clock::time_point deadline{};
    };

    // Read only by the worker after start, so it needs no lock.
    FakeBannerServerOptions options;
    UniqueFd listener;
    // Written only by the destructor, so a poll that is blocked returns at once.
    UniqueFd wake;
    std::uint16_t port = 0;
    // Atomic because the destructor sets it while the worker reads it between polls.
    std::atomic<bool> stopping{false};
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    // Counts accepted connections, not open ones; closing a connection never lowers it.
    std::size_t accepted = 0;
    // Bytes from all connections, appended in the order the worker read them; nothing is ever
    // cleared.
    std::string received;
    std::thread worker;

    void run() {
        std::list<Connection> connections;
        while (!stopping) {
            // Slots 0 and 1 are the listener and the wake fd; connection i sits at slot i + 2, in
            // list order.
            std::vector<pollfd> watched = {{listener.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
            for (auto& connection : connections) watched.push_back({connection.fd.get(), POLLIN, 0});
            // The 50 ms timeout wakes the loop even when no socket is ready, so deadlines of quiet
            // connections still run out.
            int ready = ::poll(watched.data(), watched.size(), 50);
            if (stopping) return;
            if (ready < 0 && errno != EINTR) return;

            auto now = std::chrono::steady_clock::now();
            std::size_t index = 2;
            // `index` moves forward for every entry, including erased ones, so each connection
            // keeps reading the slot it was given before poll.
            for (auto it = connections.begin(); it != connections.end(); ++index) {
                bool keep = serve(*it, watched[index].revents, now);
                it = keep ? std::next(it) : connections.erase(it);
            }
            // New connections are added only after the serve pass; adding them earlier would shift
            // the list against the `watched` slots of this round.
            if ((watched[0].revents & POLLIN) != 0) accept_one(connections);
        }
    }

    void accept_one(std::list<Connection>& connections) {
        // Non-blocking, so recv in serve returns EAGAIN instead of stalling the worker when
        // revents reports only an error or hangup.
        int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        {
            std::lock_guard lock(mutex);
            // Counted under the lock and notified after it, so wait_for_connections sees the new
            // count when it wakes.
            ++accepted;
        }
        changed.notify_all();
        Connection connection{UniqueFd(fd), Phase::holding, {}};
        auto now = std::chrono::steady_clock::now();
        switch (options.mode) {
            case BannerMode::silent: break;
            case BannerMode::http_line:
                send_all(fd, http_answer);
                // Sends first and then half-closes. The client still gets the bytes, followed by
                // end-of-stream, and the server keeps reading for close_grace.
                if (options.close_after_sending) start_draining(connection, now);
                break;
            case BannerMode::custom_bytes:
                send_all(fd, options.bytes);
                if (options.close_after_sending) start_draining(connection, now);
                break;
            case BannerMode::close_immediately:
                connection.phase = Phase::waiting_for_line;
                // Example: a connection accepted at t gets a deadline of t+500 ms. It is
                // half-closed at the client's first newline, or at t+500 ms if no newline comes.
                connection.deadline = now + close_grace;
                break;
        }
        connections.push_back(std::move(connection));
    }

    static void send_all(int fd, std::string_view bytes) {
        // Small answers on a fresh socket: the send buffer takes them whole.
        while (!bytes.empty()) {
            ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            // A failed or zero-byte send ends the attempt quietly; the connection stays in its
            // phase anyway.
            if (n <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    static void start_draining(Connection& connection, std::chrono::steady_clock::time_point now) {
        ::shutdown(connection.fd.get(), SHUT_WR);
        connection.phase = Phase::draining;
        // The deadline is reset here, so a draining connection always gets a full close_grace from
        // the moment of the half-close.
        connection.deadline = now + close_grace;
    }

    // Reads what arrived; false when the connection is to be closed now.
    bool serve(Connection& connection, short revents, std::chrono::steady_clock::time_point now) {
        bool peer_closed = false;
        bool got_line = false;
        // Only one recv per poll round, of up to 4096 bytes; anything left over makes poll report
        // the socket again next round.
        if (revents != 0) {
            char buffer[4096];
            ssize_t n = ::recv(connection.fd.get(), buffer, sizeof buffer, 0);
            if (n > 0) {
                std::string_view bytes(buffer, static_cast<std::size_t>(n));
                // The check looks only at this read, so a first line split across two reads counts
                // when its newline arrives.
                got_line = bytes.find('\n') != std::string_view::npos;
                {
                    std::lock_guard lock(mutex);
                    received.append(bytes);
                }
                changed.notify_all();
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                peer_closed = true;
            }
        }
        if (peer_closed) return false;
        switch (connection.phase) {
            case Phase::holding: return true;
            case Phase::waiting_for_line:
                // After start_draining, the connection stays open until the new deadline passes or
                // the client closes.
                if (got_line || now >= connection.deadline) start_draining(connection, now);
                return true;
            // Returning false makes run erase the entry, and its UniqueFd then closes the socket.
            case Phase::draining: return now < connection.deadline;
        }
        return false;
    }
};

Expected<std::unique_ptr<FakeBannerServer>, std::string> FakeBannerServer::start(FakeBannerServerOptions options) {
    auto state = std::make_unique<State>();
    state->options = std::move(options);
    state->listener = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (state->listener.get() < 0) return Unexpected{errno_text("socket")};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(state->listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return Unexpected{errno_text("bind 127.0.0.1:0")};
    }
    // A backlog of 256 lets many clients connect at once while the worker accepts one per poll
    // round.
    if (::listen(state->listener.get(), 256) != 0) return Unexpected{errno_text("listen")};
    socklen_t length = sizeof address;
    if (::getsockname(state->listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return Unexpected{errno_text("getsockname")};
    }
    state->port = ntohs(address.sin_port);
    // Made before the worker starts, so the worker never polls an unset wake fd.
    state->wake = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (state->wake.get() < 0) return Unexpected{errno_text("eventfd")};
    // The raw pointer is taken before `state` moves into the server; the heap object itself never
    // moves.
    State* raw = state.get();
    state->worker = std::thread([raw] { raw->run(); });
    return std::unique_ptr<FakeBannerServer>(new FakeBannerServer(std::move(state)));
}

FakeBannerServer::FakeBannerServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

FakeBannerServer::~FakeBannerServer() {
    // Set before the wake write, so the worker, leaving poll early, sees stopping and returns.
    state_->stopping = true;
    std::uint64_t one = 1;
    [[maybe_unused]] auto ignored = ::write(state_->wake.get(), &one, sizeof one);
    state_->worker.join();  // its connections close as its list goes
}

std::uint16_t FakeBannerServer::port() const noexcept { return state_->port; }

std::size_t FakeBannerServer::connection_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->accepted;
}

std::string FakeBannerServer::received() const {
    std::lock_guard lock(state_->mutex);
    return state_->received;
}

bool FakeBannerServer::wait_for_connections(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    // The predicate is checked under the lock before waiting and after each notify, so counts
    // reached earlier return true at once; false means timeout.
    return state_->changed.wait_for(lock, timeout, [&] { return state_->accepted >= count; });
}

}  // namespace velquist::testing

namespace velquist::testing {

bool FakeBannerServer::wait_for_received(std::string_view text, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    // Searches the joined bytes of all connections, so the text may come from any client, or span
    // reads of one.
    return state_->changed.wait_for(lock, timeout, [&] { return state_->received.find(text) != std::string::npos; });
}

}  // namespace velquist::testing
