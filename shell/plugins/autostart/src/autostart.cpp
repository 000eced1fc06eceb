// The autostart plugin: its command table and the tasks that run the
// sign-in rules (sign_in_entry.hpp) on the async runtime.

#include "shell/plugins/autostart.hpp"

#include "autostart_scripts.hpp"
#include "shell/autostart/sign_in_entry.hpp"

#include "shell/runtime.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace shell {
namespace {

using autostart::SignInSettings;
using platform::OsError;

// What the plugin fixed at set-up, shared read-only with the running tasks.
struct SignInContext {
    std::shared_ptr<const platform::SignInStore> store;
    SignInSettings settings;
};

// One command: the rule it runs and its answer for the page.
using CommandRule = velquist::Expected<Json, OsError> (*)(const SignInContext& context);

velquist::Expected<Json, OsError> run_enable(const SignInContext& context) {
    return autostart::enable(*context.store, context.settings).transform([](Ok) { return Json(nullptr); });
}

velquist::Expected<Json, OsError> run_disable(const SignInContext& context) {
    return autostart::disable(*context.store, context.settings).transform([](Ok) { return Json(nullptr); });
}

velquist::Expected<Json, OsError> run_is_enabled(const SignInContext& context) {
    return autostart::is_enabled(*context.store, context.settings).transform([](bool enabled) {
        return Json(enabled);
    });
}

constexpr std::array<std::pair<std::string_view, CommandRule>, 3> COMMANDS = {{
    {"enable", run_enable},
    {"disable", run_disable},
    {"is_enabled", run_is_enabled},
}};

asio::awaitable<void> run_task(CommandCall call, CommandRule rule, std::shared_ptr<const SignInContext> context) {
    auto answer = rule(*context);
    if (answer) {
        call.resolve(*answer);
    } else {
        call.reject(platform::describe(answer.error()));
    }
    co_return;
}

// The path as UTF-8 text, whatever the system's own form of paths.
std::string path_text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

class AutostartPlugin final : public Plugin {
public:
    explicit AutostartPlugin(AutostartOptions options) : options_(std::move(options)) {
        if (!options_.store) options_.store = platform::make_sign_in_store();
        if (!options_.executable_path) options_.executable_path = [] { return platform::executable_path(); };
    }

    std::string_view name() const override { return "autostart"; }

    Expected<SetupOutcome, std::string> setup(const App& app) override {
        const auto app_context = app.context();
        if (!app_context) return Unexpected<std::string>{"the application has ended"};
        auto program = options_.executable_path();
        if (!program) {
            return Unexpected<std::string>{"the running program's path is unknown: " +
                                           platform::describe(program.error())};
        }
        auto context = std::make_shared<SignInContext>();
        context->store = options_.store;
        context->settings.entry_name = app_context->package_info.name;
        context->settings.command = {path_text(*program), options_.launch_arguments};
        context_ = std::move(context);
        return SetupOutcome::proceed();
    }

    bool handle_command(std::string_view command, CommandCall call) override {
        const auto entry = std::find_if(COMMANDS.begin(), COMMANDS.end(),
                                        [&](const auto& candidate) { return candidate.first == command; });
        if (entry == COMMANDS.end()) return false;
        if (!context_) {
            call.reject("the autostart plugin is not set up");
            return true;
        }
        // Commands come only once the application is built, after set-up;
        // a call that cannot be spawned (the application is ending) is
        // rejected by its dropped resolver.
        const App app = call.app();
        (void)spawn(app, run_task(std::move(call), entry->second, context_));
        return true;
    }

private:
    AutostartOptions options_;
    std::shared_ptr<const SignInContext> context_;
};

}  // namespace

std::shared_ptr<Plugin> make_autostart_plugin(AutostartOptions options) {
    return std::make_shared<AutostartPlugin>(std::move(options));
}

std::string_view autostart_script_api() { return autostart_scripts::autostart_js; }

}  // namespace shell
