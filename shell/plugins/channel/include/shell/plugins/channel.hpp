#pragma once
// "channel": the command with which a page fetches a channel message that
// was too large to deliver inline ("fetch" {"id": pull id}). Every
// application has it; the bridge calls it, never the page's own code.

#include "shell/plugin.hpp"

#include <memory>

namespace shell {

std::shared_ptr<Plugin> make_channel_plugin();

}  // namespace shell
