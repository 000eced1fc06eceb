// A copy of a program for the single-instance tests; each mode is one role.
//
//   serve IDENTIFIER COUNT   takes the lock ("ready"), then answers COUNT
//                            hand-overs on its message loop, printing each
//   hang IDENTIFIER          takes the lock ("ready") and never takes messages
//   start IDENTIFIER ARGS... starts as the program does: the running copy
//                            prints "running"; a second copy hands its folder
//                            and arguments over ("handed-over", or
//                            "no-window" when none was found) and ends with 0
//   send IDENTIFIER TAG HEX  sends the bytes HEX with TAG to the running
//                            copy's window and prints the answer
//
// Output goes line by line to standard output, flushed at once.

#include "shell/platform.hpp"
#include "shell/platform/single_instance.hpp"
#include "shell/plugins/single_instance/handover.hpp"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

namespace platform = shell::platform;
namespace handover = shell::single_instance;

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

platform::InstanceNames names_from(const std::string& identifier) { return handover::instance_names(identifier); }

std::unique_ptr<platform::InstanceLock> take_lock(const platform::InstanceNames& names, int& handled) {
    return platform::acquire_instance_lock(
        names,
        [&handled](std::uint32_t tag, std::string_view data) {
            ++handled;
            // Messages sent from other processes are handled inside
            // GetMessageW; a posted one makes it return to the loop.
            ::PostMessageW(nullptr, WM_NULL, 0, 0);
            const auto received = handover::decode_handover(tag, data);
            if (!received) {
                say("ignored " + std::to_string(tag));
                return;
            }
            say("cwd=" + received->working_directory);
            for (const std::string& arg : received->args) say("arg=" + arg);
            say("end");
        },
        platform::HandoverLimits{handover::HANDOVER_MAX_PAYLOAD, handover::HANDOVER_TIMEOUT});
}

int serve(const std::string& identifier, int count) {
    int handled = 0;
    const auto lock = take_lock(names_from(identifier), handled);
    if (!lock) {
        say("second");
        return 3;
    }
    say("ready");
    MSG message;
    while (handled<count&& ::GetMessageW(&message, nullptr, 0, 0)> 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return 0;
}

int hang(const std::string& identifier) {
    int handled = 0;
    const auto lock = take_lock(names_from(identifier), handled);
    if (!lock) return 3;
    say("ready");
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
}

int start(const std::string& identifier) {
    int handled = 0;
    const platform::InstanceNames names = names_from(identifier);
    if (const auto lock = take_lock(names, handled)) {
        say("running");
        return 0;
    }
    const std::string payload =
        handover::build_handover_payload(platform::current_directory(), platform::process_arguments());
    say(handover::hand_over(names, payload) ? "handed-over" : "no-window");
    return 0;
}

int send(const std::string& identifier, unsigned long tag, const std::string& hex) {
    std::string data;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        data += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    const auto window = platform::find_handover_window(names_from(identifier));
    if (!window) {
        say("no-window");
        return 1;
    }
    const auto answer = window->send(static_cast<std::uint32_t>(tag), data, handover::HANDOVER_TIMEOUT);
    say(answer ? "answer " + std::to_string(*answer) : "failed " + platform::describe(answer.error()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "serve" && argc == 4) return serve(argv[2], std::stoi(argv[3]));
    if (mode == "hang" && argc == 3) return hang(argv[2]);
    if (mode == "start" && argc >= 3) return start(argv[2]);
    if (mode == "send" && argc == 5) return send(argv[2], std::stoul(argv[3], nullptr, 0), argv[4]);
    std::fputs("usage: single_instance_peer serve|hang|start|send IDENTIFIER ...\n", stderr);
    return 2;
}
