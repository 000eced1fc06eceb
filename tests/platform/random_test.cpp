/*
 * Tests how OS errors are described and the random byte sources. fill_random fills a caller's
 * buffer in place, and random_hex renders fresh bytes as lower-case hex. The last test checks that
 * a large fill survives repeated signals sent by a second thread, with the previous signal action
 * restored afterwards.
 */
#include "shell/platform.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

using shell::platform::fill_random;
using shell::platform::random_hex;

TEST(OsError, ReadsAsTheSystemsMessageWithTheCode) {
    // describe gives the system's text, then the code in parentheses. os_error looks the text up
    // from the code.
    EXPECT_EQ(shell::platform::describe(shell::platform::os_error(EAGAIN)),
              "Resource temporarily unavailable (os error 11)");
    EXPECT_EQ(shell::platform::describe({2, "No such file or directory"}), "No such file or directory (os error 2)");
}

TEST(RandomBytes, FillTheWholeBufferWithFreshBytesEachTime) {
    std::vector<std::byte> first(64), second(64);
    ASSERT_TRUE(fill_random(first).has_value());
    ASSERT_TRUE(fill_random(second).has_value());
    // Two independent 64-byte draws are equal only with negligible chance, so equal buffers would
    // point to an unfilled or fixed source.
    EXPECT_NE(first, second);
    // An empty buffer succeeds, since there are no bytes to write.
    EXPECT_TRUE(fill_random({}).has_value());
}

TEST(RandomBytes, AsHexadecimalTwoLowerCaseDigitsPerByte) {
    // 33 is an odd count, and 0 must give an empty string.
    for (std::size_t bytes : {0u, 1u, 16u, 33u}) {
        auto text = random_hex(bytes);
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(text->size(), 2 * bytes);
        EXPECT_TRUE(std::all_of(text->begin(), text->end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        })) << *text;
    }
    EXPECT_NE(*random_hex(16), *random_hex(16));
}

std::atomic<int> signals_seen{0};
// C linkage matches the handler type that sigaction takes. The handler only increments an atomic
// counter.
extern "C" void count_signal(int) { signals_seen.fetch_add(1, std::memory_order_relaxed); }

TEST(RandomBytes, SignalsDuringALargeFillDoNotCutItShort) {
    // No SA_RESTART: a signal interrupts the kernel's copy, which then
    // returns a short count or EINTR; both must be taken up again.
    struct sigaction action {};
    action.sa_handler = count_signal;
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    // 64 MiB makes the fill last long enough for many signals to land during it.
    std::vector<std::byte> buffer(64 * 1024 * 1024);
    std::atomic<bool> filling{true};
    // The handle is taken on the test thread, which is the thread that then calls fill_random, so
    // the signals land on the filler.
    const pthread_t filler = pthread_self();
    std::thread interrupter([&] {
        while (filling.load()) {
            pthread_kill(filler, SIGUSR1);
            // Signals arrive about every 200 microseconds until the fill returns.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    auto filled = fill_random(buffer);
    filling = false;
    interrupter.join();
    // The previous action is restored before any assertion, so an early return cannot leave
    // count_signal installed.
    sigaction(SIGUSR1, &previous, nullptr);

    ASSERT_TRUE(filled.has_value()) << shell::platform::describe(filled.error());
    // At least one signal arrived during the fill, so the interrupted path was exercised.
    EXPECT_GT(signals_seen.load(), 0);
    // The tail was written too: 64 zero bytes from the kernel would be a miracle.
    EXPECT_TRUE(std::any_of(buffer.end() - 64, buffer.end(), [](std::byte b) { return b != std::byte{0}; }));
}

}  // namespace
