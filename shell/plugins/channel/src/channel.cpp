#include "shell/plugins/channel.hpp"

namespace shell {
namespace {

class ChannelPlugin final : public Plugin {
public:
    std::string_view name() const override { return "channel"; }

    bool handle_command(std::string_view command, CommandCall call) override {
        if (command != "fetch") {
            return false;
        }
        auto id = read_string_arg(call.payload(), command, "id");
        if (!id) {
            call.reject(id.error());
            return true;
        }
        std::optional<std::string> message = take_pulled_message(call.webview(), *id);
        if (!message) {
            call.reject("no channel message `" + *id + "` is waiting for this page");
            return true;
        }
        call.resolve_raw(std::move(*message));
        return true;
    }
};

}  // namespace

std::shared_ptr<Plugin> make_channel_plugin() { return std::make_shared<ChannelPlugin>(); }

}  // namespace shell
