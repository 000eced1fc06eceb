// The opener plugin: its command and the scope of addresses it hands on.
// Handing an address to the system's handler is the backend's part.

#include "shell/plugins/opener.hpp"

#include "opener_scripts.hpp"
#include "shell/command_table.hpp"
#include "shell/url.hpp"

#include <algorithm>
#include <array>

namespace shell {
namespace {

class OpenerPlugin final : public Plugin {
public:
    std::string_view name() const override { return "opener"; }

    std::string page_script() const override { return std::string(opener_scripts::opener_clicks_js); }

    bool handle_command(std::string_view command, CommandCall call) override {
        return COMMANDS.dispatch(*this, command, std::move(call));
    }

private:
    void open_url(std::string_view command, CommandCall call) {
        auto url = read_string_arg(call.payload(), command, "url");
        if (!url) {
            call.reject(url.error());
            return;
        }
        if (auto with = arg_value(call.payload(), command, "with"); with && !(*with)->is_null()) {
            call.reject("opening with a named program is not supported");
            return;
        }
        // The plugin's default scope: addresses that a browser or a mail or
        // phone program takes.
        auto parsed = Url::parse(*url);
        static constexpr std::array<std::string_view, 4> allowed = {"http", "https", "mailto", "tel"};
        bool in_scope = parsed && std::find(allowed.begin(), allowed.end(), parsed->scheme()) != allowed.end();
        if (!in_scope) {
            call.reject("Not allowed to open url " + *url);
            return;
        }
        if (Result<Ok> opened = call.app().open_url(parsed->href()); opened) {
            call.resolve(nullptr);
        } else {
            call.reject(opened.error().message);
        }
    }

    static constexpr auto COMMANDS = command_table<OpenerPlugin>({
        {"open_url", &OpenerPlugin::open_url},
    });
};

}  // namespace

std::shared_ptr<Plugin> make_opener_plugin() { return std::make_shared<OpenerPlugin>(); }

std::string_view opener_script_api() { return opener_scripts::opener_js; }

}  // namespace shell
