#pragma once
// An SSH server that accepts one user's password and then refuses every
// channel-open with a chosen RFC 4254 reason code: 1 administratively
// prohibited, 2 connect failed, 3 unknown channel type, 4 resource shortage.
//
//   if (auto reason = velquist::testing::ChannelRefusingSshServer::unavailable_reason()) GTEST_SKIP() << *reason;
//   auto server = velquist::testing::ChannelRefusingSshServer::start({"ana", "pw", 4});
//   ASSERT_TRUE(server) << server.error();
//   connect to 127.0.0.1:(*server)->port(); opening a session channel fails with code 4.
//
// libssh's server side can only refuse a channel with code 1, so this one is
// a small Paramiko server (Debian package python3-paramiko) run as a child
// process on 127.0.0.1 with a port of its own choosing and stopped by its pid
// when the object goes. Its ed25519 host key is made with ssh-keygen.
// ScriptedSshServer with ServerFailure::refuse_channel covers code 1 in-process.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "velquist/expected.hpp"
#include "velquist/testing/process.hpp"
#include "velquist/testing/scratch_dir.hpp"

namespace velquist::testing {

struct ChannelRefusingSshServerOptions {
    std::string user = "velquist";
    std::string password = "secret";
    std::uint32_t reason = 2;  // 1 to 4
};

class ChannelRefusingSshServer {
public:
    // Why it cannot run here (no /usr/bin/python3 with paramiko, no ssh-keygen), or nothing.
    static std::optional<std::string> unavailable_reason();

    static Expected<std::unique_ptr<ChannelRefusingSshServer>, std::string> start(
        ChannelRefusingSshServerOptions options);

    ~ChannelRefusingSshServer() = default;
    ChannelRefusingSshServer(const ChannelRefusingSshServer&) = delete;
    ChannelRefusingSshServer& operator=(const ChannelRefusingSshServer&) = delete;

    std::uint16_t port() const noexcept { return port_; }
    // "SHA256:" and 43 Base64 characters, as `ssh-keygen -lf` prints it.
    const std::string& host_key_fingerprint() const noexcept { return fingerprint_; }

private:
    explicit ChannelRefusingSshServer(ScratchDir scratch) : scratch_(std::move(scratch)) {}

    ScratchDir scratch_;
    std::uint16_t port_ = 0;
    std::string fingerprint_;
    ChildProcess server_;  // declared last: stopped before the scratch folder goes
};

}  // namespace velquist::testing
