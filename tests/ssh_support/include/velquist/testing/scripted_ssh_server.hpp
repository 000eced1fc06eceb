#pragma once
// An in-process SSH server (libssh's server API) that plays a fixed script on
// the session channel of every connection, for testing an SSH client against
// exactly the traffic a test wants, failures included.
//
//   using velquist::testing::ScriptAction;
//   velquist::testing::ScriptedSshServerOptions options;
//   options.user = "ana";
//   options.password = "secret";
//   options.script = {ScriptAction::out("a\r\nb"), ScriptAction::err("oops\n"),
//                     ScriptAction::exit_status(0)};
//   auto server = velquist::testing::ScriptedSshServer::start(options);
//   ASSERT_TRUE(server) << server.error();
//   connect to 127.0.0.1:(*server)->port() ...
//   EXPECT_EQ((*server)->exec_commands().size(), 1u);
//
// Every connection gets its own thread and the same script. The script starts
// once the client's exec request has been accepted; each out/err action is
// sent as one channel data message (split into several only where it exceeds
// the client's maximum packet or what is left of its window), so a test can
// split a line or a UTF-8 character between messages on purpose. While the
// script pauses or waits for the window, the server keeps answering the
// client (keepalives included). After the last action the server
// sends EOF and closes the channel unless the script closed it already, then
// waits for the client to disconnect. The host key is a fresh ed25519 key per
// server. Destroying the server stops everything: the listening socket, every
// connection (a silent or blocked one too) and every thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velquist/expected.hpp"

namespace velquist::testing {

// One step of a server-side script. Build them with the static functions.
struct ScriptAction {
    enum class Kind { standard_output, standard_error, lines, exit_status, exit_signal, eof, close, pause };
    enum class Stream { standard_output, standard_error };

    Kind kind = Kind::standard_output;
    std::string bytes;           // standard_output, standard_error: the bytes; exit_signal: the signal name ("KILL")
    std::uint32_t status = 0;    // exit_status
    std::size_t line_count = 0;  // Lines
    std::size_t line_bytes = 0;  // Lines: bytes per line, the closing LF included
    Stream stream = Stream::standard_output;
    std::chrono::milliseconds pause{0};

    // Bytes as ordinary channel data (standard output).
    static ScriptAction out(std::string bytes);
    // Bytes as extended data of type 1 (standard error).
    static ScriptAction err(std::string bytes);
    // `count` generated lines of `bytes_per_line` bytes each, LF included,
    // streamed in large messages without building them all in memory. Line i
    // (from 1) is `generated_line(i, bytes_per_line)` followed by LF.
    static ScriptAction lines(std::size_t count, std::size_t bytes_per_line, Stream stream = Stream::standard_output);
    // An "exit-status" request; a script may send several.
    static ScriptAction exit_status(std::uint32_t status);
    // An "exit-signal" request (signal name without "SIG", e.g. "KILL"), no status.
    static ScriptAction exit_signal(std::string signal_name);
    static ScriptAction eof();
    static ScriptAction close();
    // Waits while still answering the client (keepalives, window adjusts).
    static ScriptAction pause_for(std::chrono::milliseconds duration);

    // The content of generated line `index` (from 1) without its LF:
    // the decimal index, a blank, then 'x' up to `bytes_per_line - 1` bytes
    // (cut to that length when the index is longer).
    static std::string generated_line(std::size_t index, std::size_t bytes_per_line);
};

// How the server misbehaves, instead of or around the script.
enum class ServerFailure {
    none,
    // Answer the session channel-open with a failure, reason code 1
    // (administratively prohibited), the only one libssh's server side can
    // send. ChannelRefusingSshServer sends the codes 2 to 4.
    refuse_channel,
    // Answer the exec request with a failure and close the channel.
    refuse_exec,
    // Never answer the password request: keep reading and discarding until
    // the client goes away or the server is destroyed.
    ignore_auth,
    // Close the TCP connection when the password request arrives, unanswered.
    close_before_auth,
    // Accept the password, then close the TCP connection when the session
    // channel-open request arrives, unanswered.
    close_before_channel,
    // After accepting the exec request, stop reading and sending anything
    // (keepalives included) while holding the TCP connection open until the
    // server is destroyed.
    silent_after_exec,
    // Play the script, then stop reading and sending anything as above,
    // without ending the channel.
    silent_after_script,
};

struct ScriptedSshServerOptions {
    std::string user = "velquist";
    std::string password = "secret";
    std::vector<ScriptAction> script;
    ServerFailure failure = ServerFailure::none;
    // Held before answering each password request (a slow authenticator).
    std::chrono::milliseconds auth_delay{0};
};

class ScriptedSshServer {
public:
    // Generates the host key, listens on 127.0.0.1 with a port chosen by the
    // system and starts accepting.
    static Expected<std::unique_ptr<ScriptedSshServer>, std::string> start(ScriptedSshServerOptions options);

    ~ScriptedSshServer();
    ScriptedSshServer(const ScriptedSshServer&) = delete;
    ScriptedSshServer& operator=(const ScriptedSshServer&) = delete;

    std::uint16_t port() const noexcept;
    // "SHA256:" and 43 Base64 characters, as `ssh-keygen -lf` prints it.
    const std::string& host_key_fingerprint() const noexcept;
    // The host's public key in OpenSSH's one-line form ("ssh-ed25519 AAAA..."),
    // e.g. for a known_hosts line.
    const std::string& host_public_key() const noexcept;

    // Everything below is safe to call while connections are running.
    // TCP connections accepted so far.
    std::size_t connection_count() const;
    // Connections whose thread has finished.
    std::size_t finished_connection_count() const;
    // The command of each exec request, in arrival order.
    std::vector<std::string> exec_commands() const;
    // The user name of each password request, in arrival order.
    std::vector<std::string> users_seen() const;
    // The reason code of each SSH_MSG_DISCONNECT received, in arrival order.
    // Only what reached the server counts: libssh 0.10's ssh_disconnect can
    // close the socket with its disconnect message still unsent (when no
    // poll has seen the socket writable since the client's last write).
    std::vector<std::uint32_t> disconnect_reasons() const;

    // Waits until `count` connections have finished (client gone and
    // connection closed). False on timeout.
    bool wait_for_finished_connections(std::size_t count, std::chrono::milliseconds timeout) const;

    class State;

private:
    explicit ScriptedSshServer(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace velquist::testing
