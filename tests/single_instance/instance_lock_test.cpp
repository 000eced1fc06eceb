// The single-instance lock and hand-over window of the platform seam, in
// this process: who becomes the running copy, what reaches its handler and
// when the sender is answered, and what it does with senders that are too
// large, too slow or gone.

#include "shell/platform/single_instance.hpp"

#include "velquist/testing/scratch_dir.hpp"
#include "velquist/unique_fd.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;
using shell::platform::acquire_instance_lock;
using shell::platform::find_handover_window;
using shell::platform::HandoverLimits;
using shell::platform::InstanceNames;
using velquist::UniqueFd;
using Clock = std::chrono::steady_clock;

// Only identifier and window_class are read by name in this file: the lock folder is the runtime
// folder plus identifier, and the socket is that folder plus window_class. The same four strings
// go to every acquire and find call, so each copy in a test meets at one place.
const InstanceNames NAMES{"com.example.lock-test", "com.example.lock-test-sim", "com.example.lock-test-sic",
                          "com.example.lock-test-siw"};

// What the handler saw, from whichever thread it ran on.
struct Received {
    // Guards both messages and thread, because the handler runs on the lock's own thread while the
    // test reads on the main thread.
    std::mutex mutex;
    std::vector<std::pair<std::uint32_t, std::string>> messages;
    // Id of the thread that ran the latest add. It stays default-constructed until the first
    // hand-over arrives.
    std::thread::id thread;

    // Stores an owned copy of the view, built from its size and not a terminating zero. A payload
    // with embedded '\0' separators is therefore kept whole, for example all 29 bytes in the first
    // test.
    void add(std::uint32_t tag, std::string_view data) {
        std::lock_guard lock(mutex);
        messages.emplace_back(tag, std::string(data));
        thread = std::this_thread::get_id();
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return messages.size();
    }
};

// A connection made by hand, to send what a well-behaved sender never would.
UniqueFd connect_raw(const std::filesystem::path& socket_path) {
    // SOCK_CLOEXEC keeps the descriptor out of any program this process starts.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most sizeof(sun_path) - 1 bytes into a zeroed address, so the path always ends in
    // a zero byte. A longer path is cut short.
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
    // A failed connect gives an empty UniqueFd, which callers check with ASSERT_TRUE.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return UniqueFd();
    return fd;
}

// Builds the 8-byte frame header: the tag, then the payload length, each as four bytes with the
// lowest byte first. For example, a length of 100 becomes the bytes 0x64 0 0 0.
std::string header(std::uint32_t tag, std::uint32_t length) {
    std::string bytes(8, '\0');
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<char>((tag >> (8 * i)) & 0xFF);
        bytes[4 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    }
    return bytes;
}

// Whether the other side closes `fd` within `limit` (reading whatever it says).
bool closed_within(int fd, std::chrono::milliseconds limit) {
    // Polls in 50 ms steps until the deadline. Any data from the peer is read and dropped, and
    // only EOF (recv returns 0) or ECONNRESET count as closed. A peer still open at the deadline
    // gives false. MSG_DONTWAIT keeps a spurious wake-up from blocking past the deadline.
    const auto deadline = Clock::now() + limit;
    char buffer[64];
    while (Clock::now() < deadline) {
        pollfd watched{fd, POLLIN, 0};
        if (::poll(&watched, 1, 50) > 0) {
            const ssize_t got = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno == ECONNRESET)) return true;
        }
    }
    return false;
}

// Each test gets its own scratch folder with a private "run" folder. environment_ answers only
// XDG_RUNTIME_DIR, pointing it there, and reports every other variable as unset.
class InstanceLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto made = velquist::testing::ScratchDir::create("velquist-instance");
        ASSERT_TRUE(made.has_value()) << made.error();
        scratch_.emplace(std::move(*made));
        runtime_ = scratch_->path() / "run";
        // A umask can only narrow this mode, so the runtime folder stays 0700 and private to this
        // user.
        ASSERT_EQ(::mkdir(runtime_.c_str(), 0700), 0);
        environment_ = [runtime = runtime_.string()](std::string_view name) -> std::optional<std::string> {
            if (name == "XDG_RUNTIME_DIR") return runtime;
            return std::nullopt;
        };
    }

    std::filesystem::path folder() const { return runtime_ / NAMES.identifier; }
    std::filesystem::path socket_path() const { return folder() / NAMES.window_class; }

    // Judging by the tests, the limits are the largest payload accepted (1024 bytes passes, more
    // is refused) and each sender's read time limit. handler_delay sleeps inside the handler to
    // hold up the lock's thread. `received` is captured by reference, so it must outlive the
    // returned lock.
    std::unique_ptr<shell::platform::InstanceLock> acquire(Received& received, HandoverLimits limits = {1024, 2s},
                                                           std::chrono::milliseconds handler_delay = 0ms) {
        return acquire_instance_lock(
            NAMES,
            [&received, handler_delay](std::uint32_t tag, std::string_view data) {
                std::this_thread::sleep_for(handler_delay);
                received.add(tag, data);
            },
            limits, environment_);
    }

    std::optional<velquist::testing::ScratchDir> scratch_;
    std::filesystem::path runtime_;
    shell::platform::Environment environment_;
};

TEST_F(InstanceLockTest, TheFirstHoldsTheLockAndLaterOnesReachItsHandler) {
    // Before anyone holds the lock there is nothing to find, and find returns null rather than a
    // window.
    EXPECT_EQ(find_handover_window(NAMES, environment_), nullptr) << "a window before anyone holds the lock";
    Received received;
    auto lock = acquire(received);
    ASSERT_NE(lock, nullptr);
    // The streamed message is built only when the expectation fails, so *problem() is dereferenced
    // only when a problem exists.
    EXPECT_FALSE(lock->problem().has_value()) << shell::platform::describe(*lock->problem());
    struct stat status {};
    ASSERT_EQ(::lstat(folder().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    ASSERT_EQ(::lstat(socket_path().c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));

    Received never;
    // A second acquire while the lock is held gives null, meaning this copy must hand over instead
    // of running.
    EXPECT_EQ(acquire(never), nullptr) << "a second copy took the lock too";

    auto window = find_handover_window(NAMES, environment_);
    ASSERT_NE(window, nullptr);
    // The explicit length 29 keeps the embedded NULs; constructing from the literal alone would
    // stop at the first '\0'.
    const std::string payload = std::string("/home/u\0/usr/bin/program\0--x", 29);
    auto answer = window->send(0x607, payload, 5s);
    ASSERT_TRUE(answer.has_value()) << shell::platform::describe(answer.error());
    // The answer 1 arrives only after the handler has recorded the message, so count() is already
    // 1 when send returns.
    EXPECT_EQ(*answer, 1);
    ASSERT_EQ(received.count(), 1u);
    EXPECT_EQ(received.messages[0].first, 0x607u);
    EXPECT_EQ(received.messages[0].second, payload);
    // The handler ran on the lock's thread, not on the thread that sent.
    EXPECT_NE(received.thread, std::this_thread::get_id());
    // Any tag is passed on and answered.
    auto other = find_handover_window(NAMES, environment_)->send(0x1234, "", 5s);
    ASSERT_TRUE(other.has_value());
    // An empty payload arrives as an empty string. at(1) throws instead of reading past the end if
    // no second message was recorded.
    EXPECT_EQ(received.messages.at(1), std::make_pair(std::uint32_t{0x1234}, std::string()));

    // Released: the window is gone and the next start is the running copy.
    lock.reset();
    EXPECT_NE(::lstat(socket_path().c_str(), &status), 0);
    EXPECT_EQ(find_handover_window(NAMES, environment_), nullptr);
    auto next = acquire(never);
    ASSERT_NE(next, nullptr);
    EXPECT_FALSE(next->problem().has_value());
}

// Four senders race. The handler counts how many calls overlap and sleeps 150 ms to widen any
// overlap. most_inside of 1 shows the hand-overs are served one at a time. The four turns take
// about 600 ms, well inside the 5 s limits.
TEST_F(InstanceLockTest, TheSenderIsAnsweredOnlyAfterTheHandlerAndHandOversTakeTurns) {
    std::atomic<int> inside = 0;
    std::atomic<int> most_inside = 0;
    std::mutex finished_mutex;
    std::set<std::string> finished;  // payloads whose handler has returned
    auto lock = acquire_instance_lock(
        NAMES,
        [&](std::uint32_t, std::string_view data) {
            const int now = ++inside;
            most_inside = std::max(most_inside.load(), now);
            std::this_thread::sleep_for(150ms);
            --inside;
            std::lock_guard guard(finished_mutex);
            finished.insert(std::string(data));
        },
        {1024, 5s}, environment_);
    ASSERT_NE(lock, nullptr);

    std::vector<std::thread> senders;
    std::atomic<int> answered_after_handler = 0;
    for (int i = 0; i < 4; ++i) {
        senders.emplace_back([&, i] {
            auto window = find_handover_window(NAMES, environment_);
            // A sender that finds no window, or whose send fails, just returns. That shows up
            // below as a count under 4.
            if (!window) return;
            const std::string mine = "sender " + std::to_string(i);
            if (!window->send(0x607, mine, 5s)) return;
            std::lock_guard guard(finished_mutex);
            // The payload is in `finished` only if the handler returned before this send was
            // answered.
            if (finished.count(mine) == 1) ++answered_after_handler;
        });
    }
    for (auto& sender : senders) sender.join();
    EXPECT_EQ(finished.size(), 4u);
    EXPECT_EQ(most_inside.load(), 1);
    EXPECT_EQ(answered_after_handler.load(), 4);
}

TEST_F(InstanceLockTest, ASenderWaitsNoLongerThanItsTimeLimit) {
    Received received;
    // The handler takes 1500 ms while the sender allows only 200 ms. The sender's own limit, not
    // the lock's 5 s read limit, must end the wait with ETIMEDOUT well before the handler
    // finishes.
    auto lock = acquire(received, {1024, 5s}, 1500ms);
    ASSERT_NE(lock, nullptr);
    auto window = find_handover_window(NAMES, environment_);
    ASSERT_NE(window, nullptr);
    const auto start = Clock::now();
    auto answer = window->send(0x607, "x", 200ms);
    const auto waited = Clock::now() - start;
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().code, ETIMEDOUT);
    EXPECT_LT(waited, 1s);
}

TEST_F(InstanceLockTest, ASocketLeftByACrashedCopyIsReplaced) {
    // A socket file that nobody listens on any more.
    ASSERT_EQ(::mkdir(folder().c_str(), 0700), 0);
    {
        // Binding creates the socket file. Closing the descriptor at the end of the scope leaves
        // that file with nobody listening, so find below gets no window and acquire must replace
        // the file.
        UniqueFd left(::socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket_path().c_str(), sizeof(address.sun_path) - 1);
        ASSERT_EQ(::bind(left.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    }
    EXPECT_EQ(find_handover_window(NAMES, environment_), nullptr);

    Received received;
    auto lock = acquire(received);
    ASSERT_NE(lock, nullptr);
    EXPECT_FALSE(lock->problem().has_value());
    auto window = find_handover_window(NAMES, environment_);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->send(0x607, "after the crash", 5s).has_value());
    EXPECT_EQ(received.count(), 1u);
}

TEST_F(InstanceLockTest, AnOversizedHandOverIsRefusedUnreadAndTheNextOneIsServed) {
    Received received;
    auto lock = acquire(received, {1024, 5s});
    ASSERT_NE(lock, nullptr);

    UniqueFd big = connect_raw(socket_path());
    ASSERT_TRUE(big);
    // The header claims 64 MiB (67108864 bytes) against a 1024-byte limit. The close must come
    // from the header alone, since no payload follows.
    const std::string claim = header(0x607, 64u * 1024 * 1024);
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE that
    // would end the test.
    ASSERT_EQ(::send(big.get(), claim.data(), claim.size(), MSG_NOSIGNAL), 8);
    EXPECT_TRUE(closed_within(big.get(), 2s)) << "the oversized hand-over was not refused";

    // Exactly at the limit is fine.
    auto window = find_handover_window(NAMES, environment_);
    ASSERT_NE(window, nullptr);
    // A payload of exactly 1024 bytes, equal to the limit, is accepted, so the limit is inclusive.
    const std::string largest(1024, 'a');
    auto answer = window->send(0x607, largest, 5s);
    ASSERT_TRUE(answer.has_value()) << shell::platform::describe(answer.error());
    ASSERT_EQ(received.count(), 1u);
    EXPECT_EQ(received.messages[0].second, largest);
}

TEST_F(InstanceLockTest, AStalledSenderIsDroppedAfterTheTimeLimitAndOthersGetThrough) {
    Received received;
    // Two stalled connections are queued ahead of the patient sender, each with a 400 ms limit. If
    // they are served in turn, the patient sender waits about 800 ms, under the 2 s bound checked
    // below.
    auto lock = acquire(received, {1024, 400ms});
    ASSERT_NE(lock, nullptr);

    // Half a header, then nothing.
    UniqueFd stalled = connect_raw(socket_path());
    ASSERT_TRUE(stalled);
    // Three bytes of an eight-byte header, then silence.
    ASSERT_EQ(::send(stalled.get(), "\x07\x06\x00", 3, MSG_NOSIGNAL), 3);
    // A header that promises more payload than it sends.
    UniqueFd short_payload = connect_raw(socket_path());
    ASSERT_TRUE(short_payload);
    // The header promises 100 payload bytes, but only the 9 bytes of "only this" follow.
    const std::string promise = header(0x607, 100) + "only this";
    ASSERT_EQ(::send(short_payload.get(), promise.data(), promise.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(promise.size()));

    const auto start = Clock::now();
    auto window = find_handover_window(NAMES, environment_);
    ASSERT_NE(window, nullptr);
    auto answer = window->send(0x607, "patient", 5s);
    ASSERT_TRUE(answer.has_value()) << shell::platform::describe(answer.error());
    // Each stalled sender held the line for at most its time limit.
    EXPECT_LT(Clock::now() - start, 2s);
    // 100 ms is enough because both stalled connections are expected to be closed already by the
    // time the patient sender is answered.
    EXPECT_TRUE(closed_within(stalled.get(), 100ms));
    EXPECT_TRUE(closed_within(short_payload.get(), 100ms));
    ASSERT_EQ(received.count(), 1u);
    EXPECT_EQ(received.messages[0].second, "patient");
}

TEST_F(InstanceLockTest, ReleasingDoesNotWaitForAStalledSender) {
    Received received;
    // The read limit is 10 s, yet release must return in under 1 s, so destruction cannot wait for
    // that limit to run out on the half-read sender.
    auto lock = acquire(received, {1024, 10s});
    ASSERT_NE(lock, nullptr);
    UniqueFd stalled = connect_raw(socket_path());
    ASSERT_TRUE(stalled);
    ASSERT_EQ(::send(stalled.get(), "\x07", 1, MSG_NOSIGNAL), 1);
    std::this_thread::sleep_for(100ms);  // the lock's thread is now reading it
    const auto start = Clock::now();
    lock.reset();
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_EQ(received.count(), 0u);
}

TEST_F(InstanceLockTest, ARuntimeFolderDeeperThanASocketAddressCanHoldStillWorks) {
    std::filesystem::path deep = runtime_;
    // Four 30-character levels add 120 characters to the scratch path. The assertion checks that
    // the full socket path is longer than sun_path can hold.
    for (int i = 0; i < 4; ++i) deep /= std::string(30, static_cast<char>('a' + i));
    std::filesystem::create_directories(deep);
    ASSERT_GT((deep / NAMES.identifier / NAMES.window_class).native().size(), sizeof(sockaddr_un::sun_path));
    // acquire passes environment_ at the time of the call, so replacing it here redirects both
    // acquire and find to the deep folder.
    environment_ = [deep = deep.string()](std::string_view name) -> std::optional<std::string> {
        if (name == "XDG_RUNTIME_DIR") return deep;
        return std::nullopt;
    };
    Received received;
    auto lock = acquire(received);
    ASSERT_NE(lock, nullptr);
    EXPECT_FALSE(lock->problem().has_value()) << shell::platform::describe(*lock->problem());
    auto window = find_handover_window(NAMES, environment_);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->send(0x607, "deep", 5s).has_value());
    EXPECT_EQ(received.count(), 1u);
}

TEST_F(InstanceLockTest, AFolderOthersCanReachIsNotUsedAndTheCopyRunsAlone) {
    // mkdir's mode is narrowed by the umask, so chmod then makes the folder open to all.
    ASSERT_EQ(::mkdir(folder().c_str(), 0777), 0);
    ASSERT_EQ(::chmod(folder().c_str(), 0777), 0);
    Received received;
    auto lock = acquire(received);
    // Acquire still returns a lock, with an EPERM problem and no socket, so the copy runs alone
    // instead of failing.
    ASSERT_NE(lock, nullptr) << "a copy that cannot lock must still run";
    ASSERT_TRUE(lock->problem().has_value());
    EXPECT_EQ(lock->problem()->code, EPERM);
    struct stat status {};
    EXPECT_NE(::lstat(socket_path().c_str(), &status), 0) << "a socket was opened in a folder others can reach";
}

}  // namespace
