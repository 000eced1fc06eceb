#pragma once
// Small tools shared by the fixtures' own tests.

#include "velquist/unique_fd.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velquist::testing {

// True for "SHA256:" followed by 43 characters of the Base64 alphabet.
bool looks_like_sha256_fingerprint(std::string_view text);

// The second field of `ssh-keygen -lf -` for the given public key line(s).
std::string ssh_keygen_fingerprint(const std::string& public_key_lines);

// A blocking TCP client socket to 127.0.0.1:port, closed on destruction.
class LoopbackClient {
public:
    explicit LoopbackClient(std::uint16_t port);

    bool connected() const { return static_cast<bool>(fd_); }
    bool send(std::string_view bytes);
    // Reads until `timeout` passes or the peer closes. `closed` tells which.
    struct Received {
        std::string bytes;
        bool closed = false;
    };
    Received receive_for(std::chrono::milliseconds timeout);

private:
    UniqueFd fd_;
};

}  // namespace velquist::testing
