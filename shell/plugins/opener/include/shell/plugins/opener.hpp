#pragma once
// "opener": hands URLs to the system's default handler. Command
// open_url {"url": string} -> null, for http, https, mailto and tel
// addresses. Its own page script (opener_clicks.js) sends left clicks on
// such links that would open a new browsing context to open_url instead.

#include "shell/plugin.hpp"

#include <memory>
#include <string_view>

namespace shell {

std::shared_ptr<Plugin> make_opener_plugin();

// The page's module window.__VELQUIST__.opener (opener.js), which a program
// adds to its pages through its context's page scripts.
std::string_view opener_script_api();

}  // namespace shell
