#pragma once
// Runs one install (or several at once) to its end from a plain test
// function, on a runtime like the program's: a small asio thread pool.

#include "velquist/ssh_install/install_flow.hpp"
#include "velquist/testing/scratch_dir.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/thread_pool.hpp>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velquist::ssh_install::test {

inline constexpr const char* TEST_SCRIPT_URL = "https://get.velquist.app/install.sh";

struct InstallRequest {
    std::string host = "127.0.0.1";
    std::uint16_t port = 22;
    std::string user;
    std::string password;
    EnvironmentEntries environment;
};

struct FinishedInstall {
    std::optional<InstallResult> result;
    std::vector<std::string> lines;
    // When each line reached the sink, counted from the start of the run.
    std::vector<std::chrono::milliseconds> line_times;
    std::chrono::milliseconds took{0};

    const InstallOutcome* outcome() const { return result && result->has_value() ? &result->value() : nullptr; }
    const InstallError* error() const { return result && !result->has_value() ? &result->error() : nullptr; }
    // "exit 0", "connect: timeout", "auth", ...: for failure messages.
    std::string describe() const;
};

// Settings with the known-hosts file in `dir`.
InstallSettings settings_in(const testing::ScratchDir& dir);

// Runs the installs side by side on a pool of `threads` threads and waits for all.
std::vector<FinishedInstall> run_installs(const std::vector<InstallRequest>& requests, const InstallSettings& settings,
                                          std::size_t threads = 4);
FinishedInstall run_one_install(const InstallRequest& request, const InstallSettings& settings);

// Descriptors this process has open (entries of /proc/self/fd).
std::size_t open_descriptor_count();

}  // namespace velquist::ssh_install::test
