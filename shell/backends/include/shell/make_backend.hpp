#pragma once
// The backend this build was configured with (the CMake option
// VELQUIST_BACKEND: "gtk", the default on Linux, or "headless"). Each
// backend implements this one factory, and the build's target
// `shell_backend` is the chosen backend's library, so a program starts the
// shell without naming a backend.

#include "shell/backend.hpp"

#include <memory>
#include <string>

namespace shell {

struct BackendOptions {
    // Names the web engine's data and cache folders (the web client's local
    // storage lives there) and the desktop entry of notifications.
    std::string identifier;
    // The name notifications are shown under, and the tray item's title.
    std::string app_name;
    // Lets WebDriver drive the windows. Only the test build sets it.
    bool allow_automation = false;
};

std::shared_ptr<Backend> make_backend(BackendOptions options);

}  // namespace shell
