#pragma once
// Runs the program's real start-up path on the headless backend and drives
// it from a thread of its own, the way a user and the page would: every
// injection waits for the main thread, which runs the event loop.

#include "velquist/app/startup.hpp"

#include <shell/headless.hpp>

#include <gtest/gtest.h>

#include <shell/runtime.hpp>

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velquist::app::testing {

// Stands in for the server_install command: answers the call with the
// payload it was given and the thread it ran on.
inline asio::awaitable<void> echo_server_install(shell::CommandCall call) {
    shell::Json answer;
    if (const auto* payload = std::get_if<shell::Json>(&call.payload())) answer["payload"] = *payload;
    answer["thread"] = std::hash<std::thread::id>{}(std::this_thread::get_id());
    call.resolve(answer);
    co_return;
}

// The user's runtime folder, where the single-instance lock lives, as a
// private folder of its own while it exists: a test's program is the
// running copy there, whatever else runs on the machine.
class PrivateRuntimeFolder {
public:
    PrivateRuntimeFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velquist-app-run-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
        previous_ =
            std::getenv("XDG_RUNTIME_DIR") ? std::optional<std::string>(std::getenv("XDG_RUNTIME_DIR")) : std::nullopt;
        ::setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
    }
    PrivateRuntimeFolder(const PrivateRuntimeFolder&) = delete;
    PrivateRuntimeFolder& operator=(const PrivateRuntimeFolder&) = delete;
    ~PrivateRuntimeFolder() {
        if (previous_) {
            ::setenv("XDG_RUNTIME_DIR", previous_->c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::optional<std::string> previous_;
};

class ProgramTest : public ::testing::Test {
protected:
    PrivateRuntimeFolder runtime_folder;
    std::shared_ptr<shell::headless::HeadlessBackend> backend = std::make_shared<shell::headless::HeadlessBackend>();
    // The running program's handle, for calling its hooks directly.
    std::optional<shell::App> app;
    // The program's start-up options on this fixture's backend, with the
    // install double.
    StartOptions options(std::vector<std::string> args) const {
        StartOptions options;
        options.backend = backend;
        options.args = std::move(args);
        options.server_install = echo_server_install;
        // No window-state file: these tests leave the user's folders alone.
        options.window_state_folder = [](std::string_view) {
            return velquist::Expected<std::filesystem::path, std::string>(
                velquist::Unexpected{std::string("no state folder in these tests")});
        };
        return options;
    }

    // Starts the program with `args` (the program path first), runs `drive`
    // on its own thread once set-up is done, then picks the tray's "quit"
    // unless `drive` ended the program itself. The exit code of the run.
    int run_program(std::vector<std::string> args, const std::function<void()>& drive) {
        return run_program_with(options(std::move(args)), drive);
    }

    // Like run_program, with start options the test has changed.
    int run_program_with(StartOptions start, const std::function<void()>& drive) {
        shell::Application application = start_application(std::move(start));
        app = application.handle();
        std::thread driver;
        backend->when_idle([&] {
            driver = std::thread([&] {
                drive();
                backend->activate_menu_item("main", "quit");
            });
        });
        const int code = application.run();
        if (driver.joinable()) driver.join();
        return code;
    }

    bool visible(std::string_view label = "main") const {
        const auto window = backend->window(label);
        return window.has_value() && window->visible;
    }

    std::size_t count_operation(std::string_view operation) const {
        const auto operations = backend->operations();
        return static_cast<std::size_t>(std::count(operations.begin(), operations.end(), operation));
    }

    // Position of the first `operation`, or the number of operations.
    std::size_t position_of(std::string_view operation) const {
        const auto operations = backend->operations();
        return static_cast<std::size_t>(std::find(operations.begin(), operations.end(), operation) -
                                        operations.begin());
    }
};

}  // namespace velquist::app::testing
