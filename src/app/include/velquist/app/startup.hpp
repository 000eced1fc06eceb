#pragma once
// Start-up: the application builder with the program's plugins and hooks in
// their fixed order, the context built on a thread of its own with an 8 MiB
// stack, the application built, and the event loop run for the rest of the
// process's life.

#include "velquist/app/router.hpp"
#include "velquist/app/window_hooks.hpp"

#include <velquist/server_install/command.hpp>

#include <shell/application.hpp>
#include <shell/backend.hpp>
#include <shell/platform.hpp>
#include <shell/plugins/window_state.hpp>
#include <shell/plugins/single_instance.hpp>

#include "velquist/expected.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velquist::app {

// The configuration thread's stack, whatever the environment says.
inline constexpr std::size_t CONFIG_THREAD_STACK_SIZE = 8 * 1024 * 1024;
// The configuration thread's name, as fatal reports and debuggers show it
// (the system keeps at most 15 bytes of a thread's name).
inline constexpr std::string_view CONFIG_THREAD_NAME = "velquist-config";

// The window-state plugin's settings: the file's name and the aspects it
// loads, restores, tracks and saves. Visibility and the native frame are
// never restored.
inline constexpr std::string_view WINDOW_STATE_FILE = ".window-state.json";
inline constexpr std::uint32_t WINDOW_STATE_FLAGS =
    shell::window_state::STATE_SIZE | shell::window_state::STATE_POSITION | shell::window_state::STATE_MAXIMIZED |
    shell::window_state::STATE_FULLSCREEN;

// Runs `work` on a new thread with a stack of `stack_size` bytes and the
// system thread name `name` (at most 15 bytes), and waits for it without a
// time limit. An exception that leaves `work` is a fatal stop on that
// thread. The system's error when the thread cannot be created.
Expected<Ok, shell::platform::OsError> run_on_thread_with_stack(std::size_t stack_size, std::string_view name,
                                                                const std::function<void()>& work);

// build_context on the configuration thread. Fatal stop "unable to create
// thread with 8MiB stack: <error>" when the thread cannot be created.
shell::AppContext build_context_on_config_thread();

// The plugins, in registration order. A second start of the program goes
// to `second_instance`; the window-state file lives in `window_state_folder`.
std::vector<std::shared_ptr<shell::Plugin>> make_plugins(
    shell::SecondInstanceCallback second_instance = on_second_instance,
    shell::window_state::FolderLookup window_state_folder = shell::window_state::user_state_folder());

struct StartOptions {
    // What the shell runs on: the GTK backend in the program, the headless
    // one in tests.
    std::shared_ptr<shell::Backend> backend;
    // The process's arguments, the program path first; none: the shell
    // reads the running process's own.
    std::optional<std::vector<std::string>> args;
    // The body of every `server_install` call: the server_install command;
    // tests put a double in its place.
    ServerInstallCommand server_install = server_install::server_install;
    // Where the window-state file lives: the user's state folder; tests
    // give a folder of their own.
    shell::window_state::FolderLookup window_state_folder = shell::window_state::user_state_folder();
    // What a second start of the program does in the running copy: bring
    // the window forward; the test build also records what was handed over.
    shell::SecondInstanceCallback on_second_instance = velquist::app::on_second_instance;
};

// Every step of start-up before the event loop runs. Fatal stop "failed to
// start Velquist: <diagnostic>" when the application cannot be built; a
// plugin may end the process during the build (a second copy hands over).
shell::Application start_application(StartOptions options);

// The program's entry point: start_application, then the event loop until
// an exit request ends the process with its code. Never returns.
[[noreturn]] void shell_main(StartOptions options);

}  // namespace velquist::app
