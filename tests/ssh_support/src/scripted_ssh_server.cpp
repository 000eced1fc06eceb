/*
 * An in-process SSH server for tests, built on libssh. start generates an Ed25519 host key,
 * listens on a kernel-chosen loopback port and runs an acceptor thread that gives each connection
 * its own thread. Each connection thread authenticates by password, accepts one session channel
 * and one exec request, then plays the configured script of actions or misbehaves as the chosen
 * ServerFailure says. State holds what the test thread and these threads share: users, commands,
 * disconnect reasons and counters, guarded by its mutex and announced through its condition
 * variable. Destruction sets stopping, wakes the acceptor, shuts down live sockets and joins every
 * thread.
 */
#include "velquist/testing/scripted_ssh_server.hpp"
#include "velquist/unique_fd.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>

namespace velquist::testing {

// ---------------------------------------------------------------- actions

ScriptAction ScriptAction::out(std::string bytes) {
    ScriptAction action;
    action.kind = Kind::standard_output;
    action.bytes = std::move(bytes);
    return action;
}

ScriptAction ScriptAction::err(std::string bytes) {
    ScriptAction action;
    action.kind = Kind::standard_error;
    action.bytes = std::move(bytes);
    return action;
}

// bytes_per_line is raised to at least 1 so each line has room for its newline; a value of 1
// yields lines holding only "\n".
ScriptAction ScriptAction::lines(std::size_t count, std::size_t bytes_per_line, Stream stream) {
    ScriptAction action;
    action.kind = Kind::lines;
    action.line_count = count;
    action.line_bytes = std::max<std::size_t>(bytes_per_line, 1);
    action.stream = stream;
    return action;
}

ScriptAction ScriptAction::exit_status(std::uint32_t status) {
    ScriptAction action;
    action.kind = Kind::exit_status;
    action.status = status;
    return action;
}

ScriptAction ScriptAction::exit_signal(std::string signal_name) {
    ScriptAction action;
    action.kind = Kind::exit_signal;
    // The signal name is stored in bytes and later passed as-is to
    // ssh_channel_request_send_exit_signal.
    action.bytes = std::move(signal_name);
    return action;
}

ScriptAction ScriptAction::eof() {
    ScriptAction action;
    action.kind = Kind::eof;
    return action;
}

ScriptAction ScriptAction::close() {
    ScriptAction action;
    action.kind = Kind::close;
    return action;
}

ScriptAction ScriptAction::pause_for(std::chrono::milliseconds duration) {
    ScriptAction action;
    action.kind = Kind::pause;
    action.pause = duration;
    return action;
}

// Returns bytes_per_line - 1 characters, leaving room for the newline write_generated_lines adds:
// the index and a space, then 'x' padding or truncation. Index 7 with 6 bytes gives "7 xxx"; index
// 12345 with 4 bytes gives "123".
std::string ScriptAction::generated_line(std::size_t index, std::size_t bytes_per_line) {
    std::size_t length = bytes_per_line > 0 ? bytes_per_line - 1 : 0;
    std::string line = std::to_string(index) + " ";
    if (line.size() >= length) {
        line.resize(length);
    } else {
        line.append(length - line.size(), 'x');
    }
    return line;
}

// ---------------------------------------------------------------- handles

namespace {

// The deleters let the handles below free libssh objects on every early return in start and serve.
struct KeyFree {
    void operator()(ssh_key key) const { ssh_key_free(key); }
};
using KeyHandle = std::unique_ptr<std::remove_pointer_t<ssh_key>, KeyFree>;

struct BindFree {
    void operator()(ssh_bind bind) const { ssh_bind_free(bind); }
};
using BindHandle = std::unique_ptr<std::remove_pointer_t<ssh_bind>, BindFree>;

struct SessionFree {
    void operator()(ssh_session session) const { ssh_free(session); }
};
using SessionHandle = std::unique_ptr<std::remove_pointer_t<ssh_session>, SessionFree>;


std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// "SHA256:" + unpadded Base64 of the SHA-256 of the public key blob.
Expected<std::string, std::string> sha256_fingerprint(ssh_key key) {
    unsigned char* hash = nullptr;
    size_t length = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != SSH_OK) {
        return Unexpected{std::string("ssh_get_publickey_hash failed")};
    }
    char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
    // The hash is freed before text is checked, so it is released on both paths.
    ssh_clean_pubkey_hash(&hash);
    if (text == nullptr) return Unexpected{std::string("ssh_get_fingerprint_hash failed")};
    std::string fingerprint(text);
    ssh_string_free_char(text);
    return fingerprint;
}

Expected<std::string, std::string> openssh_public_key_line(ssh_key key) {
    char* base64 = nullptr;
    if (ssh_pki_export_pubkey_base64(key, &base64) != SSH_OK) {
        return Unexpected{std::string("ssh_pki_export_pubkey_base64 failed")};
    }
    // Gives the key type name, a space and the Base64 key blob, with no comment field after it.
    std::string line = std::string(ssh_key_type_to_char(ssh_key_type(key))) + " " + base64;
    ssh_string_free_char(base64);
    return line;
}

// The reason code of a SSH_MSG_DISCONNECT that libssh reported as the
// session's error ("Received SSH_MSG_DISCONNECT: 11:..."), if that is what
// the error says.
std::optional<std::uint32_t> disconnect_reason_in(std::string_view error) {
    constexpr std::string_view prefix = "Received SSH_MSG_DISCONNECT: ";
    if (error.substr(0, prefix.size()) != prefix) return std::nullopt;
    std::string digits(error.substr(prefix.size()));
    char* end = nullptr;
    // For "Received SSH_MSG_DISCONNECT: 11:bye", strtoul stops at ':' and yields 11; text with no
    // leading digits yields nullopt.
    unsigned long code = std::strtoul(digits.c_str(), &end, 10);
    if (end == digits.c_str()) return std::nullopt;
    return static_cast<std::uint32_t>(code);
}

}  // namespace

// ---------------------------------------------------------------- server state

class ScriptedSshServer::State {
public:
    // One accepted TCP connection and the thread that serves it. `fd` is set
    // to -1 (under the mutex) just before the session closes it, so the
    // destructor never shuts down a descriptor number that has been reused.
    struct Connection {
        int fd = -1;
        // Set by the serving thread as its last step, so join_finished_connections can join the
        // thread without waiting long.
        bool done = false;
        std::thread thread;
    };

    ScriptedSshServerOptions options;
    UniqueFd listener;
    // An eventfd that stop writes so the acceptor's poll returns at once instead of after its 500
    // ms timeout.
    UniqueFd wake;
    BindHandle bind;
    std::uint16_t port = 0;
    std::string fingerprint;
    std::string public_key;

    // Connection threads read it without the mutex in their loops; stop sets it under the mutex so
    // a condition-variable wait cannot miss the change.
    std::atomic<bool> stopping{false};
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    // accepted counts connections handed to a thread, including those whose key exchange later
    // fails; finished counts threads that have completed serve.
    std::size_t accepted = 0;
    std::size_t finished = 0;
    std::vector<std::string> commands;
    std::vector<std::string> users;
    std::vector<std::uint32_t> disconnects;
    // A list so each serving thread's reference to its own element stays valid while others are
    // added or spliced away.
    std::list<Connection> connections;
    std::thread acceptor;

    void accept_loop();
    void serve(Connection& connection, SessionHandle session);
    void join_finished_connections();
    void stop();

    // Sleeps until the server is being destroyed or `timeout` passes; true
    // when it is being destroyed.
    bool wait_for_stop(std::chrono::milliseconds timeout) const {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [this] { return stopping.load(); });
    }
    void wait_for_stop() const {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return stopping.load(); });
    }

    template <class T>
    void record(std::vector<T>& list, T value) {
        std::lock_guard lock(mutex);
        // Every record wakes all waiters, which recheck their own conditions.
        list.push_back(std::move(value));
        changed.notify_all();
    }
};

// ---------------------------------------------------------------- one connection

namespace {

// Serves one SSH connection on its own thread: key exchange, password
// authentication, one session channel, the exec request, then the script.
class ConnectionHandler {
public:
    ConnectionHandler(ScriptedSshServer::State& server, ssh_session session)
        : server_(server), options_(server.options), session_(session) {}

    ~ConnectionHandler() {
        // The event exists only after a successful key exchange; the session itself belongs to
        // serve and is freed after the handler.
        if (event_ != nullptr) {
            ssh_event_remove_session(event_, session_);
            ssh_event_free(event_);
        }
    }

    ConnectionHandler(const ConnectionHandler&) = delete;
    ConnectionHandler& operator=(const ConnectionHandler&) = delete;

    void run() {
        server_callbacks_ = {};
        // Both callback structs are members pointing back at this handler, so it must stay in
        // place for the session's lifetime; copying is deleted for that reason.
        server_callbacks_.userdata = this;
        server_callbacks_.auth_password_function = &ConnectionHandler::on_password;
        server_callbacks_.channel_open_request_session_function = &ConnectionHandler::on_channel_open;
        ssh_callbacks_init(&server_callbacks_);
        ssh_set_server_callbacks(session_, &server_callbacks_);
        ssh_set_auth_methods(session_, SSH_AUTH_METHOD_PASSWORD);

        // A failed key exchange ends the connection before any event is created.
        if (ssh_handle_key_exchange(session_) != SSH_OK) return;
        // From here on every libssh call returns at once and all reading
        // and sending happens in poll_once, so the server keeps answering
        // (keepalives, window adjusts) while a script waits for the window.
        ssh_set_blocking(session_, 0);
        event_ = ssh_event_new();
        if (event_ == nullptr || ssh_event_add_session(event_, session_) != SSH_OK) return;

        while (poll_once(std::chrono::milliseconds(100))) {
            if (close_connection_) return;
            // Callbacks run inside poll_once and only set flags; this loop acts on them. After a
            // refused exec the channel is closed once, so the client gets no output.
            if (refused_exec_ && channel_ != nullptr && !channel_closed_) {
                ssh_channel_close(channel_);
                channel_closed_ = true;
            }
            // The script starts once, on the first round after an exec is accepted.
            if (exec_accepted_ && !script_started_) {
                script_started_ = true;
                if (options_.failure == ServerFailure::silent_after_exec) {
                    // The exec reply is still queued; it goes out, then nothing.
                    ssh_blocking_flush(session_, 1000);
                    // The connection stays open but the session is no longer polled, so the client
                    // sees no further traffic until the server is destroyed.
                    server_.wait_for_stop();
                    return;
                }
                if (options_.failure == ServerFailure::silent_after_script) {
                    play_script();
                    ssh_blocking_flush(session_, 1000);
                    server_.wait_for_stop();
                    return;
                }
                run_script();
            }
        }
    }

private:
    bool connected() const {
        int status = ssh_get_status(session_);
        return (status & (SSH_CLOSED | SSH_CLOSED_ERROR)) == 0;
    }

    // Handles whatever the client sent; false once the connection is over
    // or the server is being destroyed.
    bool poll_once(std::chrono::milliseconds timeout) {
        // note_disconnect runs after every poll, so a disconnect message read during it is
        // recorded.
        if (server_.stopping || !connected()) return false;
        int rc = ssh_event_dopoll(event_, static_cast<int>(timeout.count()));
        note_disconnect();
        return rc != SSH_ERROR && !server_.stopping && connected();
    }

    void note_disconnect() {
        // Records at most one disconnect reason per connection.
        if (disconnect_noted_) return;
        if (auto reason = disconnect_reason_in(ssh_get_error(session_))) {
            disconnect_noted_ = true;
            server_.record(server_.disconnects, *reason);
        }
    }

    // Keeps answering the client (keepalives, window adjusts) for `duration`.
    bool pause(std::chrono::milliseconds duration) {
        // Polls in slices of at most 100 ms, so a stop or lost connection ends the pause early
        // with false.
        auto deadline = std::chrono::steady_clock::now() + duration;
        while (true) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return true;
            if (!poll_once(std::min(left, std::chrono::milliseconds(100)))) return false;
        }
    }

    // Sends as much as the client's window takes, and polls for window
    // adjustments (answering everything else meanwhile) until all is sent.
    bool write(std::string_view bytes, ScriptAction::Stream stream) {
        while (!bytes.empty()) {
            // Each call is capped at 1 MiB so the size fits in a uint32_t and the int result. A
            // result of 0 sends nothing, so the handler polls, letting window adjustments arrive,
            // before retrying.
            auto size = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), 1u << 20));
            int written = stream == ScriptAction::Stream::standard_output
                              ? ssh_channel_write(channel_, bytes.data(), size)
                              : ssh_channel_write_stderr(channel_, bytes.data(), size);
            if (written == SSH_ERROR) return false;
            if (written > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(written));
            } else if (!poll_once(std::chrono::milliseconds(100))) {
                return false;
            }
        }
        return true;
    }

    bool write_generated_lines(const ScriptAction& action) {
        // Lines are batched into chunks of at least 32 KiB: with 100-byte lines a write happens
        // every 328 lines, when the chunk reaches 32800 bytes. stopping is checked between chunks.
        constexpr std::size_t chunk_goal = 32 * 1024;
        std::string chunk;
        for (std::size_t index = 1; index <= action.line_count; ++index) {
            chunk += ScriptAction::generated_line(index, action.line_bytes);
            chunk += '\n';
            if (chunk.size() >= chunk_goal) {
                if (!write(chunk, action.stream)) return false;
                chunk.clear();
                if (server_.stopping) return false;
            }
        }
        return chunk.empty() || write(chunk, action.stream);
    }

    bool perform(const ScriptAction& action) {
        using Kind = ScriptAction::Kind;
        switch (action.kind) {
            case Kind::standard_output: return write(action.bytes, ScriptAction::Stream::standard_output);
            case Kind::standard_error: return write(action.bytes, ScriptAction::Stream::standard_error);
            case Kind::lines: return write_generated_lines(action);
            case Kind::exit_status:
                return ssh_channel_request_send_exit_status(channel_, static_cast<int>(action.status)) == SSH_OK;
            case Kind::exit_signal:
                return ssh_channel_request_send_exit_signal(channel_, action.bytes.c_str(), 0, "", "") == SSH_OK;
            // eof_sent_ and channel_closed_ are set before the call, so run_script never sends
            // them again even if the call failed.
            case Kind::eof: eof_sent_ = true; return ssh_channel_send_eof(channel_) == SSH_OK;
            case Kind::close: channel_closed_ = true; return ssh_channel_close(channel_) == SSH_OK;
            case Kind::pause: return pause(action.pause);
        }
        return false;
    }

    // Performs the actions; false when the connection or the server ended first.
    bool play_script() {
        for (const auto& action : options_.script) {
            // Stop and connection state are checked before each action, so a long script ends soon
            // after either.
            if (server_.stopping || !connected()) return false;
            if (!perform(action)) return false;
        }
        return true;
    }

    void run_script() {
        // A completed script is followed by EOF unless the script sent one, then a channel close
        // unless the script closed it; a failed script leaves the channel as it is.
        if (!play_script() || channel_closed_) return;
        if (!eof_sent_) ssh_channel_send_eof(channel_);
        ssh_channel_close(channel_);
        channel_closed_ = true;
    }

    // Reads and drops everything the client sends, answering nothing, until
    // the client goes away or the server is destroyed.
    void discard_until_gone() {
        // Reads the raw socket under libssh so nothing is answered. It runs inside the password
        // callback, so the connection loop stays blocked here until the client or the server goes.
        int fd = ssh_get_fd(session_);
        char sink[4096];
        while (!server_.stopping) {
            pollfd watched{fd, POLLIN, 0};
            int ready = ::poll(&watched, 1, 100);
            if (ready < 0 && errno != EINTR) return;
            if (ready <= 0) continue;
            ssize_t n = ::read(fd, sink, sizeof sink);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return;
        }
    }

    static int on_password(ssh_session, const char* user, const char* password, void* userdata) {
        auto& self = *static_cast<ConnectionHandler*>(userdata);
        // Each attempt's user name is recorded before any failure mode acts on it.
        self.server_.record(self.server_.users, std::string(user != nullptr ? user : ""));
        switch (self.options_.failure) {
            case ServerFailure::ignore_auth:
                self.discard_until_gone();
                self.close_connection_ = true;
                return SSH_AUTH_DENIED;
            case ServerFailure::close_before_auth:
                // The refusal libssh sends after this return goes nowhere.
                ::shutdown(ssh_get_fd(self.session_), SHUT_RDWR);
                self.close_connection_ = true;
                return SSH_AUTH_DENIED;
            default: break;
        }
        // The delay ends early with a denial if the server is destroyed meanwhile.
        if (self.options_.auth_delay.count() > 0 && self.server_.wait_for_stop(self.options_.auth_delay)) {
            return SSH_AUTH_DENIED;
        }
        // Both name and password must match exactly; a null name or password is denied.
        bool accepted =
            user != nullptr && password != nullptr && self.options_.user == user && self.options_.password == password;
        return accepted ? SSH_AUTH_SUCCESS : SSH_AUTH_DENIED;
    }

    static ssh_channel on_channel_open(ssh_session session, void* userdata) {
        auto& self = *static_cast<ConnectionHandler*>(userdata);
        if (self.options_.failure == ServerFailure::close_before_channel) {
            // The refusal libssh sends after this return goes nowhere.
            ::shutdown(ssh_get_fd(session), SHUT_RDWR);
            self.close_connection_ = true;
            return nullptr;
        }
        // One session channel per connection is all the client under test opens.
        if (self.options_.failure == ServerFailure::refuse_channel || self.channel_ != nullptr) return nullptr;
        // The channel belongs to the session; the handler keeps only a pointer to it.
        ssh_channel channel = ssh_channel_new(session);
        if (channel == nullptr) return nullptr;
        self.channel_callbacks_ = {};
        self.channel_callbacks_.userdata = &self;
        self.channel_callbacks_.channel_data_function = &ConnectionHandler::on_data;
        self.channel_callbacks_.channel_exec_request_function = &ConnectionHandler::on_exec;
        ssh_callbacks_init(&self.channel_callbacks_);
        ssh_set_channel_callbacks(channel, &self.channel_callbacks_);
        self.channel_ = channel;
        return channel;
    }

    static int on_data(ssh_session, ssh_channel, void*, std::uint32_t length, int, void*) {
        // Reports every byte as consumed.
        return static_cast<int>(length);  // input for the "command" is dropped
    }

    static int on_exec(ssh_session, ssh_channel, const char* command, void* userdata) {
        auto& self = *static_cast<ConnectionHandler*>(userdata);
        self.server_.record(self.server_.commands, std::string(command != nullptr ? command : ""));
        // Returning 1 refuses the request; a second exec on a channel whose first was accepted is
        // refused too, and run then closes the channel.
        if (self.options_.failure == ServerFailure::refuse_exec || self.exec_accepted_) {
            self.refused_exec_ = true;
            return 1;
        }
        self.exec_accepted_ = true;
        return 0;
    }

    ScriptedSshServer::State& server_;
    const ScriptedSshServerOptions& options_;
    ssh_session session_;
    ssh_event event_ = nullptr;
    ssh_channel channel_ = nullptr;  // owned by the session
    ssh_server_callbacks_struct server_callbacks_{};
    ssh_channel_callbacks_struct channel_callbacks_{};
    bool exec_accepted_ = false;
    bool refused_exec_ = false;
    bool script_started_ = false;
    bool eof_sent_ = false;
    bool channel_closed_ = false;
    bool close_connection_ = false;
    bool disconnect_noted_ = false;
};

}  // namespace

void ScriptedSshServer::State::serve(Connection& connection, SessionHandle session) {
    {
        // The handler is scoped so its event is removed and freed before the session it refers to.
        ConnectionHandler handler(*this, session.get());
        handler.run();
    }
    {
        std::lock_guard lock(mutex);
        connection.fd = -1;  // ssh_free below closes it
    }
    session.reset();
    std::lock_guard lock(mutex);
    // done and finished are published together under the lock, and waiters such as
    // wait_for_finished_connections are woken.
    connection.done = true;
    ++finished;
    changed.notify_all();
}

void ScriptedSshServer::State::accept_loop() {
    while (!stopping) {
        pollfd watched[2] = {{listener.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
        int ready = ::poll(watched, 2, 500);
        // Finished threads are joined every round, at least every 500 ms, so they do not pile up
        // over a long test.
        join_finished_connections();
        if (stopping) return;
        // A wake from the eventfd or a timeout just leads back to the stopping check.
        if (ready <= 0 || (watched[0].revents & POLLIN) == 0) continue;

        UniqueFd accepted_fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!accepted_fd) continue;
        SessionHandle session(ssh_new());
        if (session == nullptr) continue;
        const int fd = accepted_fd.release();  // the session's from here on
        if (ssh_bind_accept_fd(bind.get(), session.get(), fd) != SSH_OK) {
            ::shutdown(fd, SHUT_RDWR);
            continue;  // the session owns the descriptor now and closes it
        }
        // The list entry, its fd and its thread are set up under the lock, so stop and
        // join_finished_connections never see a half-filled entry.
        std::lock_guard lock(mutex);
        ++accepted;
        Connection& connection = connections.emplace_back();
        connection.fd = fd;
        connection.thread = std::thread(
            [this, &connection, owned = std::move(session)]() mutable { serve(connection, std::move(owned)); });
        changed.notify_all();
    }
}

void ScriptedSshServer::State::join_finished_connections() {
    std::list<Connection> finished_connections;
    {
        std::lock_guard lock(mutex);
        for (auto it = connections.begin(); it != connections.end();) {
            auto next = std::next(it);
            // Finished entries are moved out under the lock and joined after it is released, so
            // other threads can record meanwhile.
            if (it->done) finished_connections.splice(finished_connections.end(), connections, it);
            it = next;
        }
    }
    for (auto& connection : finished_connections) connection.thread.join();
}

void ScriptedSshServer::State::stop() {
    {
        // stopping is set under the mutex and waiters are notified, which ends the wait_for_stop
        // calls used by the silent failure modes and the auth delay.
        std::lock_guard lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    std::uint64_t one = 1;
    if (wake.get() >= 0) [[maybe_unused]]
        auto ignored = ::write(wake.get(), &one, sizeof one);
    // The acceptor is joined before the connections are scanned, so no connection can be added
    // after the scan.
    if (acceptor.joinable()) acceptor.join();
    {
        // Wakes every thread blocked inside libssh on its socket.
        std::lock_guard lock(mutex);
        for (auto& connection : connections) {
            if (connection.fd >= 0) ::shutdown(connection.fd, SHUT_RDWR);
        }
    }
    // Joined without the lock, since each thread takes the mutex as it finishes serve.
    for (auto& connection : connections) {
        if (connection.thread.joinable()) connection.thread.join();
    }
}

// ---------------------------------------------------------------- public face

Expected<std::unique_ptr<ScriptedSshServer>, std::string> ScriptedSshServer::start(ScriptedSshServerOptions options) {
    auto state = std::make_unique<State>();
    state->options = std::move(options);

    ssh_key generated = nullptr;
    // A fresh host key on each start, so tests read the fingerprint and public key from the server
    // rather than fixing them in advance.
    if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &generated) != SSH_OK) {
        return Unexpected{std::string("ssh_pki_generate ed25519 failed")};
    }
    KeyHandle key(generated);
    VELQUIST_TRY(state->fingerprint, sha256_fingerprint(key.get()));
    VELQUIST_TRY(state->public_key, openssh_public_key_line(key.get()));

    state->listener = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (state->listener.get() < 0) return Unexpected{errno_text("socket")};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, read back below with getsockname.
    address.sin_port = 0;
    if (::bind(state->listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return Unexpected{errno_text("bind 127.0.0.1:0")};
    }
    if (::listen(state->listener.get(), 256) != 0) return Unexpected{errno_text("listen")};
    socklen_t length = sizeof address;
    if (::getsockname(state->listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return Unexpected{errno_text("getsockname")};
    }
    state->port = ntohs(address.sin_port);
    state->wake = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (state->wake.get() < 0) return Unexpected{errno_text("eventfd")};

    state->bind.reset(ssh_bind_new());
    if (state->bind == nullptr) return Unexpected{std::string("ssh_bind_new failed")};
    // Keeps libssh from reading its default server configuration file.
    bool process_config = false;
    ssh_bind_options_set(state->bind.get(), SSH_BIND_OPTIONS_PROCESS_CONFIG, &process_config);
    // The bind takes ownership of the key.
    if (ssh_bind_options_set(state->bind.get(), SSH_BIND_OPTIONS_IMPORT_KEY, key.get()) != SSH_OK) {
        return Unexpected{std::string("importing the host key failed: ") + ssh_get_error(state->bind.get())};
    }
    // Released only after a successful import; on failure the handle still frees the key.
    key.release();

    State* raw = state.get();
    // The acceptor gets a raw pointer; this is sound because the server's destructor joins it
    // before the State is freed.
    state->acceptor = std::thread([raw] { raw->accept_loop(); });
    return std::unique_ptr<ScriptedSshServer>(new ScriptedSshServer(std::move(state)));
}

ScriptedSshServer::ScriptedSshServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

// All threads are stopped and joined before state_ is destroyed.
ScriptedSshServer::~ScriptedSshServer() { state_->stop(); }

std::uint16_t ScriptedSshServer::port() const noexcept { return state_->port; }

const std::string& ScriptedSshServer::host_key_fingerprint() const noexcept { return state_->fingerprint; }

const std::string& ScriptedSshServer::host_public_key() const noexcept { return state_->public_key; }

std::size_t ScriptedSshServer::connection_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->accepted;
}

std::size_t ScriptedSshServer::finished_connection_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->finished;
}

std::vector<std::string> ScriptedSshServer::exec_commands() const {
    std::lock_guard lock(state_->mutex);
    return state_->commands;
}

std::vector<std::string> ScriptedSshServer::users_seen() const {
    std::lock_guard lock(state_->mutex);
    return state_->users;
}

std::vector<std::uint32_t> ScriptedSshServer::disconnect_reasons() const {
    std::lock_guard lock(state_->mutex);
    return state_->disconnects;
}

bool ScriptedSshServer::wait_for_finished_connections(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    // True once at least count connections have finished, false on timeout; a count of 0 returns
    // true at once.
    return state_->changed.wait_for(lock, timeout, [&] { return state_->finished >= count; });
}

}  // namespace velquist::testing
