#pragma once
// The program's tray icon: its id and tooltip, its two-item menu ("open",
// "quit"), and what its menu items and clicks do. "quit" is the program's
// only way out.

#include <shell/app.hpp>
#include <shell/error.hpp>
#include <shell/events.hpp>
#include <shell/menu.hpp>

#include <string>
#include <string_view>

namespace velquist::app {

inline constexpr std::string_view TRAY_ID = "main";
inline constexpr std::string_view TRAY_TOOLTIP = "Velquist";
inline constexpr std::string_view OPEN_ITEM_ID = "open";
inline constexpr std::string_view QUIT_ITEM_ID = "quit";
inline constexpr std::string_view DEFAULT_OPEN_LABEL = "Open Velquist";
inline constexpr std::string_view DEFAULT_QUIT_LABEL = "Quit";

// "open" then "quit", labels used unchanged (empty ones too).
shell::Result<shell::Menu> build_tray_menu(const shell::App& app, std::string open_label, std::string quit_label);

// "open" shows the window, "quit" ends the program with code 0; any other
// id (letter case counts) does nothing.
void handle_tray_menu_event(shell::App& app, const shell::MenuEvent& event);

// Only the left button released over the icon shows the window.
void handle_tray_icon_event(shell::App& app, const shell::TrayIconEvent& event);

}  // namespace velquist::app
