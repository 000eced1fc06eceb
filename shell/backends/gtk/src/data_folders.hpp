#pragma once
// Where the web engine keeps the web client's data (local storage among it)
// and its caches: the user's data and cache folders named after the
// application's identifier, so they are the same in every run.

#include "shell/platform.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace shell::gtk {

struct DataFolders {
    std::string data;   // $XDG_DATA_HOME/<identifier>, else ~/.local/share/<identifier>
    std::string cache;  // $XDG_CACHE_HOME/<identifier>, else ~/.cache/<identifier>
};

// Nothing when no absolute home folder is known.
std::optional<DataFolders> data_folders_for(std::string_view identifier, const platform::Environment& environment);

// `environment`, with the home folder GLib reports (the password database's
// entry when the process has no HOME) when HOME is unset or empty.
platform::Environment with_glib_home(platform::Environment environment);

}  // namespace shell::gtk
