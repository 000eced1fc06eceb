#pragma once
// "single-instance": one running copy of the program per user session. Its
// set-up, which must come first, either takes the single-instance lock (this
// is the running copy) or hands this start's working folder and arguments
// to the copy that holds it and ends the build with exit code 0, before any
// other plugin, window, tray icon or event loop. The running copy calls the
// program's callback on the main thread for each hand-over, one at a time;
// the second copy waits until it has returned. The lock is released with the
// application's resources at the regular exit, or by the system when the
// process dies.

#include "shell/plugin.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace shell {

// A later start of the program: its arguments (its own path first) and its
// working folder.
using SecondInstanceCallback =
    std::function<void(const App& app, std::vector<std::string> args, std::string working_directory)>;

std::shared_ptr<Plugin> make_single_instance_plugin(SecondInstanceCallback on_second_instance);

}  // namespace shell
