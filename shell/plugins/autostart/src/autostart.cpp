#include "shell/plugins/autostart.hpp"

#include "autostart_scripts.hpp"

namespace shell {

std::string_view autostart_script_api() { return autostart_scripts::autostart_js; }

}  // namespace shell
