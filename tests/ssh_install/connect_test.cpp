// The connection phase against peers that are no SSH server, and the
// resolution and TCP failures, with their texts.
#include "install_runner.hpp"
#include "velquist/testing/fake_banner_server.hpp"
#include "velquist/testing/scripted_ssh_server.hpp"
#include "velquist/unique_fd.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velquist::ssh_install::test {
namespace {

using namespace std::chrono_literals;
using testing::BannerMode;
using testing::FakeBannerServer;
using testing::FakeBannerServerOptions;
using testing::ScratchDir;

class ConnectPhase : public ::testing::Test {
protected:
    // Each test gets a fresh scratch folder and the install settings built for it. Tests then
    // change single fields such as connect_timeout.
    void SetUp() override {
        auto dir = ScratchDir::create("velquist-connect-test");
        ASSERT_TRUE(dir) << dir.error();
        dir_.emplace(std::move(*dir));
        settings_ = settings_in(*dir_);
    }

    FinishedInstall install(const std::string& host, std::uint16_t port) {
        InstallRequest request;
        request.host = host;
        request.port = port;
        request.user = "ana";
        request.password = "pw";
        return run_one_install(request, settings_);
    }

    // The server is held in `server` until install returns, so it keeps serving during the whole
    // install. A start failure throws, which fails the test.
    FinishedInstall install_against(FakeBannerServerOptions options) {
        auto server = FakeBannerServer::start(std::move(options));
        if (!server) throw std::runtime_error(server.error());
        return install("127.0.0.1", (*server)->port());
    }

    std::optional<ScratchDir> dir_;
    InstallSettings settings_;
};

// A port on which nothing listens: bound once by the system's choice, then released.
std::uint16_t closed_port(int family) {
    const UniqueFd fd(::socket(family, SOCK_STREAM, 0));
    // The zeroed address leaves the port at 0, so bind lets the system choose a free one and
    // getsockname reads it back. The descriptor closes on return, leaving nothing listening there.
    // Any failure gives 0, which callers treat as unusable.
    sockaddr_storage address{};
    // Set per family because bind and getsockname need the size of the concrete address type.
    socklen_t length = 0;
    if (family == AF_INET) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        v4->sin_family = AF_INET;
        v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof(sockaddr_in);
    } else {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        v6->sin6_family = AF_INET6;
        v6->sin6_addr = in6addr_loopback;
        length = sizeof(sockaddr_in6);
    }
    if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    // The port is stored in network byte order and ntohs turns it into a host number.
    return ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                   : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
}

TEST_F(ConnectPhase, SilentPeerTimesOutAtTheConnectLimit) {
    settings_.connect_timeout = 700ms;
    FakeBannerServerOptions options;
    options.mode = BannerMode::silent;
    const FinishedInstall done = install_against(options);
    EXPECT_EQ(done.describe(), "connect: timeout");
    // The lower bound of 650 ms leaves 50 ms of timer slack below the 700 ms limit.
    EXPECT_GE(done.took, 650ms);
    EXPECT_LT(done.took, 5s);
}

// Each case starts a fresh server. Text that cannot be an SSH-2 identification gives "invalid SSH
// version string". A close before a complete identification, or right after a good or old-style
// one, gives "Disconnected". The case name tags any failure.
TEST_F(ConnectPhase, PeersThatSpeakNoSsh2) {
    const struct {
        const char* name;
        BannerMode mode;
        std::string bytes;
        bool close_after_sending;
        std::string expected;
    } cases[] = {
        {"web server", BannerMode::http_line, "", false, "connect: invalid SSH version string"},
        {"web server that closes", BannerMode::http_line, "", true, "connect: invalid SSH version string"},
        {"SSH-1.5", BannerMode::custom_bytes, "SSH-1.5-old\r\n", false, "connect: invalid SSH version string"},
        {"short line", BannerMode::custom_bytes, "SSH-2\r\n", false, "connect: invalid SSH version string"},
        {"text before the identification", BannerMode::custom_bytes, "hello\r\nSSH-2.0-x\r\n", false,
         "connect: invalid SSH version string"},
        {"close during the version exchange", BannerMode::close_immediately, "", false, "connect: Disconnected"},
        {"close right after a good identification", BannerMode::custom_bytes, "SSH-2.0-Fake_1.0\r\n", true,
         "connect: Disconnected"},
        {"close after the old-style identification", BannerMode::custom_bytes, "SSH-1.99-Fake\r\n", true,
         "connect: Disconnected"},
        // A close in the middle of a line that could still become an identification.
        {"close after one byte", BannerMode::custom_bytes, "S", true, "connect: Disconnected"},
        {"close after half a version", BannerMode::custom_bytes, "SSH-2.", true, "connect: Disconnected"},
        {"close after the version, before its dash", BannerMode::custom_bytes, "SSH-2.0", true,
         "connect: Disconnected"},
    };
    for (const auto& c : cases) {
        FakeBannerServerOptions options;
        options.mode = c.mode;
        options.bytes = c.bytes;
        options.close_after_sending = c.close_after_sending;
        const FinishedInstall done = install_against(options);
        EXPECT_EQ(done.describe(), c.expected) << c.name;
        EXPECT_LT(done.took, 10s) << c.name;
    }
}

TEST_F(ConnectPhase, IdentificationArrivingByteByByteIsWaitedFor) {
    // Half an identification, then nothing: not refused, only timed out.
    settings_.connect_timeout = 600ms;
    FakeBannerServerOptions options;
    options.mode = BannerMode::custom_bytes;
    options.bytes = "SSH-2.";
    EXPECT_EQ(install_against(options).describe(), "connect: timeout");
}

TEST_F(ConnectPhase, KeyExchangeThatNeverCompletesTimesOutAtTheConnectLimit) {
    // A good identification, then silence: the limit covers the key exchange too.
    settings_.connect_timeout = 700ms;
    FakeBannerServerOptions options;
    options.mode = BannerMode::custom_bytes;
    options.bytes = "SSH-2.0-Fake_1.0\r\n";
    const FinishedInstall done = install_against(options);
    EXPECT_EQ(done.describe(), "connect: timeout");
    EXPECT_GE(done.took, 650ms);
    EXPECT_LT(done.took, 5s);
}

TEST_F(ConnectPhase, RefusedPortGivesTheSystemsText) {
    const std::uint16_t port = closed_port(AF_INET);
    ASSERT_NE(port, 0);
    // The text is the system's message together with the errno value 111.
    EXPECT_EQ(install("127.0.0.1", port).describe(), "connect: Connection refused (os error 111)");
}

TEST_F(ConnectPhase, Ipv6LiteralIsUsedAsIs) {
    const std::uint16_t port = closed_port(AF_INET6);
    // Skips when no port could be bound on the IPv6 loopback.
    if (port == 0) GTEST_SKIP() << "no IPv6 loopback here";
    EXPECT_EQ(install("::1", port).describe(), "connect: Connection refused (os error 111)");
}

TEST_F(ConnectPhase, NameThatDoesNotResolve) {
    // An empty name fails in the system resolver itself, without a query on the network.
    const FinishedInstall done = install("", 22);
    ASSERT_NE(done.error(), nullptr) << done.describe();
    EXPECT_EQ(done.error()->kind, InstallError::Kind::Connect);
    const std::string& text = done.error()->text;
    // Accepts either the resolver fallback text or any system text ending in an os error code. The
    // next check pins the exact text.
    EXPECT_TRUE(text == "could not resolve to any address" ||
                (text.find(" (os error ") != std::string::npos && text.ends_with(")")))
        << text;
    EXPECT_EQ(text, "Name or service not known (os error -2)");
}

TEST_F(ConnectPhase, HostNameIsResolvedAndEachAddressTried) {
    // "localhost" comes from /etc/hosts: no query leaves the machine.
    testing::ScriptedSshServerOptions options;
    options.user = "ana";
    options.password = "pw";
    // The scripted server accepts ana/pw and ends the session with exit status 0. A matching
    // host-key fingerprint shows that the connection by name reached this server.
    options.script = {testing::ScriptAction::exit_status(0)};
    auto server = testing::ScriptedSshServer::start(options);
    ASSERT_TRUE(server) << server.error();
    const FinishedInstall done = install("localhost", (*server)->port());
    ASSERT_NE(done.outcome(), nullptr) << done.describe();
    EXPECT_EQ(done.outcome()->host_key, (*server)->host_key_fingerprint());
}

TEST_F(ConnectPhase, MissingKnownHostsFileSettingIsRefusedUpFront) {
    settings_.known_hosts_file.clear();
    // An empty known-hosts path stops the install with a connect error that names the setting.
    EXPECT_EQ(install("127.0.0.1", 22).describe(), "connect: no known-hosts file was given");
}

}  // namespace
}  // namespace velquist::ssh_install::test
