#include "velquist/app/window_hooks.hpp"

#include "velquist/app/config.hpp"
#include "velquist/app/navigation.hpp"
#include "velquist/app/tray_menu.hpp"

#include <shell/config.hpp>
#include <shell/fatal.hpp>

#include <algorithm>
#include <optional>
#include <utility>

namespace velquist::app {

namespace {

std::optional<shell::WindowConfig> find_main_window_config(const shell::App& app) {
    const auto context = app.context();
    if (context == nullptr) return std::nullopt;
    for (const auto& window : context->config.windows) {
        if (window.label == MAIN_WINDOW_LABEL) return window;
    }
    return std::nullopt;
}

std::optional<shell::Icon> default_window_icon(const shell::App& app) {
    const auto context = app.context();
    if (context == nullptr) return std::nullopt;
    return context->default_window_icon;
}

// The set-up reports a failure by its text alone.
std::string message_of(shell::Error error) { return std::move(error.message); }

}  // namespace

shell::Expected<shell::Ok, std::string> app_setup(shell::App& app) {
    const std::optional<shell::WindowConfig> definition = find_main_window_config(app);
    if (!definition) {
        std::string message = "main window in ";
        message += shell::CONFIG_FILE_NAME;
        shell::fatal_stop(message);
    }

    // The window-state plugin restores size and position while the window
    // is built, so before the tray exists and before any hide below.
    VELQUIST_TRY_VOID(app.build_window(*definition, main_window_hooks(app)).transform_error(message_of));

    auto menu = build_tray_menu(app, std::string(DEFAULT_OPEN_LABEL), std::string(DEFAULT_QUIT_LABEL));
    if (!menu) return shell::Unexpected{message_of(std::move(menu).error())};

    shell::TrayOptions tray;
    tray.id = std::string(TRAY_ID);
    tray.tooltip = std::string(TRAY_TOOLTIP);
    tray.menu = std::move(*menu);
    tray.show_menu_on_left_click = false;
    tray.on_menu_event = handle_tray_menu_event;
    tray.on_tray_icon_event = handle_tray_icon_event;
    tray.icon = default_window_icon(app);
    VELQUIST_TRY_VOID(app.build_tray(std::move(tray)).transform_error(message_of));

    if (has_minimized_switch(app.args())) {
        if (const auto window = app.get_window(MAIN_WINDOW_LABEL)) (void)window->hide();
    }
    return shell::Ok{};
}

void show_main_window(const shell::App& app) {
    const auto window = app.get_window(MAIN_WINDOW_LABEL);
    if (!window) return;
    // Each step is tried even when the one before failed.
    (void)window->unminimize();
    (void)window->show();
    (void)window->set_focus();
}

void handle_window_event(const shell::Window& window, const shell::WindowEvent& event) {
    if (event.kind() != shell::WindowEvent::Kind::close_requested) return;
    // The program lives in the tray; only "quit" ends it.
    event.prevent_close();
    (void)window.hide();
}

void on_second_instance(const shell::App& app, std::vector<std::string> args, std::string cwd) {
    // A second start with "--minimized" still brings the window forward.
    (void)args;
    (void)cwd;
    show_main_window(app);
}

bool has_minimized_switch(const std::vector<std::string>& args) {
    return std::any_of(args.begin(), args.end(), [](const std::string& arg) { return arg == MINIMIZED_SWITCH; });
}

}  // namespace velquist::app
