// A stand-in program for the crash test: the window-state plugin in a
// headless application that moves its window and saves the state file
// again and again, as fast as it can, until it is killed. Argument: the
// folder of the state file.

#include "harness.hpp"

#include "shell/plugins/window_state.hpp"

#include <cstdio>
#include <functional>

using namespace shell_test;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <state folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    auto backend = std::make_shared<HeadlessBackend>();
    shell::window_state::PluginOptions options;
    options.state_folder = [folder](std::string_view) {
        return velquist::Expected<std::filesystem::path, std::string>(folder);
    };
    Builder builder(backend);
    builder.plugin(shell::make_window_state_plugin(std::move(options)));
    builder.setup(build_main_window);
    AppContext context = test_context();
    context.permissions.granted["plugin:window-state|save_window_state"] = {local_grant()};
    auto application = std::move(builder).build(std::move(context));
    if (!application) return 1;

    // Each round moves the window to a place whose numbers differ in
    // length from the last, so every save changes the file's size.
    std::int32_t round = 0;
    std::function<void()> save_again = [&] {
        ++round;
        const std::int32_t x = (round % 2 == 0) ? round : -2000000000 + round;
        backend->user_move("main", {x, round});
        (void)backend->invoke("main", "plugin:window-state|save_window_state", Json{{"flags", 0x27}});
        backend->when_idle(save_again);
    };
    backend->when_idle(save_again);
    return application->run();
}
