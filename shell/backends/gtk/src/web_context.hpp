#pragma once
// The web engine's context for all of the shell's web views: persistent data
// folders under the application identifier, and the shell's own URL scheme
// whose requests the core answers from the program's embedded files.

#include "gobject_ptr.hpp"

#include "shell/files.hpp"

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace shell::gtk {

// Asked on the main thread for each request under the shell's scheme;
// `reply` must be called on the main thread.
using LocalRequestHandler = std::function<void(LocalRequest request, std::function<void(LocalResponse)> reply)>;

struct WebContextOptions {
    std::string identifier;  // names the data and cache folders
    std::string scheme;      // the shell's own scheme
    LocalRequestHandler answer_local_request;
    bool allow_automation = false;  // only the test build lets WebDriver drive the views
};

// Must be called on the main thread, before any web view exists.
GObjectPtr<WebKitWebContext> make_web_context(WebContextOptions options);

// The engine settings that each of the shell's web views gets before it
// loads its first page.
void apply_view_settings(WebKitSettings* settings);

}  // namespace shell::gtk
