#pragma once
// The install flow: one SSH connection to the user's host, password login,
// one remote command, its output streamed line by line, and the exit code,
// pairing link and host-key fingerprint at the end.

#ifndef ASIO_STANDALONE
#define ASIO_STANDALONE
#endif
#include <asio/awaitable.hpp>

#include "velquist/expected.hpp"
#include "velquist/ssh_install/install_command.hpp"
#include "velquist/ssh_install/output_lines.hpp"
#include "velquist/ssh_install/secret_string.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace velquist::ssh_install {

inline constexpr std::uint16_t DEFAULT_SSH_PORT = 22;

// Name resolution, TCP, version exchange and the first key exchange together.
inline constexpr std::chrono::seconds CONNECT_TIMEOUT{20};
// A server silent for KEEPALIVE_INTERVAL is asked for a sign of life; after
// KEEPALIVE_MAX unanswered intervals in a row it is given up.
inline constexpr std::chrono::seconds KEEPALIVE_INTERVAL{15};
inline constexpr unsigned KEEPALIVE_MAX = 3;
// A connection on which nothing arrives for this long is given up.
inline constexpr std::chrono::seconds INACTIVITY_TIMEOUT{600};

inline constexpr std::string_view TIMEOUT_TEXT = "timeout";
inline constexpr std::string_view UNFINISHED_TEXT = "connection closed before the installer finished";

struct InstallOptions {
    std::string host;  // a name, or an IPv4 or IPv6 literal without brackets
    std::string user;
    SecretString password;
    std::uint16_t port = DEFAULT_SSH_PORT;
};

struct InstallOutcome {
    std::uint32_t exit_status = 0;
    std::optional<std::string> pair_link;
    std::string host_key;  // "SHA256:" and 43 Base64 characters
};

struct InstallError {
    enum class Kind { Connect, Auth, Session };
    Kind kind;
    std::string text;  // empty for Auth

    static InstallError connect(std::string text) { return {Kind::Connect, std::move(text)}; }
    static InstallError auth() { return {Kind::Auth, {}}; }
    static InstallError session(std::string text) { return {Kind::Session, std::move(text)}; }
};

using InstallResult = Expected<InstallOutcome, InstallError>;

// Where host keys are remembered, and the flow's time limits. The limits are
// settings so that tests can shrink them; zero turns a limit off.
struct InstallSettings {
    // The known-hosts file (OpenSSH's format). Required.
    std::filesystem::path known_hosts_file;
    std::chrono::milliseconds connect_timeout = CONNECT_TIMEOUT;
    std::chrono::milliseconds keepalive_interval = KEEPALIVE_INTERVAL;
    unsigned keepalive_max = KEEPALIVE_MAX;
    std::chrono::milliseconds inactivity_timeout = INACTIVITY_TIMEOUT;
};

// Runs the whole install on the caller's executor and answers once. Never
// throws. `options` must stay alive until it returns. The sink is called on
// the flow's own task, once per line, and is released before it returns.
// A host whose key differs from the one recorded in the known-hosts file is
// refused before the password is sent.
asio::awaitable<InstallResult> run_install(const InstallOptions& options, std::string script_url,
                                           EnvironmentEntries environment, LineSink sink, InstallSettings settings);

}  // namespace velquist::ssh_install
