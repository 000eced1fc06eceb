#include "shell/plugins/window_state.hpp"

#include "window_state_scripts.hpp"

namespace shell {

std::string_view window_state_script_api() { return window_state_scripts::window_state_js; }

}  // namespace shell
