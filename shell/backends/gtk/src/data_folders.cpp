#include "data_folders.hpp"

#include <glib.h>

#include <cstdlib>

namespace shell::gtk {

namespace {

// The XDG rules ignore a relative path as if the variable were unset.
bool usable_base(const std::string& path) { return !path.empty() && path.front() == '/'; }

std::string join(std::string base, std::string_view tail) {
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }
    if (base != "/") {
        base += '/';
    }
    base += tail;
    return base;
}

std::string environment_value(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace

DataFolders data_folders_for(std::string_view identifier, const FolderEnvironment& environment) {
    std::string data_base = usable_base(environment.xdg_data_home) ? environment.xdg_data_home
                                                                   : join(environment.home, ".local/share");
    std::string cache_base = usable_base(environment.xdg_cache_home) ? environment.xdg_cache_home
                                                                     : join(environment.home, ".cache");
    return DataFolders{join(std::move(data_base), identifier), join(std::move(cache_base), identifier)};
}

FolderEnvironment current_folder_environment() {
    FolderEnvironment environment{environment_value("XDG_DATA_HOME"), environment_value("XDG_CACHE_HOME"),
                                  environment_value("HOME")};
    if (environment.home.empty()) {
        environment.home = g_get_home_dir();
    }
    return environment;
}

}  // namespace shell::gtk
