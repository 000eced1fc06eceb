#pragma once
// A plain TCP server on 127.0.0.1 that is no SSH server: it stays silent,
// answers like a web server, closes at once, or sends whatever bytes a test
// gives, for testing how an SSH client handles a peer that never gets through
// the version exchange.
//
//   velquist::testing::FakeBannerServerOptions options;
//   options.mode = velquist::testing::BannerMode::http_line;
//   auto server = velquist::testing::FakeBannerServer::start(options);
//   ASSERT_TRUE(server) << server.error();
//   connect to 127.0.0.1:(*server)->port() ...
//
// Connections are held open until the client leaves or the server is
// destroyed, unless the mode closes them. Whatever clients send is kept and
// can be read back with received() (an SSH client's identification line, say).
// Closing is graceful (FIN after the client's bytes were read), never a reset.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "velquist/expected.hpp"

namespace velquist::testing {

enum class BannerMode {
    // Accept and say nothing; hold the connection open.
    silent,
    // Send "HTTP/1.1 400 Bad Request\r\n\r\n".
    http_line,
    // Accept, read the client's first line (or wait at most half a second
    // for it), then close without having sent anything.
    close_immediately,
    // Send FakeBannerServerOptions::bytes.
    custom_bytes,
};

struct FakeBannerServerOptions {
    BannerMode mode = BannerMode::silent;
    std::string bytes;  // custom_bytes only
    // http_line and custom_bytes: close the connection after sending instead
    // of holding it open.
    bool close_after_sending = false;
};

class FakeBannerServer {
public:
    static Expected<std::unique_ptr<FakeBannerServer>, std::string> start(FakeBannerServerOptions options);

    ~FakeBannerServer();
    FakeBannerServer(const FakeBannerServer&) = delete;
    FakeBannerServer& operator=(const FakeBannerServer&) = delete;

    std::uint16_t port() const noexcept;
    std::size_t connection_count() const;
    // Everything received from all clients so far, in arrival order per connection.
    std::string received() const;
    bool wait_for_connections(std::size_t count, std::chrono::milliseconds timeout) const;
    // Waits until received() contains `text`; false on timeout.
    bool wait_for_received(std::string_view text, std::chrono::milliseconds timeout) const;

    class State;

private:
    explicit FakeBannerServer(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace velquist::testing
