/*
 * Registers the "channel" plugin, whose only command, fetch, reads a string "id" argument and
 * answers with the message stored under that id for the calling webview. Command names go through
 * the static COMMANDS table.
 */
#include "shell/plugins/channel.hpp"

#include "shell/command_table.hpp"

namespace shell {
namespace {

class ChannelPlugin final : public Plugin {
public:
    std::string_view name() const override { return "channel"; }

    bool handle_command(std::string_view command, CommandCall call) override {
        return COMMANDS.dispatch(*this, command, std::move(call));
    }

private:
    void fetch(std::string_view command, CommandCall call) {
        auto id = read_string_arg(call.payload(), command, "id");
        if (!id) {
            call.reject(id.error());
            return;
        }
        // The lookup is keyed by the calling webview together with the id; when nothing comes
        // back, the rejection quotes the id.
        std::optional<std::string> message = take_pulled_message(call.webview(), *id);
        if (!message) {
            call.reject("no channel message `" + *id + "` is waiting for this page");
            return;
        }
        // The stored text is moved into the answer through resolve_raw, not resolve.
        call.resolve_raw(std::move(*message));
    }

    static constexpr auto COMMANDS = command_table<ChannelPlugin>({
        {"fetch", &ChannelPlugin::fetch},
    });
};

}  // namespace

std::shared_ptr<Plugin> make_channel_plugin() { return std::make_shared<ChannelPlugin>(); }

}  // namespace shell
