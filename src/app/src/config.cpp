#include "velquist/app/config.hpp"

namespace velquist::app {

shell::WindowConfig main_window_config() {
    shell::WindowConfig window;
    window.label = std::string(MAIN_WINDOW_LABEL);
    window.url = "index.html";
    window.title = std::string(PRODUCT_NAME);
    window.width = 1200;
    window.height = 800;
    window.min_width = 420;
    window.min_height = 560;
    // The setup hook creates it, after the hooks are attached.
    window.create = false;
    // The web client draws its own title bar.
    window.decorations = false;
    return window;
}

shell::Config make_config(const shell::SemVer& version) {
    shell::Config config;
    config.product_name = std::string(PRODUCT_NAME);
    config.version = version;
    config.identifier = std::string(IDENTIFIER);
    config.windows = {main_window_config()};
    // No content-security policy, no extra headers, no prototype freezing.
    config.security = shell::SecurityConfig{};
    config.frontend_dist = std::string(FRONTEND_DIST);
    config.bundle_icons.assign(BUNDLE_ICONS.begin(), BUNDLE_ICONS.end());
    return config;
}

shell::PackageInfo make_package_info(const shell::SemVer& version) {
    shell::PackageInfo info;
    info.name = std::string(PRODUCT_NAME);
    info.version = version;
    info.authors = "";
    info.description = std::string(DESCRIPTION);
    info.package_name = std::string(PACKAGE_NAME);
    return info;
}

}  // namespace velquist::app
