#pragma once
// The compiled-in configuration that the program hands the shell: identity,
// version, window definitions, security settings, package information and
// the default window icon.

#include "velquist/expected.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell {

// The name under which the shell's configuration is known; messages about a
// missing configuration entry name it.
inline constexpr std::string_view CONFIG_FILE_NAME = "shell.conf.json";

// A semantic version: MAJOR.MINOR.PATCH, then an optional pre-release part
// after "-" and an optional build part after "+".
struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre;    // empty when absent
    std::string build;  // empty when absent

    // Strict: decimal numbers without leading zeros, dot-separated
    // identifiers of [0-9A-Za-z-], numeric pre-release identifiers without
    // leading zeros. The error says what is wrong.
    static velquist::Expected<SemVer, std::string> parse(std::string_view text);

    std::string to_string() const;

    friend bool operator==(const SemVer&, const SemVer&) = default;
};

// One window definition. Defaults are the shell's; the program overrides
// what it needs. Sizes are logical pixels.
struct WindowConfig {
    std::string label = "main";
    // A path under the local origin ("index.html"), or an absolute URL.
    std::string url = "index.html";
    std::string title = "Shell window";
    double width = 800;
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    std::optional<double> max_width;
    std::optional<double> max_height;
    std::optional<double> x;
    std::optional<double> y;
    bool create = true;  // created by the shell when the loop is ready
    bool center = false;
    bool decorations = true;  // native frame and title bar
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool visible = true;  // shown as soon as it is created
    bool focus = true;    // takes the keyboard focus when created
    bool focusable = true;
    bool fullscreen = false;
    bool maximized = false;
    bool transparent = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool shadow = true;
    bool drag_drop_enabled = true;
    bool zoom_hotkeys_enabled = false;
    bool incognito = false;
    bool devtools = false;
    // Only the Windows form of the local origin has a scheme choice.
    bool use_https_scheme = false;
};

struct SecurityConfig {
    std::optional<std::string> content_security_policy;              // none: no policy header
    std::vector<std::pair<std::string, std::string>> extra_headers;  // added to local responses
    bool freeze_prototype = false;
};

struct Config {
    std::string product_name;
    SemVer version;
    std::string identifier;  // "com.example.app": names data folders and locks
    std::vector<WindowConfig> windows;
    SecurityConfig security;
    std::string frontend_dist;              // where the embedded files came from at build time
    std::vector<std::string> bundle_icons;  // packaging icons, in order
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

// An image as 4 bytes a pixel (red, green, blue, alpha), rows top to
// bottom without gaps.
struct Icon {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The URL a window's page starts at: `config.url` when it is absolute
// (has a scheme), else that path under `local_origin`.
std::string window_start_url(const WindowConfig& config, std::string_view local_origin);

}  // namespace shell
