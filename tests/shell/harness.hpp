#pragma once
// A small application on the headless backend for the shell's tests: a
// context with one window definition ("main", created by the setup hook)
// and a test permission set, and a plugin that writes what it sees into a
// shared log.

#include "shell/headless.hpp"
#include "shell/shell.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace shell_test {

using namespace shell;
using headless::HeadlessBackend;

// Thread-safe list of what happened, in order.
class Log {
public:
    void add(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    std::vector<std::string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

class EchoFiles final : public FileProvider {
public:
    LocalResponse serve(const LocalRequest& request, std::string_view local_origin) const override {
        LocalResponse response;
        response.headers = {{"Access-Control-Allow-Origin", std::string(local_origin)}};
        response.body.assign(request.url.begin(), request.url.end());
        return response;
    }
};

inline GrantedCommand local_grant(std::string window_pattern = "main") {
    return GrantedCommand{CallContext::local(), {std::move(window_pattern)}, {}, std::nullopt};
}

inline WindowConfig main_window_config() {
    WindowConfig config;
    config.label = "main";
    config.title = "Test";
    config.width = 1000;
    config.height = 700;
    config.create = false;
    return config;
}

inline AppContext test_context() {
    AppContext context;
    context.config.product_name = "Test";
    context.config.identifier = "com.example.test";
    context.config.version = *SemVer::parse("1.2.3");
    context.config.windows = {main_window_config()};
    context.files = std::make_unique<EchoFiles>();
    for (const char* command : {"plugin:window|close", "plugin:window|minimize", "plugin:window|toggle_maximize",
                                "plugin:window|start_dragging", "plugin:notification|notify",
                                "plugin:window|no_such_command", "plugin:absent|anything"}) {
        context.permissions.granted[command] = {local_grant()};
    }
    context.page_scripts = {"/* page script */"};
    return context;
}

class RecordingPlugin final : public Plugin {
public:
    RecordingPlugin(std::string name, std::shared_ptr<Log> log) : name_(std::move(name)), log_(std::move(log)) {}

    std::string_view name() const override { return name_; }

    Expected<SetupOutcome, std::string> setup(const App&) override {
        log_->add(name_ + ": setup");
        if (!setup_error.empty()) {
            return Unexpected<std::string>{setup_error};
        }
        return SetupOutcome::proceed();
    }

    void on_run_event(const App& app, const RunEvent& event) override {
        switch (event.kind) {
            case RunEventKind::ready: log_->add(name_ + ": ready"); break;
            case RunEventKind::exit_requested:
                log_->add(name_ + ": exit requested " + std::to_string(event.exit_code));
                break;
            case RunEventKind::exit: {
                // The windows must still be there (and shown) at the exit event.
                auto window = app.get_window("main");
                bool visible = window && window->is_visible().has_value() && *window->is_visible();
                log_->add(name_ + ": exit " + std::to_string(event.exit_code) + (visible ? " (main shown)" : ""));
                break;
            }
        }
    }

    void on_window_created(const Window& window) override { log_->add(name_ + ": created " + window.label()); }

    void release(const App&) override { log_->add(name_ + ": release"); }

    std::string page_script() const override { return "/* " + name_ + " */"; }

    std::string setup_error;

private:
    std::string name_;
    std::shared_ptr<Log> log_;
};

inline TrayOptions tray_options(std::string id, std::string tooltip = {}) {
    TrayOptions options;
    options.id = std::move(id);
    options.tooltip = std::move(tooltip);
    return options;
}

// The setup hook of most tests: the main window from its definition.
inline Expected<Ok, std::string> build_main_window(App& app) {
    auto window = app.build_window(main_window_config(), {});
    if (!window) {
        return Unexpected<std::string>{window.error().message};
    }
    return Ok{};
}

// Runs `application` until the main window's page has made one call of
// `command` and had its answer, then ends the run with code 0; the call.
inline std::shared_ptr<headless::CallProbe> run_one_call(HeadlessBackend& backend, Application& application,
                                                         std::string command, InvokePayload payload = Json::object()) {
    std::shared_ptr<headless::CallProbe> probe;
    backend.when_idle([&] { probe = backend.invoke("main", std::move(command), std::move(payload)); });
    backend.when([&] { return probe && probe->answered(); }, [&] { application.handle().request_exit(0); });
    EXPECT_EQ(application.run(), 0);
    return probe;
}

}  // namespace shell_test
