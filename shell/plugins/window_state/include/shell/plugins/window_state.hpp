#pragma once
// "window-state": remembers where each window was, how large, and whether
// it was maximized or fullscreen, from one run to the next. The file is read
// once at set-up; each window gets its state back while it is created; its
// moves, resizes and close requests keep the state up to date; and the file
// is written at the exit event while the windows still exist. Every failure
// is dropped silently: the program runs on with what it has.
//
// Commands (arguments as the page's window-state module sends them):
//   save_window_state {"flags": u32} -> null
//   restore_state {"label": string, "flags": u32} -> null
//   filename -> the state file's name

#include "shell/window_state/record.hpp"
#include "shell/window_state/state_file.hpp"

#include "shell/plugin.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace shell::window_state {

// The folder that holds the state file, for the application's identifier,
// or why it cannot be found.
using FolderLookup = std::function<velquist::Expected<std::filesystem::path, std::string>(std::string_view identifier)>;

// The user's state folder with the identifier joined (XDG_STATE_HOME, else
// ~/.local/state, on Linux).
FolderLookup user_state_folder();

struct PluginOptions {
    std::string filename = std::string(STATE_FILE_NAME);
    // Used for loading, restoring, tracking and saving alike.
    std::uint32_t flags = STATE_ALL;
    FolderLookup state_folder = user_state_folder();
};

inline constexpr std::string_view PLUGIN_NAME = "window-state";

}  // namespace shell::window_state

namespace shell {

std::shared_ptr<Plugin> make_window_state_plugin(window_state::PluginOptions options = {});

// The page's module window.__VELQUIST__.windowState (window_state.js), which
// a program adds to its pages through its context's page scripts.
std::string_view window_state_script_api();

}  // namespace shell
