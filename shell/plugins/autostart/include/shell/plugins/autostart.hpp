#pragma once
// "autostart": starting the program when the user signs in. For now only
// the page's side of it exists.

#include <string_view>

namespace shell {

// The page's module window.__VELQUIST__.autostart (autostart.js), which a
// program adds to its pages through its context's page scripts.
std::string_view autostart_script_api();

}  // namespace shell
