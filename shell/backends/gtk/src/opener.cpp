/*
 * Checks that a text has a URL scheme and that the scheme is http, https or mailto, then asks
 * GIO's default handler to launch it. A returned string explains why nothing was opened.
 */
#include "opener.hpp"

#include "gobject_ptr.hpp"

#include <gio/gio.h>

namespace shell::gtk {

std::optional<std::string> open_with_system(std::string_view url) {
    const std::string text(url);
    GCharPtr scheme(g_uri_parse_scheme(text.c_str()));
    if (!scheme) {
        return "not a URL";
    }
    // The scheme is lower-cased first, so "HTTPS:" passes just as "https:" does.
    GCharPtr lowered(g_ascii_strdown(scheme.get(), -1));
    const std::string name = lowered.get();
    if (name != "http" && name != "https" && name != "mailto") {
        return "no system handler is asked for " + name + " addresses";
    }
    GErrorHolder error;
    if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, error.out())) {
        return error.message();
    }
    return std::nullopt;
}

}  // namespace shell::gtk
