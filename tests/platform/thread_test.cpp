/*
 * Tests StackThread, which starts a named thread with a chosen stack size. start returns an OS
 * error when the system refuses the thread, and the function then never runs. Probes run inside
 * the thread and write into captured locals, which are read only after join. The last test shows
 * that destroying or overwriting a handle joins the thread it owns.
 */
#include "shell/platform.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

namespace {

using shell::platform::StackThread;

TEST(StackThread, RunsWithTheRequestedStackAndName) {
    constexpr std::size_t stack = 8 * 1024 * 1024;
    std::size_t stack_seen = 0;
    std::string name_seen;
    std::uint64_t id_seen = 0;
    bool main_seen = true;
    auto thread = StackThread::start(stack, "velquist-config", [&] {
        pthread_attr_t attributes;
        // The stack size is read from the running thread's attributes. If pthread_getattr_np
        // fails, stack_seen stays 0 and the later size check fails.
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            pthread_attr_getstacksize(&attributes, &stack_seen);
            pthread_attr_destroy(&attributes);
        }
        name_seen = shell::platform::current_thread_name();
        id_seen = shell::platform::current_thread_id();
        main_seen = shell::platform::on_main_thread();
    });
    ASSERT_TRUE(thread.has_value()) << shell::platform::describe(thread.error());
    thread->join();
    EXPECT_FALSE(thread->joinable());
    // At least the requested size, since the system may round the stack up.
    EXPECT_GE(stack_seen, stack);
    EXPECT_EQ(name_seen, "velquist-config");
    // The new thread's id differs from the test thread's and is never zero.
    EXPECT_NE(id_seen, shell::platform::current_thread_id());
    EXPECT_NE(id_seen, 0u);
    EXPECT_FALSE(main_seen);
    // The test body itself still runs on the main thread.
    EXPECT_TRUE(shell::platform::on_main_thread());
}

TEST(StackThread, KeepsTheFirst15BytesOfALongName) {
    std::string name_seen;
    auto thread = StackThread::start(1024 * 1024, "a-name-longer-than-fifteen-bytes",
                                     [&] { name_seen = shell::platform::current_thread_name(); });
    ASSERT_TRUE(thread.has_value());
    thread->join();
    // Thread names hold at most 15 bytes plus the terminator, so the name is cut to its first 15
    // bytes.
    EXPECT_EQ(name_seen, "a-name-longer-t");
}

TEST(StackThread, AStackTheSystemRefusesIsAnErrorAndNothingRuns) {
    bool ran = false;
    // A one-byte stack is below the system's minimum, so creation fails with EINVAL and the
    // function never runs.
    auto thread = StackThread::start(1, "x", [&] { ran = true; });
    ASSERT_FALSE(thread.has_value());
    EXPECT_EQ(thread.error().code, EINVAL);
    EXPECT_EQ(shell::platform::describe(thread.error()), "Invalid argument (os error 22)");
    EXPECT_FALSE(ran);
}

TEST(StackThread, IsJoinedWhenTheHandleGoesOrIsReplaced) {
    using namespace std::chrono_literals;
    std::atomic<int> finished{0};
    const auto slow = [&] {
        std::this_thread::sleep_for(50ms);
        finished.fetch_add(1);
    };
    {
        // The handle dies at the end of this block. Its destructor waits out the 50 ms sleep, so
        // the count is already 1 after the block.
        auto thread = StackThread::start(1024 * 1024, "slow", slow);
        ASSERT_TRUE(thread.has_value());
    }
    EXPECT_EQ(finished.load(), 1);

    auto first = StackThread::start(1024 * 1024, "first", slow);
    auto second = StackThread::start(1024 * 1024, "second", slow);
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(second.has_value());
    *first = std::move(*second);  // waits for the first thread
    // At least 2: the first thread was joined by the assignment, while the second may or may not
    // have finished.
    EXPECT_GE(finished.load(), 2);
    // The moved-from handle no longer owns a thread.
    EXPECT_FALSE(second->joinable());
    first->join();
    // Joining the second thread through its new handle brings the count to 3.
    EXPECT_EQ(finished.load(), 3);
}

}  // namespace
