/*
 * Runs the shell entry point and its start-up helpers inside gtest death tests against the
 * fixture's headless backend. It checks that a full run quits with code 0 and that each kind of
 * start-up failure ends the process with a specific message. Every test body runs in a separate
 * child process, so checks inside it go through require, which reports a failed condition only as
 * exit code 3. The configuration-thread tests call run_on_thread_with_stack directly, and the last
 * one first limits the address space so the thread's stack cannot be reserved.
 */
#include "program_fixture.hpp"

#include "velquist/app/context.hpp"
#include "velquist/app/startup.hpp"
#include "velquist/app/window_hooks.hpp"

#include <velquist/files/embedded/client.hpp>

#include <shell/fatal.hpp>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <new>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

using velquist::app::testing::ProgramTest;

class StartUpPath : public ProgramTest {
protected:
    // The threadsafe style re-executes the test binary for each death test instead of forking the
    // current process, so the child does not inherit a process that may already be running
    // threads.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// In the child of a death test nothing reports back but the exit code: a
// failed check ends the child with code 3 instead of the regular 0.
void require(bool condition) {
    // std::_Exit skips atexit handlers and static destructors, so the child ends with exactly this
    // code and nothing else runs after the failed check.
    if (!condition) std::_Exit(3);
}

// The idle callback runs from inside shell_main's event loop once start-up is done; the empty
// regex accepts any stderr, so only the exit code decides the result.
TEST_F(StartUpPath, ShellMainRunsEndToEndAndQuitExitsWithZero) {
    EXPECT_EXIT(
        {
            backend->when_idle([this] {
                require(backend->window("main").has_value());
                require(!backend->window("main")->visible);  // created shown, then hidden
                // position_of gives an entry's index in the backend's operation log, so a smaller
                // index means the entry was recorded earlier.
                require(position_of("window main: create") < position_of("window main: hide"));
                const auto tray = backend->tray("main");
                require(tray.has_value() && tray->params.menu.has_value());
                // The menu must hold exactly two entries, "open" first and "quit" second.
                require(tray->params.menu->items().size() == 2);
                require(tray->params.menu->items()[0].id == "open");
                require(tray->params.menu->items()[1].id == "quit");
                // Activating "quit" is what makes shell_main return, so the child exits with 0 and
                // ExitedWithCode(0) is satisfied.
                backend->activate_menu_item("main", "quit");
            });
            velquist::app::shell_main(options({"velquist", "--minimized"}));
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(StartUpPath, AWindowThatCannotBeBuiltStopsTheProgram) {
    // backend->fail makes the named operation fail with the given text; the regex's ".*" lets any
    // wording sit between the setup-hook prefix and that text.
    EXPECT_DEATH(
        {
            backend->fail("window main: create", "no display to show the window on");
            velquist::app::shell_main(options({"velquist"}));
        },
        "Failed to setup app: error encountered during setup hook: .*no display to show the window on");
}

TEST_F(StartUpPath, ATrayThatCannotBeBuiltStopsTheProgram) {
    EXPECT_DEATH(
        {
            backend->fail("tray main: create", "no notification area");
            velquist::app::shell_main(options({"velquist"}));
        },
        "Failed to setup app: error encountered during setup hook: .*no notification area");
}

TEST_F(StartUpPath, AnApplicationThatCannotBeBuiltStopsTheProgram) {
    // With no backend, building the application itself fails, and shell_main is expected to report
    // this under the start-up prefix rather than the setup-hook one.
    backend = nullptr;
    EXPECT_DEATH(velquist::app::shell_main(options({"velquist"})), "failed to start Velquist: ");
}

// Relabelling the first configured window leaves no window called "main", so app_setup must stop
// with a message that names shell.conf.json.
TEST_F(StartUpPath, AConfigurationWithoutMainWindowStopsInTheSetupHook) {
    EXPECT_DEATH(
        {
            shell::AppContext context = velquist::app::build_context(velquist::files::embedded::client);
            context.config.windows[0].label = "other";
            shell::Builder builder(backend);
            builder.args({"velquist"});
            builder.setup(velquist::app::app_setup);
            auto application = std::move(builder).build(std::move(context));
            if (application) (void)application->run();
            std::_Exit(3);
        },
        "main window in shell.conf.json");
}

TEST_F(StartUpPath, AFatalErrorWhileConfiguringNamesTheConfigurationThread) {
    using velquist::app::CONFIG_THREAD_NAME;
    using velquist::app::CONFIG_THREAD_STACK_SIZE;
    using velquist::app::run_on_thread_with_stack;
    // A fatal stop raised on the configuration thread must name that thread, in backticks, before
    // the message.
    EXPECT_DEATH((void)run_on_thread_with_stack(CONFIG_THREAD_STACK_SIZE, CONFIG_THREAD_NAME,
                                                [] { shell::fatal_stop("the context cannot be built"); }),
                 "thread `velquist-config`.*: the context cannot be built");
    // An exception must not escape the thread unreported: each one is a
    // fatal stop of its own, reported from that thread.
    EXPECT_DEATH(
        (void)run_on_thread_with_stack(CONFIG_THREAD_STACK_SIZE, CONFIG_THREAD_NAME, [] { throw std::bad_alloc(); }),
        "thread `velquist-config`.*: out of memory");
    EXPECT_DEATH((void)run_on_thread_with_stack(CONFIG_THREAD_STACK_SIZE, CONFIG_THREAD_NAME,
                                                [] { throw std::runtime_error("invalid package version"); }),
                 "thread `velquist-config`.*: invalid package version");
    // A thrown int does not derive from std::exception, so it has no text of its own and is
    // reported as "unknown exception".
    EXPECT_DEATH((void)run_on_thread_with_stack(CONFIG_THREAD_STACK_SIZE, CONFIG_THREAD_NAME, [] { throw 7; }),
                 "thread `velquist-config`.*: unknown exception");
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC defines these macros when building with AddressSanitizer or ThreadSanitizer.
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

// Reads the first field of /proc/self/statm, the total program size in pages, and converts it to
// bytes; for example, 50000 pages of 4096 bytes give 204800000. If the file cannot be read, pages
// stays 0 and the result is 0.
std::size_t virtual_memory_size() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

TEST_F(StartUpPath, NoRoomForTheConfigurationThreadsStackStopsTheProgram) {
    if (SANITIZED) GTEST_SKIP() << "sanitizers reserve address space in ways an address-space limit breaks";
    // The limit is set only inside the child, so the test process keeps its address space. A
    // setrlimit failure exits with 3, which fails the message match. Creating the thread must then
    // fail and print the OS error text and number.
    EXPECT_DEATH(
        {
            // Room for a little more heap, not for an 8 MiB stack.
            rlimit limit{};
            limit.rlim_cur = virtual_memory_size() + 2 * 1024 * 1024;
            limit.rlim_max = RLIM_INFINITY;
            if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
            (void)velquist::app::build_context_on_config_thread();
            std::_Exit(3);
        },
        "unable to create thread with 8MiB stack: .+ \\(os error [0-9]+\\)");
}

}  // namespace
