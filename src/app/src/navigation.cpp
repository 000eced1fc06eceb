#include "velquist/app/navigation.hpp"

#include <shell/backend.hpp>

#include <string_view>

namespace velquist::app {

bool is_internal_url(const shell::Url& url) {
    const std::string_view scheme = url.scheme();
    if (scheme == "data" || scheme == "blob" || scheme == "about" || scheme == shell::SHELL_SCHEME) return true;
    if (scheme == "http" || scheme == "https") {
        return url.host().has_value() && *url.host() == shell::SHELL_LOCAL_HOST;
    }
    return false;
}

void open_external_url(const shell::App& app, const shell::Url& url) {
    const std::string_view scheme = url.scheme();
    if (scheme != "mailto" && scheme != "https" && scheme != "http") return;
    // Nobody is told when the system has no handler: the page simply stays.
    (void)app.open_url(url.href());
}

bool allow_navigation(const shell::App& app, const shell::Url& target) {
    const bool internal = is_internal_url(target);
    if (!internal) open_external_url(app, target);
    return internal;
}

shell::NewWindowResponse handle_new_window(const shell::App& app, const shell::Url& target,
                                           shell::WindowFeatures features) {
    (void)features;
    if (!is_internal_url(target)) open_external_url(app, target);
    return shell::NEW_WINDOW_DENY;
}

shell::WindowHooks main_window_hooks(const shell::App& app) {
    shell::WindowHooks hooks;
    hooks.on_navigation = [app](const shell::Url& target) { return allow_navigation(app, target); };
    hooks.on_new_window = [app](const shell::Url& target, shell::WindowFeatures features) {
        return handle_new_window(app, target, features);
    };
    return hooks;
}

}  // namespace velquist::app
