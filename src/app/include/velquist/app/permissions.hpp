#pragma once
// Which of the shell's plugin commands the web client may call: start at
// sign-in, notifications, and the four window commands its own title bar
// needs, for the main window and from the local origin only. Everything else
// is refused by the shell's gate.

#include <shell/permissions.hpp>

#include <array>
#include <string_view>

namespace velquist::app {

// In byte order, as the authority's map keeps them.
inline constexpr std::array<std::string_view, 24> GRANTED_COMMANDS = {
    "plugin:autostart|disable",
    "plugin:autostart|enable",
    "plugin:autostart|is_enabled",
    "plugin:notification|batch",
    "plugin:notification|cancel",
    "plugin:notification|check_permissions",
    "plugin:notification|create_channel",
    "plugin:notification|delete_channel",
    "plugin:notification|get_active",
    "plugin:notification|get_pending",
    "plugin:notification|is_permission_granted",
    "plugin:notification|list_channels",
    "plugin:notification|notify",
    "plugin:notification|permission_state",
    "plugin:notification|register_action_types",
    "plugin:notification|register_listener",
    "plugin:notification|remove_active",
    "plugin:notification|remove_listener",
    "plugin:notification|request_permission",
    "plugin:notification|show",
    "plugin:window|close",
    "plugin:window|minimize",
    "plugin:window|start_dragging",
    "plugin:window|toggle_maximize",
};

// One local grant for window "main" per name; nothing denied; the program's
// own commands untested (no app manifest).
shell::PermissionAuthority build_permission_authority();

}  // namespace velquist::app
