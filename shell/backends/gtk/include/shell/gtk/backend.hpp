#pragma once
// The GTK 3 / WebKitGTK 4.1 backend of the window shell: real windows with
// web views, the shell's local origin "shell://shell.localhost", the tray icon
// (StatusNotifierItem, XEmbed as stand-in), desktop notifications and the
// system's URL handlers.

#include "shell/backend.hpp"

#include <memory>
#include <string>
#include <vector>

namespace shell::gtk {

struct BackendOptions {
    // Names the web engine's data and cache folders (the web client's local
    // storage lives there) and the desktop entry of notifications.
    std::string identifier;
    // The name notifications are shown under, and the tray item's title.
    std::string app_name;
    // Lets WebDriver (WebKitWebDriver) drive the windows. Only the test build sets it.
    bool allow_automation = false;
};

std::shared_ptr<Backend> make_backend(BackendOptions options);

}  // namespace shell::gtk
