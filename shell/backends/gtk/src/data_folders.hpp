#pragma once
// Where the web engine keeps the web client's data (local storage among it)
// and its caches: fixed folders named after the application's identifier,
// found by the XDG base-directory rules so they are the same in every run.

#include <string>
#include <string_view>

namespace shell::gtk {

// The parts of the environment the rules read; empty means unset.
struct FolderEnvironment {
    std::string xdg_data_home;
    std::string xdg_cache_home;
    std::string home;
};

struct DataFolders {
    std::string data;   // $XDG_DATA_HOME/<identifier>, else ~/.local/share/<identifier>
    std::string cache;  // $XDG_CACHE_HOME/<identifier>, else ~/.cache/<identifier>
};

DataFolders data_folders_for(std::string_view identifier, const FolderEnvironment& environment);

// The environment of this process; HOME falls back to the password database.
FolderEnvironment current_folder_environment();

}  // namespace shell::gtk
