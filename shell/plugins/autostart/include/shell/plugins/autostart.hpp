#pragma once
// "autostart": starting the program when the user signs in. Commands, each
// without arguments, run on the async runtime:
//   enable -> null      writes the program's sign-in entry
//   disable -> null     removes it
//   is_enabled -> bool  whether the program is started at sign-in
// A failure is rejected with the system's text, "<message> (os error <code>)".

#include "shell/plugin.hpp"

#include <shell/platform/sign_in_store.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct AutostartOptions {
    // Written after the program in the entry ("--minimized").
    std::vector<std::string> launch_arguments;
    // Where the entry lives; none: the system's store.
    std::shared_ptr<const platform::SignInStore> store;
    // How the running program is found; none: the system's answer.
    std::function<velquist::Expected<std::filesystem::path, platform::OsError>()> executable_path;
};

// The entry is named after the package (the context's package name); the
// set-up fails when the running program's path cannot be found.
std::shared_ptr<Plugin> make_autostart_plugin(AutostartOptions options);

// The page's module window.__VELQUIST__.autostart (autostart.js), which a
// program adds to its pages through its context's page scripts.
std::string_view autostart_script_api();

}  // namespace shell
