#include "support_test_helpers.hpp"

#include <cctype>
#include <sstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "velquist/testing/process.hpp"

namespace velquist::testing {

bool looks_like_sha256_fingerprint(std::string_view text) {
    constexpr std::string_view prefix = "SHA256:";
    if (text.size() != prefix.size() + 43 || text.substr(0, prefix.size()) != prefix) return false;
    for (unsigned char c : text.substr(prefix.size())) {
        if (!(std::isalnum(c) || c == '+' || c == '/')) return false;
    }
    return true;
}

std::string ssh_keygen_fingerprint(const std::string& public_key_lines) {
    auto result = run_command({"ssh-keygen", "-lf", "-"}, public_key_lines);
    if (!result || !result->succeeded()) return {};
    std::istringstream fields(result->out);
    std::string bits, fingerprint;
    fields >> bits >> fingerprint;
    return fingerprint;
}

LoopbackClient::LoopbackClient(std::uint16_t port) {
    fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd_) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fd_.reset();
}

bool LoopbackClient::send(std::string_view bytes) {
    return ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

LoopbackClient::Received LoopbackClient::receive_for(std::chrono::milliseconds timeout) {
    Received received;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return received;
        pollfd watched{fd_.get(), POLLIN, 0};
        if (::poll(&watched, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
        if (n <= 0) {
            received.closed = true;
            return received;
        }
        received.bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace velquist::testing
