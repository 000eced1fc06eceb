#pragma once
// "notification": desktop notifications through the backend, shown under
// the configuration's identifier. Commands (arguments as the page's
// notification module sends them):
//   notify / show  {"options": {"title": string, "body"?: string}} -> null
//   batch          {"notifications": [options...]} -> null
//   is_permission_granted -> true; request_permission, permission_state -> "granted";
//   check_permissions -> {"notification": "granted"}
//   get_pending, get_active, list_channels -> [] (nothing is scheduled or
//   kept on a desktop); cancel, remove_active, create_channel,
//   delete_channel, register_action_types, register_listener,
//   remove_listener -> null.

#include "shell/plugin.hpp"

#include <memory>
#include <string_view>

namespace shell {

std::shared_ptr<Plugin> make_notification_plugin();

// The page's module window.__VELQUIST__.notification (notification.js),
// which a program adds to its pages through its context's page scripts.
std::string_view notification_script_api();

}  // namespace shell
