#include "shell/plugins/window.hpp"

namespace shell {
namespace {

void answer(CommandCall& call, const Result<Ok>& outcome) {
    if (outcome) {
        call.resolve(nullptr);
    } else {
        call.reject(outcome.error().message);
    }
}

// Operations a page may ask for its own window (and nothing else).
class WindowPlugin final : public Plugin {
public:
    std::string_view name() const override { return "window"; }

    bool handle_command(std::string_view command, CommandCall call) override {
        using Operation = Result<Ok> (Window::*)() const;
        Operation operation = nullptr;
        if (command == "close") {
            operation = &Window::close;
        } else if (command == "minimize") {
            operation = &Window::minimize;
        } else if (command == "toggle_maximize") {
            operation = &Window::toggle_maximize;
        } else if (command == "start_dragging") {
            operation = &Window::start_dragging;
        } else {
            return false;
        }
        std::optional<Window> window = call.webview().window();
        if (!window) {
            call.reject("no window labelled `" + call.webview().window_label() + "`");
            return true;
        }
        answer(call, ((*window).*operation)());
        return true;
    }
};

}  // namespace

std::shared_ptr<Plugin> make_window_plugin() { return std::make_shared<WindowPlugin>(); }

}  // namespace shell
