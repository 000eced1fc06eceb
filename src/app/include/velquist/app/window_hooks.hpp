#pragma once
// The program's behaviour around its one window and its tray icon: the
// setup hook that creates both, the way back to the window (tray click, the
// "open" item, a second start), closing that only hides, and "quit" as the
// only way out.

#include <shell/app.hpp>
#include <shell/error.hpp>
#include <shell/events.hpp>
#include <shell/menu.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace velquist::app {

inline constexpr std::string_view TRAY_ID = "main";
inline constexpr std::string_view TRAY_TOOLTIP = "Velquist";
inline constexpr std::string_view OPEN_ITEM_ID = "open";
inline constexpr std::string_view QUIT_ITEM_ID = "quit";
inline constexpr std::string_view DEFAULT_OPEN_LABEL = "Open Velquist";
inline constexpr std::string_view DEFAULT_QUIT_LABEL = "Quit";
inline constexpr std::string_view MINIMIZED_SWITCH = "--minimized";

// Creates the main window (with the navigation hooks) from its definition,
// then the tray icon with its two-item menu, then hides the window when the
// program was started with "--minimized". A shell error is returned with its
// message; a configuration without a "main" window is a fatal stop.
shell::Expected<shell::Ok, std::string> app_setup(shell::App& app);

// Unminimize, show, focus the main window, each step's failure ignored;
// nothing when there is no main window.
void show_main_window(const shell::App& app);

// "open" then "quit", labels used unchanged (empty ones too).
shell::Result<shell::Menu> build_tray_menu(const shell::App& app, std::string open_label, std::string quit_label);

// "open" shows the window, "quit" ends the program with code 0; any other
// id (letter case counts) does nothing.
void handle_tray_menu_event(shell::App& app, const shell::MenuEvent& event);

// Only the left button released over the icon shows the window.
void handle_tray_icon_event(shell::App& app, const shell::TrayIconEvent& event);

// A close request hides the window instead; other events are ignored.
void handle_window_event(const shell::Window& window, const shell::WindowEvent& event);

// A second start of the program brings the window back; its arguments and
// working directory are not read.
void on_second_instance(const shell::App& app, std::vector<std::string> args, std::string cwd);

// Whether any argument, the program path included, is exactly "--minimized".
bool has_minimized_switch(const std::vector<std::string>& args);

}  // namespace velquist::app
