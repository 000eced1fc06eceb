#pragma once
// libssh as the installer uses it: a non-blocking client session on a socket
// we connected ourselves, with the installer's algorithm offer and limits,
// and the installer's wording for libssh's failures.

#include "posix_io.hpp"
#include "velquist/expected.hpp"
#include "velquist/ssh_install/host_key.hpp"

#include <libssh/libssh.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velquist::ssh_install {

// Algorithm offers, most preferred first. libssh leaves out what it does not
// implement (see README.md) and adds the ext-info-c and strict key exchange
// markers itself.
inline constexpr const char* KEY_EXCHANGE_ALGORITHMS =
    "mlkem768x25519-sha256,curve25519-sha256,curve25519-sha256@libssh.org,"
    "diffie-hellman-group-exchange-sha256,diffie-hellman-group18-sha512,diffie-hellman-group17-sha512,"
    "diffie-hellman-group16-sha512,diffie-hellman-group15-sha512,diffie-hellman-group14-sha256";
inline constexpr const char* HOST_KEY_ALGORITHMS =
    "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-sha2-256,ssh-rsa";
inline constexpr const char* CIPHERS =
    "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr";
inline constexpr const char* MACS =
    "hmac-sha2-512-etm@openssh.com,hmac-sha2-256-etm@openssh.com,hmac-sha2-512,hmac-sha2-256";
inline constexpr std::uint64_t REKEY_DATA_LIMIT = 1ULL << 30;  // bytes, each direction
inline constexpr std::uint32_t REKEY_TIME_LIMIT = 3600;        // seconds

// One libssh client session speaking over a duplicate of a connected socket.
// libssh closes that descriptor on some paths (a failed write, freeing a
// session that still uses it) and leaves it open on others (a disconnect, a
// session that never got going), so once the session is freed, whatever
// descriptor is still that socket is closed here.
class ClientSession {
public:
    static Expected<ClientSession, std::string> create(int socket_fd);

    ClientSession(ClientSession&& other) noexcept;
    ClientSession& operator=(ClientSession&&) = delete;
    ClientSession(const ClientSession&) = delete;
    ClientSession& operator=(const ClientSession&) = delete;
    ~ClientSession();

    ssh_session get() const noexcept { return session_; }

private:
    ClientSession(ssh_session session, int descriptor, posix_io::FileIdentity socket) noexcept
        : session_(session), descriptor_(descriptor), socket_(socket) {}

    ssh_session session_ = nullptr;
    int descriptor_ = -1;
    posix_io::FileIdentity socket_;
};

struct EventFree {
    void operator()(ssh_event event) const noexcept { ssh_event_free(event); }
};
using EventHandle = std::unique_ptr<ssh_event_struct, EventFree>;

// The server's host key after the key exchange.
Expected<HostKey, std::string> server_host_key(ssh_session session);

// libssh's text for the session's last failure, in the installer's words
// where it has its own.
std::string failure_text(ssh_session session);
std::string translate_failure_text(std::string_view libssh_text);

// "Failed to open channel (<reason>)" with the RFC 4254 name of the reason
// code, when libssh's text says the server refused the channel.
std::optional<std::string> channel_refusal_text(std::string_view libssh_text);

}  // namespace velquist::ssh_install
