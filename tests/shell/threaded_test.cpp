// Work from other threads: window, tray and menu operations carried out on
// the main thread, the async runtime, answers from worker threads.

#include "harness.hpp"
#include "shell/runtime.hpp"

#include <atomic>
#include <thread>

namespace shell_test {
namespace {

using ::testing::ElementsAre;

// Notes the thread on which each window event arrives.
class ThreadWitness final : public Plugin {
public:
    std::string_view name() const override { return "witness"; }
    void on_window_event(const Window&, const WindowEvent& event) override {
        if (event.kind() == WindowEvent::Kind::moved) {
            std::lock_guard lock(mutex);
            threads.push_back(std::this_thread::get_id());
        }
    }
    std::mutex mutex;
    std::vector<std::thread::id> threads;
};

// The worker's calls are synchronous: each returns only after the main thread has applied it,
// which is why is_minimized already reports true on the very next call.
TEST(MainThreadRule, OperationsFromAWorkerRunOnTheMainThreadAndTheWorkerWaits) {
    auto backend = std::make_shared<HeadlessBackend>();
    auto witness = std::make_shared<ThreadWitness>();
    Builder builder(backend);
    builder.setup(build_main_window).plugin(witness);
    auto app = std::move(builder).build(test_context());
    ASSERT_TRUE(app.has_value());
    const std::thread::id main_thread = std::this_thread::get_id();
    // The handle is copied into the worker's lambda by value, so the worker does not read the
    // test's local variable while the test thread is inside run.
    App handle = app->handle();
    std::thread worker;
    std::vector<std::string> results;

    // The worker is started from inside a callback run by the loop, so the loop is already running
    // when the worker queues its first operation.
    backend->when_idle([&] {
        worker = std::thread([&, handle] {
            Window window = *handle.get_window("main");
            results.push_back(window.set_position({11, 12}).has_value() ? "moved" : "not moved");
            results.push_back(window.minimize().has_value() ? "minimized" : "not minimized");
            auto minimized = window.is_minimized();
            // Both the call and the reported value must hold; a failed call counts the same as a
            // window that is not minimized.
            results.push_back(minimized && *minimized ? "is minimized" : "is not minimized");
            auto tray = handle.build_tray(tray_options("main", "from a worker"));
            auto menu = Menu::create({*MenuItem::create("open", "Open")});
            results.push_back(tray && tray->set_menu(*menu) ? "tray with menu" : "no tray");
            // Requested from the worker itself, so this value is what run returns at the check
            // below.
            handle.request_exit(9);
        });
    });
    EXPECT_EQ(app->run(), 9);
    // Joined only after run returns, and before results is read, because the worker may still be
    // finishing when the exit takes effect.
    worker.join();

    EXPECT_THAT(results, ElementsAre("moved", "minimized", "is minimized", "tray with menu"));
    // Exactly one entry, and it is the main thread's ID, so the moved event caused by the worker's
    // set_position was delivered on the main thread.
    EXPECT_THAT(witness->threads, ElementsAre(main_thread));
    // The worker's operations appear in the order they were made; the last three (hide, destroy,
    // remove) are the teardown done at exit.
    EXPECT_THAT(backend->operations(), ElementsAre("window main: create", "window main: set_position 11,12",
                                                   "window main: minimize", "tray main: create", "tray main: set_menu",
                                                   "window main: hide", "window main: destroy", "tray main: remove"));
}

// Once run has returned, no loop is left to serve a queued operation, so a call from another
// thread must return an error at once rather than block.
TEST(MainThreadRule, AfterTheEndOperationsFailInsteadOfWaitingForever) {
    auto backend = std::make_shared<HeadlessBackend>();
    Builder builder(backend);
    builder.setup(build_main_window);
    auto app = std::move(builder).build(test_context());
    ASSERT_TRUE(app.has_value());
    std::optional<Window> window;
    backend->when_idle([&] {
        // The window handle is taken while the loop runs and is kept beyond run's return.
        window = app->handle().get_window("main");
        app->handle().request_exit(0);
    });
    EXPECT_EQ(app->run(), 0);
    std::optional<Result<Ok>> shown;
    // Called from a separate thread because a call made on the main thread would run directly
    // instead of going through the queue.
    std::thread late([&] { shown = window->show(); });
    late.join();
    ASSERT_TRUE(shown.has_value());
    ASSERT_FALSE(shown->has_value());
    EXPECT_EQ(shown->error().kind, ErrorKind::not_running);
}

// Four workers each make 25 rounds, so exactly 100 rounds must succeed; a round counts only when
// both set_size and inner_size succeed.
TEST(MainThreadRule, ManyThreadsAtOnce) {
    auto backend = std::make_shared<HeadlessBackend>();
    Builder builder(backend);
    builder.setup(build_main_window);
    auto app = std::move(builder).build(test_context());
    ASSERT_TRUE(app.has_value());
    App handle = app->handle();
    std::atomic<int> succeeded = 0;
    std::vector<std::thread> workers;
    backend->when_idle([&] {
        for (int i = 0; i < 4; ++i) {
            // i is captured by value so each worker sets its own width, 100 to 103, and the calls
            // from different workers interleave.
            workers.emplace_back([&, handle, i] {
                for (int round = 0; round < 25; ++round) {
                    Window window = *handle.get_window("main");
                    if (window.set_size({static_cast<std::uint32_t>(100 + i), 100}) && window.inner_size()) {
                        ++succeeded;
                    }
                }
            });
        }
    });
    // The exit is requested only when all 100 rounds have succeeded; if any round fails, the count
    // never reaches 100 and run does not return.
    backend->when([&] { return succeeded.load() == 100; }, [&] { handle.request_exit(0); });
    EXPECT_EQ(app->run(), 0);
    for (auto& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(succeeded.load(), 100);
}

// Notes how many calls the workers had made when the exit was requested.
class ExitWitness final : public Plugin {
public:
    // Only a reference to the counter is kept, so the caller's atomic must outlive this plugin.
    explicit ExitWitness(const std::atomic<int>& calls) : calls_(calls) {}
    std::string_view name() const override { return "exit-witness"; }
    void on_run_event(const App&, const RunEvent& event) override {
        if (event.kind == RunEventKind::exit_requested) {
            // The snapshot is taken when the exit_requested event is delivered, giving the count
            // against which later calls are measured.
            calls_at_exit_request = calls_.load();
        }
    }
    // Stays -1 if exit_requested was never delivered; the test asserts it has changed.
    int calls_at_exit_request = -1;  // main thread only

private:
    const std::atomic<int>& calls_;
};

TEST(MainThreadRule, WorkersThatKeepCallingDoNotHoldOffTheExit) {
    // Every worker always has one operation waiting for the main thread, so
    // the main-thread queue is never empty for long. The loop must still
    // get its turn: once the exit is requested, only the operations queued
    // by then run, and every worker is then told that the loop has ended.
    constexpr int WORKERS = 16;
    std::atomic<int> calls = 0;
    std::atomic<int> told_ended = 0;
    auto backend = std::make_shared<HeadlessBackend>();
    auto witness = std::make_shared<ExitWitness>(calls);
    Builder builder(backend);
    builder.setup(build_main_window).plugin(witness);
    auto app = std::move(builder).build(test_context());
    ASSERT_TRUE(app.has_value());
    App handle = app->handle();
    std::vector<std::thread> workers;
    backend->when_idle([&] {
        const Window window = *handle.get_window("main");
        for (int i = 0; i < WORKERS; ++i) {
            // Each worker gets its own copy of the window handle; the loop ends only when a call
            // fails, and only a not_running failure is counted.
            workers.emplace_back([&, window] {
                while (true) {
                    auto visible = window.is_visible();
                    if (!visible) {
                        if (visible.error().kind == ErrorKind::not_running) {
                            ++told_ended;
                        }
                        return;
                    }
                    // Counted after the call has returned, so a call that ran just before the exit
                    // can still be counted after the snapshot was taken.
                    ++calls;
                }
            });
        }
    });
    // The loop is never idle while the workers run, so the exit is asked
    // for from another thread, as a tray click would be.
    std::thread requester([&, handle] {
        // Waiting for 200 calls makes sure the workers are keeping the queue busy before the exit
        // is asked for.
        while (calls.load() < 200) {
            std::this_thread::yield();
        }
        handle.request_exit(0);
    });
    EXPECT_EQ(app->run(), 0);
    requester.join();
    for (auto& worker : workers) {
        worker.join();
    }
    // Every one of the 16 workers must have ended on not_running, none on another error.
    EXPECT_EQ(told_ended.load(), WORKERS);
    // At most one queued operation per worker, and one count still to come
    // from each worker whose operation had just run.
    ASSERT_GE(witness->calls_at_exit_request, 0);
    // With 16 workers the count may grow by at most 32 after the snapshot: one queued operation
    // and one pending increment per worker.
    EXPECT_LE(calls.load() - witness->calls_at_exit_request, 2 * WORKERS);
}

TEST(MainThreadRule, WorkRunOnTheMainThreadWaitsForTheReadyEventAndForItsEnd) {
    // Work handed over before the loop is ready runs after the setup hook,
    // on the main thread, and its caller is held until it has returned; once
    // the application has ended, work is refused instead.
    auto backend = std::make_shared<HeadlessBackend>();
    auto log = std::make_shared<Log>();
    Builder builder(backend);
    builder.setup([log](App& app) {
        log->add("setup hook");
        return build_main_window(app);
    });
    auto app = std::move(builder).build(test_context());
    ASSERT_TRUE(app.has_value());
    const App handle = app->handle();
    const std::thread::id main_thread = std::this_thread::get_id();
    std::atomic<bool> first_ran = false;
    std::atomic<bool> on_main = false;
    // Started before run, so the work may be handed over before the loop is ready and has to wait
    // for it.
    std::thread worker([&, handle] {
        // Returns true only when the work ran, and holds the worker until the work has returned.
        first_ran = run_on_main_thread(handle, [&] {
            // Finding the window shows the work ran after the setup hook had created it.
            log->add(handle.get_window("main") ? "work (window there)" : "work (no window)");
            on_main = std::this_thread::get_id() == main_thread;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        });
        log->add("worker resumed");
        handle.request_exit(0);
    });
    EXPECT_EQ(app->run(), 0);
    worker.join();
    EXPECT_TRUE(first_ran.load());
    EXPECT_TRUE(on_main.load());
    EXPECT_THAT(log->entries(), ElementsAre("setup hook", "work (window there)", "worker resumed"));

    bool ran_late = false;
    // After the end, the call returns false and the work is never run.
    std::thread late([&] { EXPECT_FALSE(run_on_main_thread(handle, [&] { ran_late = true; })); });
    late.join();
    EXPECT_FALSE(ran_late);
    // Directly on the main thread it runs at once, without the queue.
    bool ran_here = false;
    auto direct_backend = std::make_shared<HeadlessBackend>();
    // This app is never run; it exists only to show the direct path.
    auto direct = Builder(direct_backend).build(test_context());
    ASSERT_TRUE(direct.has_value());
    // The caller is the main thread, so the work runs at once even though no loop is running.
    EXPECT_TRUE(run_on_main_thread(direct->handle(), [&] { ran_here = true; }));
    EXPECT_TRUE(ran_here);
}

// ---- the async runtime ----

asio::awaitable<void> answer_later(CommandCall call) {
    // The timer below needs the coroutine's own executor.
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, std::chrono::milliseconds(5));
    // The delay lets the handler return before the call is answered, so the answer comes later
    // from the task.
    co_await timer.async_wait(asio::use_awaitable);
    // The test later reads channel 3 of the "main" webview, so this id must match.
    Channel lines = bind_channel(call.webview(), 3);
    (void)lines.send("line 1");
    (void)lines.send("line 2");
    // Releasing ends the channel; the test expects both lines and the ended flag.
    lines.release();
    // Resolved only after the channel was released, so the lines and the channel's end reach the
    // page before the answer.
    call.resolve_raw(R"({"exitCode":0})");
}

TEST(Runtime, ACommandMovedToATaskAnswersFromAWorkerThread) {
    auto backend = std::make_shared<HeadlessBackend>();
    Builder builder(backend);
    builder.setup(build_main_window).invoke_handler([](CommandCall call) {
        // Returning false leaves any other command unhandled.
        if (call.command() != "long_job") {
            return false;
        }
        // The app is taken before the call is moved, because the order in which spawn's arguments
        // are evaluated is unspecified.
        App app = call.app();
        return spawn(app, answer_later(std::move(call)));
    });
    auto app = std::move(builder).build(test_context());
    ASSERT_TRUE(app.has_value());
    std::shared_ptr<headless::CallProbe> probe;
    backend->when_idle([&] {
        probe = backend->invoke("main", "long_job", Json::object());
        // The handler has only spawned the task, so no answer has been given yet.
        EXPECT_FALSE(probe->answered());  // the handler returned at once
    });
    backend->when([&] { return probe && probe->answered(); }, [&] { app->handle().request_exit(0); });
    EXPECT_EQ(app->run(), 0);
    // Exactly one answer, the one given by the task.
    ASSERT_EQ(probe->count(), 1u);
    EXPECT_EQ(probe->value()->json, R"({"exitCode":0})");
    // Every line and the end reached the page before the answer did.
    headless::ChannelLog lines = backend->channel("main", 3);
    EXPECT_THAT(lines.messages, ElementsAre("\"line 1\"", "\"line 2\""));
    EXPECT_TRUE(lines.ended);
}

// Holds the call past a short timer and then drops it without answering.
asio::awaitable<void> ends_without_answering(CommandCall call) {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, std::chrono::milliseconds(1));
    co_await timer.async_wait(asio::use_awaitable);
    (void)call;  // released here, on a worker thread, unanswered
}

TEST(Runtime, ATaskThatEndsWithoutAnsweringHasTheCallRejectedOnce) {
    auto backend = std::make_shared<HeadlessBackend>();
    Builder builder(backend);
    builder.setup(build_main_window).invoke_handler([](CommandCall call) {
        App app = call.app();
        return spawn(app, ends_without_answering(std::move(call)));
    });
    auto app = std::move(builder).build(test_context());
    ASSERT_TRUE(app.has_value());
    const auto probe = run_one_call(*backend, *app, "forgetful");
    ASSERT_EQ(probe->count(), 1u);
    EXPECT_FALSE(probe->value()->resolved);
    // The rejection carries DROPPED_CALL_TEXT encoded as a JSON string.
    EXPECT_EQ(probe->value()->json, Json(std::string(DROPPED_CALL_TEXT)).dump());
}

asio::awaitable<void> never_ends(std::shared_ptr<std::atomic<bool>> started, CommandCall call) {
    // Set before the first suspension, so the test requests the exit only once the task has
    // started.
    started->store(true);
    auto executor = co_await asio::this_coro::executor;
    // The hour-long timer keeps the task pending until the exit abandons it, so the resolve below
    // is not reached.
    asio::steady_timer timer(executor, std::chrono::hours(1));
    co_await timer.async_wait(asio::use_awaitable);
    call.resolve(nullptr);
}

TEST(Runtime, TheExitAbandonsUnfinishedTasks) {
    auto backend = std::make_shared<HeadlessBackend>();
    auto started = std::make_shared<std::atomic<bool>>(false);
    Builder builder(backend);
    builder.setup(build_main_window).invoke_handler([started](CommandCall call) {
        App app = call.app();
        return spawn(app, never_ends(started, std::move(call)));
    });
    auto app = std::move(builder).build(test_context());
    ASSERT_TRUE(app.has_value());
    backend->when_idle([&] { (void)backend->invoke("main", "forever", Json::object()); });
    backend->when([&] { return started->load(); }, [&] { app->handle().request_exit(0); });
    EXPECT_EQ(app->run(), 0);
    // After the exit, spawn refuses new tasks and returns false.
    EXPECT_FALSE(spawn(
        app->handle(),
        never_ends(started, CommandCall("x", Json(), Webview(app->handle(), "main", "main"), Resolver(nullptr), {}))));
}

TEST(Runtime, LocalRequestsAreAnsweredByTheFileProviderOffTheMainThread) {
    auto backend = std::make_shared<HeadlessBackend>();
    Builder builder(backend);
    builder.setup(build_main_window);
    auto app = std::move(builder).build(test_context());
    ASSERT_TRUE(app.has_value());
    std::shared_ptr<headless::ResponseProbe> probe;
    backend->when_idle([&] { probe = backend->fetch_local("shell://shell.localhost/chat/1"); });
    backend->when([&] { return probe && probe->answered(); }, [&] { app->handle().request_exit(0); });
    EXPECT_EQ(app->run(), 0);
    // The body must equal the requested URL, and the single header's value must be the URL's
    // scheme and host.
    LocalResponse response = *probe->value();
    EXPECT_EQ(std::string(response.body.begin(), response.body.end()), "shell://shell.localhost/chat/1");
    ASSERT_EQ(response.headers.size(), 1u);
    EXPECT_EQ(response.headers[0].value, "shell://shell.localhost");
}

}  // namespace
}  // namespace shell_test
