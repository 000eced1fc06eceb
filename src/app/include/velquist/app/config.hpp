#pragma once
// The program's compiled-in configuration: identity, the main window's
// definition, security settings, packaging, and the package information.
// Nothing here is read from a file, the registry or the environment.

#include <shell/config.hpp>

#include "velquist/expected.hpp"

#include <array>
#include <string>
#include <string_view>

namespace velquist::app {

inline constexpr std::string_view PRODUCT_NAME = "Velquist";
inline constexpr std::string_view VERSION_TEXT = "1.0.0";
// Names the window-state folder, the webview's data folder (the web
// client's local storage lives there) and the single-instance lock.
inline constexpr std::string_view IDENTIFIER = "com.velquist.app";
inline constexpr std::string_view PACKAGE_NAME = "velquist-desktop";
inline constexpr std::string_view DESCRIPTION = "Velquist for Windows & Mac: the web client in a desktop shell";

inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";
// Where the embedded files came from, relative to the shell's configuration.
inline constexpr std::string_view FRONTEND_DIST = "../../client/dist";
inline constexpr std::array<std::string_view, 4> BUNDLE_ICONS = {"icons/32x32.png", "icons/128x128.png",
                                                                 "icons/128x128@2x.png", "icons/icon.ico"};

// The main window: frameless, 1200 x 800, at least 420 x 560, created by the
// setup hook rather than by the shell; everything else the shell's default.
shell::WindowConfig main_window_config();

// The whole configuration with `version` (the parsed VERSION_TEXT).
shell::Config make_config(const shell::SemVer& version);

shell::PackageInfo make_package_info(const shell::SemVer& version);

}  // namespace velquist::app
