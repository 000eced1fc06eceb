#pragma once
// "window": what a page may ask of its own window (close, minimize,
// toggle_maximize, start_dragging). Every application has it; the page's
// side is the bridge's "window" module.

#include "shell/plugin.hpp"

#include <memory>

namespace shell {

std::shared_ptr<Plugin> make_window_plugin();

}  // namespace shell
