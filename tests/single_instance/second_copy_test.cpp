// The single-instance plugin across processes: copies of a small program on
// the headless backend (single_instance_probe) started side by side, with
// their runtime folder in a scratch folder.

#include "shell/platform.hpp"

#include "velquist/testing/process.hpp"
#include "velquist/testing/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <thread>

namespace {

using namespace std::chrono_literals;
using velquist::testing::ChildProcess;
using velquist::testing::ProcessRequest;
using velquist::testing::ProcessResult;
using Clock = std::chrono::steady_clock;

constexpr const char* PROBE = SINGLE_INSTANCE_PROBE;
// Must equal the identifier in the probe's context, because the lock folder is the runtime folder
// plus this identifier.
constexpr const char* IDENTIFIER = "com.example.probe";

// Polls every 20 ms and checks once more after the deadline, so a condition that became true
// during the last sleep still counts.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return done();
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // The search resumes one past each match's start, so overlapping matches count too. For
    // example, "aa" occurs 3 times in "aaaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

class SecondCopyTest : public ::testing::Test {
protected:
    // Each test has its own runtime folder through XDG_RUNTIME_DIR, so copies started by different
    // tests never meet.
    void SetUp() override {
        auto made = velquist::testing::ScratchDir::create("velquist-si");
        ASSERT_TRUE(made.has_value()) << made.error();
        scratch_.emplace(std::move(*made));
        runtime_ = scratch_->path() / "run";
        ASSERT_EQ(::mkdir(runtime_.c_str(), 0700), 0);
    }

    std::vector<std::pair<std::string, std::string>> environment() const {
        return {{"XDG_RUNTIME_DIR", runtime_.string()}};
    }

    // A copy that keeps running, its output in `log`.
    ChildProcess start_running_copy(const std::filesystem::path& log, std::vector<std::string> args = {}) {
        std::vector<std::string> argv = {PROBE, "app"};
        argv.insert(argv.end(), args.begin(), args.end());
        auto child = ChildProcess::spawn(argv, log, environment());
        EXPECT_TRUE(child.has_value()) << child.error();
        // The probe prints "running" from its setup hook, which runs after the single-instance
        // plugin. Once it appears, this copy is the running one. On failure the recorded
        // expectations fail and a default ChildProcess is returned.
        EXPECT_TRUE(wait_until([&] { return read(log).find("running\n") != std::string::npos; })) << read(log);
        return child ? std::move(*child) : ChildProcess();
    }

    // A copy started from `folder`, run to its end (or killed after `limit`).
    ProcessResult start_copy_in(const std::filesystem::path& folder, std::vector<std::string> args,
                                std::chrono::milliseconds limit = 15s) {
        ProcessRequest request;
        // The folder fills $0, so the shell changes into it and exec replaces the shell with the
        // probe, passing the remaining arguments as "$@". The probe thus runs in `folder` under
        // the same process.
        request.argv = {"sh", "-c", "cd \"$0\" && exec \"$@\"", folder.string(), PROBE, "app"};
        request.argv.insert(request.argv.end(), args.begin(), args.end());
        request.environment = environment();
        // A copy that becomes the running one never ends by itself. The limit kills it and marks
        // it timed_out.
        request.timeout = limit;
        auto result = velquist::testing::run_process(request);
        EXPECT_TRUE(result.has_value()) << result.error();
        return result ? *result : ProcessResult{};
    }

    static std::string read(const std::filesystem::path& path) {
        auto text = velquist::testing::read_file(path);
        return text ? *text : std::string();
    }

    std::filesystem::path folder() const { return runtime_ / IDENTIFIER; }

    std::optional<velquist::testing::ScratchDir> scratch_;
    std::filesystem::path runtime_;
};

TEST_F(SecondCopyTest, HandsItsFolderAndArgumentsOverAndEndsWithZeroBeforeAnyOtherPlugin) {
    const auto log = scratch_->path() / "first.log";
    ChildProcess first = start_running_copy(log);
    EXPECT_EQ(count_of(read(log), "second plugin set up"), 1u);

    const auto elsewhere = scratch_->path() / "some folder";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    const auto start = Clock::now();
    const ProcessResult second = start_copy_in(elsewhere, {"--minimized", "two words", "", "caf\xC3\xA9"});
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_TRUE(second.succeeded()) << second.describe() << second.err;
    // Empty output means the second copy did not even reach the witness plugin's "second plugin
    // set up" line.
    EXPECT_EQ(second.out, "") << "the second copy set up more than the single instance";

    // The handed arguments include the probe path and "app". The empty argument shows as "|  |",
    // and "main" means the callback ran on the main thread.
    const std::string expected =
        "hand-over main " + elsewhere.string() + " | " + PROBE + " | app | --minimized | two words |  | caf\xC3\xA9\n";
    EXPECT_TRUE(wait_until([&] { return read(log).find(expected) != std::string::npos; })) << read(log);
    EXPECT_TRUE(first.running());
}

TEST_F(SecondCopyTest, WithoutAHandOverWindowTheSecondCopyLooksForAboutASecondThenEndsWithZero) {
    // The lock is held, but nobody listens.
    ASSERT_EQ(::mkdir(folder().c_str(), 0700), 0);
    // This process holds the "-sim" lock but opens no socket, so the second copy sees the lock
    // taken and finds no window. It is expected to keep looking for at least 900 ms, then exit 0
    // without output.
    auto held = shell::platform::FileLock::try_acquire(folder() / (std::string(IDENTIFIER) + "-sim"));
    ASSERT_TRUE(held.has_value() && held->has_value());

    const auto start = Clock::now();
    const ProcessResult second = start_copy_in(scratch_->path(), {});
    const auto took = Clock::now() - start;
    EXPECT_TRUE(second.succeeded()) << second.describe();
    EXPECT_EQ(second.out, "");
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 5s);
}

TEST_F(SecondCopyTest, StartsAtTheSameMomentGiveExactlyOneRunningCopy) {
    constexpr int COPIES = 5;
    std::vector<ProcessResult> results(COPIES);
    std::vector<std::thread> starters;
    for (int i = 0; i < COPIES; ++i) {
        // All five copies start at once with a 4 s limit. Exactly one must print "running", be
        // killed at the limit, and have received the other four hand-overs. Each of the rest exits
        // 0 silently.
        starters.emplace_back(
            [&, i] { results[i] = start_copy_in(scratch_->path(), {"copy" + std::to_string(i)}, 4s); });
    }
    for (auto& starter : starters) starter.join();

    int running = 0;
    for (const ProcessResult& result : results) {
        if (result.out.find("running\n") != std::string::npos) {
            ++running;
            EXPECT_TRUE(result.timed_out) << "the running copy ended by itself: " << result.describe();
            EXPECT_EQ(count_of(result.out, "hand-over main "), static_cast<std::size_t>(COPIES - 1)) << result.out;
        } else {
            EXPECT_TRUE(result.succeeded()) << result.describe() << result.out;
            EXPECT_EQ(result.out, "");
        }
    }
    EXPECT_EQ(running, 1);
}

TEST_F(SecondCopyTest, ACopyKilledOutrightLeavesNothingThatStopsTheNextStart) {
    const auto log = scratch_->path() / "first.log";
    ChildProcess first = start_running_copy(log);
    // SIGKILL skips all cleanup, so the "-sic" socket file is left behind. The next copy must
    // replace it and then serve a third copy.
    ASSERT_EQ(::kill(first.pid(), SIGKILL), 0);
    first.stop();
    struct stat status {};
    EXPECT_EQ(::lstat((folder() / (std::string(IDENTIFIER) + "-sic")).c_str(), &status), 0)
        << "the killed copy's socket should still be there to be replaced";

    const auto next_log = scratch_->path() / "next.log";
    ChildProcess next = start_running_copy(next_log);
    EXPECT_TRUE(next.running());
    const ProcessResult third = start_copy_in(scratch_->path(), {"after the kill"});
    EXPECT_TRUE(third.succeeded()) << third.describe();
    EXPECT_TRUE(wait_until([&] { return read(next_log).find("| after the kill\n") != std::string::npos; }))
        << read(next_log);
}

TEST_F(SecondCopyTest, ARegularExitReleasesTheLock) {
    const auto log = scratch_->path() / "first.log";
    ChildProcess first = start_running_copy(log);
    // "--quit" makes the running copy's callback request exit code 0. Afterwards its "-sic" socket
    // must be gone.
    EXPECT_TRUE(start_copy_in(scratch_->path(), {"--quit"}).succeeded());
    EXPECT_TRUE(wait_until([&] { return !first.running(); })) << "the running copy did not exit";
    struct stat status {};
    EXPECT_NE(::lstat((folder() / (std::string(IDENTIFIER) + "-sic")).c_str(), &status), 0)
        << "the hand-over socket outlived the regular exit";

    const auto next_log = scratch_->path() / "next.log";
    ChildProcess next = start_running_copy(next_log);
    EXPECT_TRUE(next.running());
}

TEST_F(SecondCopyTest, AnotherUsersHandOverIsRefusedAndTheRunningCopyGoesOn) {
    const auto log = scratch_->path() / "first.log";
    ChildProcess first = start_running_copy(log);
    // Open the way to the socket for everyone, as a careless folder would.
    const auto socket = folder() / (std::string(IDENTIFIER) + "-sic");
    // Mode 0711 lets other users pass through the folders without listing them, and 0666 lets
    // anyone connect to the socket.
    for (const auto& path : {scratch_->path(), runtime_, folder()}) ASSERT_EQ(::chmod(path.c_str(), 0711), 0);
    ASSERT_EQ(::chmod(socket.c_str(), 0666), 0);

    const auto as_nobody = [](std::vector<std::string> argv) {
        // Runs the command with uid and gid 65534 and no supplementary groups, through setpriv.
        argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
        return argv;
    };
    auto refused = velquist::testing::run_command(
        as_nobody({PROBE, "raw", socket.string(), "1543", std::string("/tmp\0/bin/x\0--quit", 18)}));
    ASSERT_TRUE(refused.has_value()) << refused.error();
    EXPECT_EQ(refused->out, "closed\n") << refused->err;

    // The other user's own well-behaved copy does not talk to this one: it
    // cannot use a runtime folder it does not own, and runs on its own.
    ProcessRequest other;
    // Uses the same XDG_RUNTIME_DIR. That copy must still print "running", after which the 3 s
    // limit ends it.
    other.argv = as_nobody({PROBE, "app", "from nobody"});
    other.environment = environment();
    other.timeout = 3s;
    auto other_copy = velquist::testing::run_process(other);
    ASSERT_TRUE(other_copy.has_value());
    EXPECT_NE(other_copy->out.find("running\n"), std::string::npos) << other_copy->out << other_copy->err;

    // Nothing reached the running copy, which still serves its own user
    // once the folder is private again.
    for (const auto& path : {scratch_->path(), runtime_, folder()}) ASSERT_EQ(::chmod(path.c_str(), 0700), 0);
    EXPECT_EQ(read(log).find("hand-over"), std::string::npos) << read(log);
    EXPECT_TRUE(first.running()) << read(log);
    const ProcessResult mine = start_copy_in(scratch_->path(), {"mine"});
    EXPECT_TRUE(mine.succeeded()) << mine.describe() << mine.out << mine.err;
    EXPECT_TRUE(wait_until([&] { return read(log).find("| mine\n") != std::string::npos; })) << read(log);
}

}  // namespace
