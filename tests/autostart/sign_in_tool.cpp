// Runs the sign-in commands on this system's store, as the plugin does, and
// prints each answer on a line of its own ("null", "true", "false" or the
// rejection text). The store tests start it as another user.
//
//   sign_in_tool PROGRAM COMMAND...   (COMMAND: enable, disable, is_enabled)

#include "shell/autostart/sign_in_entry.hpp"

#include <iostream>
#include <string_view>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: sign_in_tool PROGRAM COMMAND...\n";
        return 2;
    }
    const auto store = shell::platform::make_sign_in_store();
    const shell::autostart::SignInSettings settings{"Velquist", {argv[1], {"--minimized"}}};
    for (int i = 2; i < argc; ++i) {
        const std::string_view command = argv[i];
        if (command == "is_enabled") {
            const auto enabled = shell::autostart::is_enabled(*store, settings);
            std::cout << (!enabled ? shell::platform::describe(enabled.error()) : *enabled ? "true" : "false") << '\n';
            continue;
        }
        if (command != "enable" && command != "disable") {
            std::cerr << "unknown command " << command << '\n';
            return 2;
        }
        const auto done = command == "enable" ? shell::autostart::enable(*store, settings)
                                              : shell::autostart::disable(*store, settings);
        std::cout << (done ? std::string("null") : shell::platform::describe(done.error())) << '\n';
    }
    return 0;
}
