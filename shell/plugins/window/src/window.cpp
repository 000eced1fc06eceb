/*
 * Maps four command names to Window member functions and runs each on the calling webview's own
 * window through run. run rejects when that window cannot be found; otherwise it answers null, or
 * the operation's error message. The target window comes only from call.webview(), so a page
 * cannot name a different window.
 */
#include "shell/plugins/window.hpp"

#include "shell/command_table.hpp"

namespace shell {
namespace {

// Operations a page may ask for its own window (and nothing else).
class WindowPlugin final : public Plugin {
public:
    std::string_view name() const override { return "window"; }

    bool handle_command(std::string_view command, CommandCall call) override {
        return COMMANDS.dispatch(*this, command, std::move(call));
    }

private:
    void close(std::string_view, CommandCall call) { run(&Window::close, std::move(call)); }
    void minimize(std::string_view, CommandCall call) { run(&Window::minimize, std::move(call)); }
    void toggle_maximize(std::string_view, CommandCall call) { run(&Window::toggle_maximize, std::move(call)); }
    void start_dragging(std::string_view, CommandCall call) { run(&Window::start_dragging, std::move(call)); }

    // Handlers ignore both the command name and the payload, so any arguments a page sends are
    // ignored.
    static constexpr auto COMMANDS = command_table<WindowPlugin>({
        {"close", &WindowPlugin::close},
        {"minimize", &WindowPlugin::minimize},
        {"toggle_maximize", &WindowPlugin::toggle_maximize},
        {"start_dragging", &WindowPlugin::start_dragging},
    });

    // Runs `operation` on the calling page's own window.
    static void run(Result<Ok> (Window::*operation)() const, CommandCall call) {
        // When the webview's label names no window, the rejection quotes that label.
        std::optional<Window> window = call.webview().window();
        if (!window) {
            call.reject("no window labelled `" + call.webview().window_label() + "`");
            return;
        }
        // Calls the const member function through the pointer on the found window; each operation
        // returns Result<Ok>.
        if (Result<Ok> outcome = ((*window).*operation)(); outcome) {
            call.resolve(nullptr);
        } else {
            call.reject(outcome.error().message);
        }
    }
};

}  // namespace

std::shared_ptr<Plugin> make_window_plugin() { return std::make_shared<WindowPlugin>(); }

}  // namespace shell
