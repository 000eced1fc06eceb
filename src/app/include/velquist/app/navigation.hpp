#pragma once
// What keeps the main window on the program's own pages: the navigation
// hook and the new-window hook. Outside links (http, https, mailto) go to
// the system's handlers; nothing else ever leaves the program.

#include <shell/app.hpp>
#include <shell/url.hpp>

#include <string_view>

namespace velquist::app {

// data:, blob:, about: and the shell's own scheme whatever the rest;
// http(s) only on exactly the shell's local host (port, path, query and
// fragment play no part), and only when the backend serves its files over
// http(s) under that host (`local_origin`, as the backend names it). Where
// the files come from the shell's own scheme, nothing of ours answers to
// http(s) on that host: the engine sends "*.localhost" to the loopback
// address, where any local program may listen. Compares the parser's
// normalised parts.
bool is_internal_url(const shell::Url& url, std::string_view local_origin);

// Hands http, https and mailto URLs (their full normalised text) to the
// system's default handler; ignores every other scheme and any failure.
void open_external_url(const shell::App& app, const shell::Url& url);

// The navigation hook: internal targets go on; any other is cancelled and,
// when external, opened outside.
bool allow_navigation(const shell::App& app, const shell::Url& target);

// The new-window hook: never a second window inside the program. Targets
// that are not internal are opened outside; the answer is always deny.
shell::NewWindowResponse handle_new_window(const shell::App& app, const shell::Url& target,
                                           shell::WindowFeatures features);

// Both hooks, each holding its own copy of `app`.
shell::WindowHooks main_window_hooks(const shell::App& app);

}  // namespace velquist::app
