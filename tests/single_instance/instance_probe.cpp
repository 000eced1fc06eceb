// A small program for the tests that start copies side by side.
//
//   single_instance_probe app [args...]
//     An application on the headless backend with the single-instance
//     plugin first and a witness plugin after it. It writes one line per
//     event on standard output: "running" once its setup hook has run,
//     "second plugin set up", and for each hand-over "hand-over <thread>
//     <working folder>" followed by one " | <argument>" per argument, where
//     <thread> is "main" when the callback ran on the main thread. A
//     hand-over whose arguments include "--quit" ends the program with a
//     regular exit (code 0). It runs until it is stopped otherwise.
//
//   single_instance_probe raw <socket path> <tag> <payload>
//     Connects to a hand-over socket itself and sends one message without
//     any of the checks of a well-behaved sender; writes "answer <n>" or
//     "closed".

#include "shell/plugins/single_instance.hpp"

#include "shell/headless.hpp"
#include "shell/shell.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

class Witness final : public shell::Plugin {
public:
    std::string_view name() const override { return "witness"; }
    shell::Expected<shell::SetupOutcome, std::string> setup(const shell::App&) override {
        say("second plugin set up");
        return shell::SetupOutcome::proceed();
    }
};

shell::AppContext probe_context() {
    shell::AppContext context;
    context.config.product_name = "Probe";
    context.config.identifier = "com.example.probe";
    context.config.version = *shell::SemVer::parse("1.0.0");
    shell::WindowConfig window;
    window.label = "main";
    window.create = false;
    context.config.windows = {window};
    return context;
}

int run_app(std::vector<std::string> args) {
    const std::thread::id main_thread = std::this_thread::get_id();
    auto backend = std::make_shared<shell::headless::HeadlessBackend>();
    backend->set_idle_timeout(std::chrono::minutes(10));
    shell::Builder builder(backend);
    builder.plugin(shell::make_single_instance_plugin(
        [main_thread](const shell::App& app, std::vector<std::string> handed, std::string folder) {
            std::string line = "hand-over ";
            line += std::this_thread::get_id() == main_thread ? "main " : "other ";
            line += folder;
            for (const std::string& arg : handed) line += " | " + arg;
            say(line);
            if (std::find(handed.begin(), handed.end(), "--quit") != handed.end()) app.request_exit(0);
        }));
    builder.plugin(std::make_shared<Witness>());
    builder.setup([](shell::App& app) -> shell::Expected<shell::Ok, std::string> {
        auto window = app.build_window(app.context()->config.windows.front(), {});
        if (!window) return shell::Unexpected<std::string>{window.error().message};
        say("running");
        return shell::Ok{};
    });
    builder.args(std::move(args));
    auto application = std::move(builder).build(probe_context());
    if (!application) {
        say("build failed: " + application.error().diagnostic());
        return 3;
    }
    return application->run();
}

int send_raw(const std::string& path, std::uint32_t tag, const std::string& payload) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        say(std::string("cannot connect: ") + std::strerror(errno));
        return 0;
    }
    std::string message(8, '\0');
    const auto length = static_cast<std::uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) {
        message[i] = static_cast<char>((tag >> (8 * i)) & 0xFF);
        message[4 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    }
    message += payload;
    (void)!::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    pollfd watched{fd, POLLIN, 0};
    char answer = 0;
    if (::poll(&watched, 1, 5000) > 0 && ::recv(fd, &answer, 1, 0) == 1) {
        say("answer " + std::to_string(static_cast<int>(answer)));
    } else {
        say("closed");
    }
    ::close(fd);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    if (args.size() >= 2 && args[1] == "app") return run_app(args);
    if (args.size() == 5 && args[1] == "raw") {
        return send_raw(args[2], static_cast<std::uint32_t>(std::stoul(args[3])), args[4]);
    }
    std::fprintf(stderr, "usage: %s app [args...] | raw <socket> <tag> <payload>\n", argv[0]);
    return 2;
}
