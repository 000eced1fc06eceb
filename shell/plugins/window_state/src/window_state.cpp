/*
 * Connects the window-state rules to the shell. WindowStatePlugin reads the state file once in
 * setup into a StateKeeper, hands each new window and its moved, resized and close-requested
 * events to that keeper through a ShellWindowOperations wrapper, and writes the file when the app
 * exits or a page calls save_window_state. Pages can also restore one window by label and ask for
 * the file name. Every hook first checks that setup created the keeper.
 */
#include "shell/plugins/window_state.hpp"

#include "shell/window_state/state_keeper.hpp"
#include "window_state_scripts.hpp"

#include <shell/platform.hpp>

#include <array>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>

namespace shell::window_state {

namespace {

using velquist::Unexpected;

template <class T>
Outcome<T> outcome(Result<T> result) {
    // Keeps only the error's message, so shell results fit the string-error Outcome the rules use.
    return std::move(result).transform_error([](Error error) { return std::move(error.message); });
}

// The shell's window handle as the window-state rules see it.
class ShellWindowOperations final : public WindowOperations {
public:
    // Stores the Window it is given; a wrapper is built per call or event and lives only while the
    // keeper uses it.
    explicit ShellWindowOperations(Window window) : window_(std::move(window)) {}

    Outcome<WindowSize> inner_size() override {
        VELQUIST_TRY(const auto size, outcome(window_.inner_size()));
        return WindowSize{size.width, size.height};
    }
    Outcome<WindowPosition> outer_position() override {
        VELQUIST_TRY(const auto position, outcome(window_.outer_position()));
        return WindowPosition{position.x, position.y};
    }
    Outcome<bool> is_maximized() override { return outcome(window_.is_maximized()); }
    Outcome<bool> is_minimized() override { return outcome(window_.is_minimized()); }
    Outcome<bool> is_fullscreen() override { return outcome(window_.is_fullscreen()); }
    Outcome<bool> is_visible() override { return outcome(window_.is_visible()); }
    Outcome<bool> is_decorated() override { return outcome(window_.is_decorated()); }
    // Each monitor becomes its rectangle in the virtual screen, position as left and top, size as
    // width and height, in the order the shell lists them.
    Outcome<std::vector<MonitorArea>> available_monitors() override {
        VELQUIST_TRY(const std::vector<Monitor> monitors, outcome(window_.available_monitors()));
        std::vector<MonitorArea> areas;
        for (const Monitor& monitor : monitors) {
            areas.push_back({monitor.position.x, monitor.position.y, monitor.size.width, monitor.size.height});
        }
        return areas;
    }

    Outcome<Ok> set_position(WindowPosition position) override {
        return outcome(window_.set_position({position.x, position.y}));
    }
    Outcome<Ok> set_size(WindowSize size) override { return outcome(window_.set_size({size.width, size.height})); }
    Outcome<Ok> maximize() override { return outcome(window_.maximize()); }
    Outcome<Ok> set_fullscreen(bool fullscreen) override { return outcome(window_.set_fullscreen(fullscreen)); }
    Outcome<Ok> set_decorations(bool decorated) override { return outcome(window_.set_decorations(decorated)); }
    Outcome<Ok> show() override { return outcome(window_.show()); }
    Outcome<Ok> set_focus() override { return outcome(window_.set_focus()); }

private:
    Window window_;
};

// An empty identifier when the app has no context; the folder lookup decides what that yields.
std::string identifier_of(const App& app) {
    auto context = app.context();
    return context ? context->config.identifier : std::string();
}

// The file's whole text, or why it cannot be read.
Outcome<std::string> read_whole_file(const std::filesystem::path& path) {
    // Binary mode reads the bytes unchanged, so the parser sees exactly what was written.
    std::ifstream file(path, std::ios::binary);
    if (!file) return Unexpected{"cannot open " + path.string()};
    std::ostringstream text;
    text << file.rdbuf();
    // Only bad() counts as a read failure; an empty file gives an empty text, which the parser
    // then refuses.
    if (file.bad()) return Unexpected{"cannot read " + path.string()};
    return text.str();
}

// The flags a page passes: an unsigned 32-bit integer.
velquist::Expected<std::uint32_t, std::string> read_flags(const InvokePayload& payload, std::string_view command) {
    VELQUIST_TRY(const Json* const value, arg_value(payload, command, "flags"));
    const Json& flags = *value;
    // Only JSON integers pass: 3 does, 3.0 or "3" gets a type error.
    if (!flags.is_number_integer()) return Unexpected{wrap_arg_error("flags", command, invalid_type(flags, "u32"))};
    // Unsigned and signed integers are range-checked separately; 63 passes, -1 and 4294967296 fail
    // with a value error.
    const bool in_range =
        flags.is_number_unsigned()
            ? flags.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()
            : flags.get<std::int64_t>() >= 0 && flags.get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max();
    if (in_range) return static_cast<std::uint32_t>(flags.get<std::int64_t>());
    return Unexpected{wrap_arg_error("flags", command, invalid_value(flags, "u32"))};
}

class WindowStatePlugin final : public Plugin {
public:
    explicit WindowStatePlugin(PluginOptions options) : options_(std::move(options)) {}

    std::string_view name() const override { return PLUGIN_NAME; }

    Expected<SetupOutcome, std::string> setup(const App& app) override {
        // The keeper is created even when loading fails, then starting from an empty map.
        keeper_ = std::make_unique<StateKeeper>(options_.flags, load(identifier_of(app)));
        return SetupOutcome::proceed();
    }

    void on_window_created(const Window& window) override {
        if (!keeper_) return;
        ShellWindowOperations operations(window);
        keeper_->restore_state(window.label(), operations, options_.flags);
    }

    void on_window_event(const Window& window, const WindowEvent& event) override {
        if (!keeper_) return;
        ShellWindowOperations operations(window);
        // Only moves, resizes and close requests update the cache; destroyed and focused events
        // change nothing.
        switch (event.kind()) {
            case WindowEvent::Kind::moved:
                keeper_->window_moved(window.label(), operations, {event.position().x, event.position().y});
                break;
            case WindowEvent::Kind::resized:
                keeper_->window_resized(window.label(), operations, {event.size().width, event.size().height});
                break;
            case WindowEvent::Kind::close_requested: keeper_->close_requested(window.label(), operations); break;
            case WindowEvent::Kind::destroyed:
            case WindowEvent::Kind::focused: break;
        }
    }

    void on_run_event(const App& app, const RunEvent& event) override {
        // Exit captures every open window with the plugin's own flags; the save's outcome is
        // ignored.
        if (event.kind == RunEventKind::exit) (void)save(app, options_.flags);
    }

    // The command name picks a member function from a fixed table; true means it was handled,
    // false that this plugin does not know the name.
    bool handle_command(std::string_view command, CommandCall call) override {
        using Handler = void (WindowStatePlugin::*)(std::string_view, CommandCall&);
        static constexpr std::array<std::pair<std::string_view, Handler>, 3> commands = {{
            {"save_window_state", &WindowStatePlugin::save_command},
            {"restore_state", &WindowStatePlugin::restore_command},
            {"filename", &WindowStatePlugin::filename_command},
        }};
        for (const auto& [name, handler] : commands) {
            if (name == command) {
                (this->*handler)(command, call);
                return true;
            }
        }
        return false;
    }

private:
    // Every failure gives an empty map; the file stays as it is until the
    // next save replaces it.
    StateMap load(const std::string& identifier) const {
        // Looks up the folder by app identifier; a missing folder, an unreadable file or an
        // unusable text each end in an empty map.
        auto folder = options_.state_folder(identifier);
        if (!folder) return {};
        auto text = read_whole_file(*folder / options_.filename);
        if (!text) return {};
        auto states = read_state_file(*text);
        return states ? std::move(*states) : StateMap{};
    }

    Outcome<Ok> save(const App& app, std::uint32_t flags) {
        // A save before setup has no map to write, so it fails with a reason.
        if (!keeper_) return Unexpected{std::string("the plugin is not set up")};
        VELQUIST_TRY(const std::filesystem::path folder, options_.state_folder(identifier_of(app)));
        // Open windows keyed by label so the keeper can look up each remembered label; when two
        // windows share a label, emplace keeps the first. The lookup hands out pointers into this
        // map, which lives until the capture ends.
        std::map<std::string, ShellWindowOperations, std::less<>> open;
        for (Window& window : app.windows()) open.emplace(window.label(), window);
        const auto find_open = [&](std::string_view label) -> WindowOperations* {
            auto found = open.find(label);
            return found == open.end() ? nullptr : &found->second;
        };
        // The flags may differ from the plugin's own: a page's save can capture other aspects than
        // the events track.
        VELQUIST_TRY(const StateMap states, keeper_->capture_open_windows(find_open, flags));
        VELQUIST_TRY(const std::string text, write_state_file(states));
        std::error_code error;
        // The folder may not exist yet on a first save, so it is created before the file is
        // replaced.
        std::filesystem::create_directories(folder, error);
        if (error) return Unexpected{error.message()};
        // The old file stays whole until the new one is complete on disk.
        auto written = platform::replace_file(folder / options_.filename, text);
        if (!written) return Unexpected{platform::describe(written.error())};
        return Ok{};
    }

    // Resolves with null on success; a bad flags argument or any failing save step rejects with
    // its reason.
    void save_command(std::string_view command, CommandCall& call) {
        auto flags = read_flags(call.payload(), command);
        if (!flags) {
            call.reject(flags.error());
            return;
        }
        if (auto saved = save(call.app(), *flags); !saved) {
            call.reject(saved.error());
            return;
        }
        call.resolve(nullptr);
    }

    // Checks the label, then the flags, then that the window exists, rejecting at the first
    // failure; the restore uses the page's flags and its own failures are not reported.
    void restore_command(std::string_view command, CommandCall& call) {
        auto label = read_string_arg(call.payload(), command, "label");
        if (!label) {
            call.reject(label.error());
            return;
        }
        auto flags = read_flags(call.payload(), command);
        if (!flags) {
            call.reject(flags.error());
            return;
        }
        auto window = call.app().get_window(*label);
        if (!window) {
            call.reject("no window labelled `" + *label + "`");
            return;
        }
        // Without a keeper nothing is applied, yet the call still resolves.
        if (keeper_) {
            ShellWindowOperations operations(*window);
            keeper_->restore_state(*label, operations, *flags);
        }
        call.resolve(nullptr);
    }

    // Gives the configured file name only, not its folder.
    void filename_command(std::string_view, CommandCall& call) { call.resolve(options_.filename); }

    PluginOptions options_;
    std::unique_ptr<StateKeeper> keeper_;
};

}  // namespace

// The default folder lookup: the platform's per-user state folder for the identifier, with
// platform errors turned into text.
FolderLookup user_state_folder() {
    return [](std::string_view identifier) -> velquist::Expected<std::filesystem::path, std::string> {
        return platform::user_folder(platform::UserFolder::state, identifier).transform_error(platform::describe);
    };
}

}  // namespace shell::window_state

namespace shell {

// The options are moved into the plugin, which is returned as a shared Plugin.
std::shared_ptr<Plugin> make_window_state_plugin(window_state::PluginOptions options) {
    return std::make_shared<window_state::WindowStatePlugin>(std::move(options));
}

// The page-side script text bundled with the plugin.
std::string_view window_state_script_api() { return window_state_scripts::window_state_js; }

}  // namespace shell
