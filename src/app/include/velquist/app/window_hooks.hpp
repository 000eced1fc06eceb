#pragma once
// The program's behaviour around its one window: the setup hook that creates
// it and the tray icon, the way back to the window (the tray, a second
// start), and closing that only hides. The tray's menu and clicks are in
// tray_menu.hpp.

#include <shell/app.hpp>
#include <shell/error.hpp>
#include <shell/events.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace velquist::app {

inline constexpr std::string_view MINIMIZED_SWITCH = "--minimized";

// Creates the main window (with the navigation hooks) from its definition,
// then the tray icon with its two-item menu, then hides the window when the
// program was started with "--minimized". A shell error is returned with its
// message; a configuration without a "main" window is a fatal stop.
shell::Expected<shell::Ok, std::string> app_setup(shell::App& app);

// Unminimize, show, focus the main window, each step's failure ignored;
// nothing when there is no main window.
void show_main_window(const shell::App& app);

// A close request hides the window instead; other events are ignored.
void handle_window_event(const shell::Window& window, const shell::WindowEvent& event);

// A second start of the program brings the window back; its arguments and
// working directory are not read.
void on_second_instance(const shell::App& app, std::vector<std::string> args, std::string cwd);

// Whether any argument, the program path included, is exactly "--minimized".
bool has_minimized_switch(const std::vector<std::string>& args);

}  // namespace velquist::app
