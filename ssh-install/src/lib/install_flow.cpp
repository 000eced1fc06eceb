#include "velquist/ssh_install/install_flow.hpp"

#include "ssh_client.hpp"
#include "tcp_connect.hpp"
#include "velquist/ssh_install/known_hosts.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <libssh/callbacks.h>
#include <libssh/server.h>  // ssh_send_keepalive

#include <exception>
#include <optional>
#include <stdexcept>

namespace velquist::ssh_install {

namespace {

using namespace asio::experimental::awaitable_operators;
using asio::ip::tcp;
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

// How long the flow waits for the socket to take what libssh still has
// queued before the disconnect message; the message is dropped after that.
constexpr std::chrono::seconds DISCONNECT_DRAIN_LIMIT{2};
// Rounds of packet processing before the flow lets other tasks run.
constexpr int PUMP_ROUNDS = 64;

Clock::time_point after(Clock::time_point start, std::chrono::milliseconds limit) {
    return limit.count() > 0 ? start + limit : Clock::time_point::max();
}

bool contains_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Keeps an eye on the server the way OpenSSH's ServerAliveInterval does:
// each interval without a packet from the server counts as missed and is
// answered with a keepalive request; more than `keepalive_max` missed in a
// row, or no packet at all for the inactivity limit, gives the server up.
class Liveness {
public:
    explicit Liveness(const InstallSettings& settings) : settings_(settings) {}

    void start(ssh_session session, Clock::time_point now) {
        ssh_set_counters(session, nullptr, &counter_);
        last_packet_ = now;
        next_keepalive_ = after(now, settings_.keepalive_interval);
    }

    // Notes whether packets came in since the last look. A packet clears
    // the missed intervals, and the next one counts from it.
    void observe(Clock::time_point now) {
        if (counter_.in_packets != packets_seen_) {
            packets_seen_ = counter_.in_packets;
            last_packet_ = now;
            missed_ = 0;
            next_keepalive_ = after(now, settings_.keepalive_interval);
        }
    }

    Clock::time_point next_check() const {
        return std::min(next_keepalive_, after(last_packet_, settings_.inactivity_timeout));
    }

    // Runs the check due at next_check(); false when the server is given up.
    bool check(ssh_session session, Clock::time_point now) {
        observe(now);
        if (now >= after(last_packet_, settings_.inactivity_timeout)) return false;
        if (now < next_keepalive_) return true;
        // A whole interval has passed without a packet.
        ++missed_;
        next_keepalive_ = after(now, settings_.keepalive_interval);
        if (missed_ > settings_.keepalive_max) return false;
        send_keepalive(session);
        return true;
    }

private:
    // libssh sends a keepalive only when no earlier one awaits its answer; a
    // call that finds the earlier one answered just clears it. Two calls in a
    // row therefore send exactly one request unless one is still unanswered.
    static void send_keepalive(ssh_session session) {
        ssh_send_keepalive(session);
        ssh_send_keepalive(session);
    }

    const InstallSettings& settings_;
    ssh_counter_struct counter_{};
    std::uint64_t packets_seen_ = 0;
    unsigned missed_ = 0;
    Clock::time_point last_packet_{};
    Clock::time_point next_keepalive_ = Clock::time_point::max();
};

// One run of the flow. Lives on a strand, so everything in it, libssh's
// callbacks included, runs one thing at a time.
class InstallRun {
public:
    InstallRun(const InstallOptions& options, std::string script_url, EnvironmentEntries environment, LineSink sink,
               InstallSettings settings, Clock::time_point started)
        : options_(options),
          script_url_(std::move(script_url)),
          environment_(std::move(environment)),
          settings_(std::move(settings)),
          deadline_(after(started, settings_.connect_timeout)),
          liveness_(settings_),
          output_(std::move(sink)) {
        ssh_callbacks_init(&callbacks_);
        callbacks_.userdata = this;
        callbacks_.channel_data_function = &InstallRun::on_data;
        callbacks_.channel_exit_status_function = &InstallRun::on_exit_status;
        callbacks_.channel_close_function = &InstallRun::on_close;
    }

    InstallRun(const InstallRun&) = delete;
    InstallRun& operator=(const InstallRun&) = delete;

    asio::awaitable<InstallResult> run() {
        InstallResult result = co_await install();
        // Whatever the outcome, the sink (and what it holds) goes before the caller hears of it.
        output_.release_sink();
        co_return result;
    }

private:
    asio::awaitable<InstallResult> install() {
        // libssh takes the user name and password as C strings: a NUL would
        // cut them short, and a wrong password whose beginning is right would
        // log in. No server can accept such a login, so it is refused as one,
        // before anything goes out.
        if (contains_nul(options_.user) || contains_nul(options_.password.view())) {
            co_return Unexpected{InstallError::auth()};
        }
        VELQUIST_CO_TRY_VOID(co_await connect());
        VELQUIST_CO_TRY_VOID(accept_host_key());
        const bool authenticated = co_await authenticate();
        if (!authenticated) co_return Unexpected{InstallError::auth()};
        VELQUIST_CO_TRY(const ssh_channel channel, co_await open_channel());
        VELQUIST_CO_TRY_VOID(start_command(channel));

        co_await stream_output();
        rethrow_callback_failure();
        output_.flush();
        co_await disconnect();
        if (!exit_status_) co_return Unexpected{InstallError::session(std::string(UNFINISHED_TEXT))};
        co_return InstallOutcome{*exit_status_, output_.pair_link(), host_key_};
    }

    ssh_session session() const { return session_->get(); }

    // Resolution, TCP, the version exchange and the first key exchange, all
    // before the deadline taken when the run started.
    asio::awaitable<Expected<Ok, InstallError>> connect() {
        if (settings_.known_hosts_file.empty()) {
            co_return Unexpected{InstallError::connect("no known-hosts file was given")};
        }
        VELQUIST_CO_TRY(
            auto socket,
            (co_await connect_tcp(options_.host, options_.port, deadline_)).transform_error(InstallError::connect));
        socket_.emplace(std::move(socket));
        VELQUIST_CO_TRY(auto created,
                        ClientSession::create(socket_->native_handle()).transform_error(InstallError::connect));
        session_.emplace(std::move(created));

        // The first call only sends our identification line; nothing is read
        // until the server's first line has been looked at.
        int rc = ssh_connect(session());
        if (rc == SSH_ERROR) co_return Unexpected{InstallError::connect(failure_text(session()))};
        VELQUIST_CO_TRY_VOID(
            (co_await check_server_identification(*socket_, deadline_)).transform_error(InstallError::connect));
        while ((rc = ssh_connect(session())) == SSH_AGAIN) {
            const bool ready = co_await wait_for_socket();
            if (!ready) co_return Unexpected{InstallError::connect(std::string(TIMEOUT_TEXT))};
        }
        if (rc != SSH_OK) co_return Unexpected{InstallError::connect(failure_text(session()))};

        connected_ = true;
        liveness_.start(session(), Clock::now());
        co_return Ok{};
    }

    // Records the key's fingerprint, and refuses a host whose key differs
    // from the one recorded for it, before any password is sent.
    Expected<Ok, InstallError> accept_host_key() {
        VELQUIST_TRY(const HostKey key, server_host_key(session()).transform_error(InstallError::connect));
        host_key_ = fingerprint(key);
        auto checked = check_and_record_host_key(settings_.known_hosts_file, options_.host, options_.port, key);
        if (!checked) return Unexpected{InstallError::connect(std::move(checked).error().message)};
        return Ok{};
    }

    // A refusal and a connection that ends before the answer are alike: false.
    asio::awaitable<bool> authenticate() {
        const SecretString password = options_.password.copy();
        for (;;) {
            const int rc = ssh_userauth_password(session(), options_.user.c_str(), password.c_str());
            if (rc == SSH_AUTH_SUCCESS) co_return true;
            if (rc != SSH_AUTH_AGAIN) co_return false;
            const bool ready = co_await wait_for_socket();
            if (!ready) co_return false;
        }
    }

    asio::awaitable<Expected<ssh_channel, InstallError>> open_channel() {
        // The session owns the channel and frees it with itself.
        ssh_channel channel = ssh_channel_new(session());
        if (channel == nullptr) co_return Unexpected{InstallError::session(failure_text(session()))};
        for (;;) {
            const int rc = ssh_channel_open_session(channel);
            if (rc == SSH_OK) co_return channel;
            if (rc == SSH_ERROR) {
                if (auto refused = channel_refusal_text(ssh_get_error(session()))) {
                    co_return Unexpected{InstallError::session(std::move(*refused))};
                }
                if (!ssh_is_connected(session())) co_return Unexpected{InstallError::session("Disconnected")};
                co_return Unexpected{InstallError::session(failure_text(session()))};
            }
            const bool ready = co_await wait_for_socket();
            if (!ready) co_return Unexpected{InstallError::session("Disconnected")};
        }
    }

    // Sends the exec request and does not wait for its answer: a refusal
    // shows as a channel that closes without an exit status.
    Expected<Ok, InstallError> start_command(ssh_channel channel) {
        ssh_set_channel_callbacks(channel, &callbacks_);
        const std::string command = build_install_command(options_.user, script_url_, environment_);
        if (ssh_channel_request_exec(channel, command.c_str()) != SSH_ERROR) return Ok{};
        // On a fast link the answer can come back within this very call; a
        // refusal is then reported here, but it is the server's answer all
        // the same, not a request that failed to go out.
        if (ssh_is_connected(session()) && ssh_get_error_code(session()) == SSH_REQUEST_DENIED) return Ok{};
        return Unexpected{InstallError::session("Channel send error")};
    }

    // Hands every channel message to the callbacks, in arrival order, until
    // the channel closes or the connection ends.
    asio::awaitable<void> stream_output() {
        event_.reset(ssh_event_new());
        if (!event_ || ssh_event_add_session(event_.get(), session()) != SSH_OK) {
            throw std::runtime_error("cannot watch the SSH session");
        }
        while (!channel_closed_ && ssh_is_connected(session())) {
            pump();
            if (channel_closed_ || !ssh_is_connected(session()) || callback_failure_) break;
            // A server given up counts as a connection that ended.
            const bool ready = co_await wait_for_socket();
            if (!ready) break;
        }
    }

    // Processes what the socket has, without waiting.
    void pump() {
        for (int round = 0; round < PUMP_ROUNDS; ++round) {
            const int rc = ssh_event_dopoll(event_.get(), 0);
            liveness_.observe(Clock::now());
            if (rc != SSH_OK || channel_closed_ || callback_failure_) break;
        }
    }

    // Sends the disconnect message. libssh writes it only if the socket can
    // take it at once, so first let the socket take whatever is queued.
    asio::awaitable<void> disconnect() {
        if (!ssh_is_connected(session())) co_return;
        const Clock::time_point give_up = Clock::now() + DISCONNECT_DRAIN_LIMIT;
        while (ssh_is_connected(session()) && (ssh_get_poll_flags(session()) & SSH_WRITE_PENDING) != 0) {
            timer().expires_at(give_up);
            const auto first =
                co_await (socket_->async_wait(tcp::socket::wait_write, use_tuple) || timer().async_wait(use_tuple));
            if (first.index() == 1) break;
            ssh_event_dopoll(event_.get(), 0);
        }
        if (ssh_is_connected(session())) ssh_disconnect(session());
    }

    // Waits until the socket is readable (or writable, while libssh has
    // something to send), or until the server is due a liveness check. True
    // when the caller should let libssh look again; false when the
    // connection is to be given up: the connect deadline passed, or the
    // server stopped answering.
    asio::awaitable<bool> wait_for_socket() {
        // The libssh call before this one may have taken packets in.
        if (connected_) liveness_.observe(Clock::now());
        const bool wants_write = (ssh_get_poll_flags(session()) & SSH_WRITE_PENDING) != 0;
        timer().expires_at(connected_ ? liveness_.next_check() : deadline_);
        bool timed_out = false;
        if (wants_write) {
            const auto first =
                co_await (socket_->async_wait(tcp::socket::wait_read, use_tuple) ||
                          socket_->async_wait(tcp::socket::wait_write, use_tuple) || timer().async_wait(use_tuple));
            timed_out = first.index() == 2;
        } else {
            const auto first =
                co_await (socket_->async_wait(tcp::socket::wait_read, use_tuple) || timer().async_wait(use_tuple));
            timed_out = first.index() == 1;
        }
        if (!timed_out) co_return true;
        if (!connected_) co_return false;
        // Sending a keepalive lets libssh read the socket, so packets may be
        // taken in during the check that the socket will not signal again
        // (the answer to the password, the channel's last output and close):
        // the caller looks at libssh's state before it waits once more.
        co_return liveness_.check(session(), Clock::now());
    }

    asio::steady_timer& timer() {
        if (!timer_) timer_.emplace(socket_->get_executor());
        return *timer_;
    }

    // libssh calls these from inside ssh_event_dopoll. Nothing may unwind
    // through libssh, so a failure is kept and rethrown once it has returned.
    static int on_data(ssh_session, ssh_channel, void* data, std::uint32_t length, int is_stderr, void* user) {
        auto* run = static_cast<InstallRun*>(user);
        try {
            const std::string_view bytes(static_cast<const char*>(data), length);
            if (is_stderr != 0) {
                run->output_.feed_stderr(bytes);
            } else {
                run->output_.feed_stdout(bytes);
            }
        } catch (...) {
            run->callback_failure_ = std::current_exception();
        }
        return static_cast<int>(length);
    }

    static void on_exit_status(ssh_session, ssh_channel, int status, void* user) {
        // The wire carries an unsigned 32-bit value; libssh hands it over as int.
        static_cast<InstallRun*>(user)->exit_status_ = static_cast<std::uint32_t>(status);
    }

    static void on_close(ssh_session, ssh_channel, void* user) {
        static_cast<InstallRun*>(user)->channel_closed_ = true;
    }

    void rethrow_callback_failure() {
        if (callback_failure_) std::rethrow_exception(std::exchange(callback_failure_, nullptr));
    }

    const InstallOptions& options_;
    const std::string script_url_;
    const EnvironmentEntries environment_;
    const InstallSettings settings_;
    const Clock::time_point deadline_;
    bool connected_ = false;

    // Declared in the order they must outlive each other: libssh counts into
    // the liveness counter, writes through the socket, and the event refers
    // to the session.
    Liveness liveness_;
    ssh_channel_callbacks_struct callbacks_{};
    std::optional<tcp::socket> socket_;
    std::optional<asio::steady_timer> timer_;
    std::optional<ClientSession> session_;
    EventHandle event_;

    OutputLines output_;
    std::string host_key_;
    std::optional<std::uint32_t> exit_status_;
    bool channel_closed_ = false;
    std::exception_ptr callback_failure_;
};

asio::awaitable<std::optional<InstallResult>> run_on_strand(const InstallOptions& options, std::string script_url,
                                                            EnvironmentEntries environment, LineSink sink,
                                                            InstallSettings settings, Clock::time_point started) {
    InstallRun run(options, std::move(script_url), std::move(environment), std::move(sink), std::move(settings),
                   started);
    InstallResult result = co_await run.run();
    co_return result;
}

}  // namespace

asio::awaitable<InstallResult> run_install(const InstallOptions& options, std::string script_url,
                                           EnvironmentEntries environment, LineSink sink, InstallSettings settings) {
    // The connect time limit counts from here, before anything touches the network.
    const Clock::time_point started = Clock::now();
    try {
        auto strand = asio::make_strand(co_await asio::this_coro::executor);
        std::optional<InstallResult> result =
            co_await asio::co_spawn(strand,
                                    run_on_strand(options, std::move(script_url), std::move(environment),
                                                  std::move(sink), std::move(settings), started),
                                    asio::use_awaitable);
        if (result) co_return std::move(*result);
        co_return Unexpected{InstallError::session("the install ended without a result")};
    } catch (const std::exception& failure) {
        co_return Unexpected{InstallError::session(failure.what())};
    }
}

}  // namespace velquist::ssh_install
