/*
 * Runs real installs to completion from ordinary test code. run_installs starts one coroutine per
 * request on an asio thread pool and blocks until the pool has drained. Each coroutine fills the
 * FinishedInstall at its own index with the streamed lines, their arrival times, the run's
 * duration and its result. All per-run state lives in vectors that run_installs owns and sizes
 * before any coroutine starts, and that is what keeps the raw pointers handed to the coroutines
 * valid.
 */
#include "install_runner.hpp"

#include <filesystem>
#include <memory>

namespace velquist::ssh_install::test {

std::string FinishedInstall::describe() const {
    // An empty result means the coroutine never reached the point of recording one.
    if (!result) return "no result";
    if (const InstallOutcome* done = outcome()) return "exit " + std::to_string(done->exit_status);
    switch (error()->kind) {
        case InstallError::Kind::Connect: return "connect: " + error()->text;
        case InstallError::Kind::Auth: return "auth";
        case InstallError::Kind::Session: return "session: " + error()->text;
    }
    // Reached only for a kind value that none of the cases match.
    return "?";
}

// Only the known-hosts path is set; every other setting keeps its default.
InstallSettings settings_in(const testing::ScratchDir& dir) {
    InstallSettings settings;
    settings.known_hosts_file = dir.path() / "known_hosts";
    return settings;
}

namespace {

// A plain function rather than a lambda: a coroutine keeps its parameters,
// while a lambda's captures would die with the lambda.
asio::awaitable<void> run_and_record(const InstallOptions* options, const InstallRequest* request,
                                     const InstallSettings* settings, FinishedInstall* finished,
                                     std::mutex* lines_mutex) {
    const auto started = std::chrono::steady_clock::now();
    // The sink may be called from any pool thread, and all runs share one mutex, so appends from
    // every run are serialised. The time is read before locking, so waiting for the lock does not
    // count toward a line's time.
    auto sink = [finished, lines_mutex, started](std::string line) {
        const auto now = std::chrono::steady_clock::now();
        const std::lock_guard lock(*lines_mutex);
        finished->lines.push_back(std::move(line));
        finished->line_times.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(now - started));
    };
    InstallResult result = co_await run_install(*options, TEST_SCRIPT_URL, request->environment, sink, *settings);
    finished->took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // Stored last; describe() reports "no result" when this line was never reached.
    finished->result.emplace(std::move(result));
}

}  // namespace

std::vector<FinishedInstall> run_installs(const std::vector<InstallRequest>& requests, const InstallSettings& settings,
                                          std::size_t threads) {
    // Both vectors are sized once here and never resized, so &finished[i] and &options[i] stay
    // valid for the coroutines.
    std::vector<FinishedInstall> finished(requests.size());
    // Options must outlive their run; they live here until every run is over.
    std::vector<InstallOptions> options(requests.size());
    std::mutex lines_mutex;
    asio::thread_pool pool(threads);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        options[i].host = requests[i].host;
        options[i].port = requests[i].port;
        options[i].user = requests[i].user;
        // The request keeps its plain-text password, and the options get their own copy wrapped in
        // SecretString.
        options[i].password = SecretString(std::string(requests[i].password));
        asio::co_spawn(pool, run_and_record(&options[i], &requests[i], &settings, &finished[i], &lines_mutex),
                       asio::detached);
    }
    // join returns only once the pool has no outstanding work, which is after every spawned run
    // has finished. Nothing still points into these locals when they go away.
    pool.join();
    return finished;
}

FinishedInstall run_one_install(const InstallRequest& request, const InstallSettings& settings) {
    // The temporary one-element vector lives until the end of this full expression, after
    // run_installs has joined, so the pointer to its request stays valid throughout. Two threads
    // are used.
    return std::move(run_installs({request}, settings, 2).front());
}

std::size_t open_descriptor_count() {
    std::size_t count = 0;
    // Each entry of /proc/self/fd is one descriptor open in this process, and every entry is
    // counted without filtering.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

}  // namespace velquist::ssh_install::test
