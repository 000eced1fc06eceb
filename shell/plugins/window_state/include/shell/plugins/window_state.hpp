#pragma once
// "window-state": the remembered size, position and state of the windows.
// For now only the page's side of it exists.

#include <string_view>

namespace shell {

// The page's module window.__VELQUIST__.windowState (window_state.js), which
// a program adds to its pages through its context's page scripts.
std::string_view window_state_script_api();

}  // namespace shell
