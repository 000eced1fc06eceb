#include "velquist/server_install/command.hpp"

#include "velquist/server_install/answer.hpp"
#include "velquist/server_install/request.hpp"
#include "velquist/text.hpp"

#include <memory>
#include <utility>

namespace velquist::server_install {

namespace {

// Sends each output line as one JSON string on the call's channel. Sends to
// a page that has gone away fail; the install goes on regardless. The
// channel is released when the flow lets go of the sink.
ssh_install::LineSink channel_sink(shell::Channel channel) {
    auto shared = std::make_shared<shell::Channel>(std::move(channel));
    return [channel = std::move(shared)](std::string line) { (void)channel->send_raw(text::json_string(line)); };
}

// Host keys are recorded in the program's data folder, named by the
// configuration's identifier.
ssh_install::InstallSettings install_settings(const shell::App& app) {
    ssh_install::InstallSettings settings;
    if (const auto context = app.context()) {
        settings.known_hosts_file =
            known_hosts_file(context->config.identifier, shell::platform::process_environment());
    }
    return settings;
}

}  // namespace

asio::awaitable<void> server_install(shell::CommandCall call) {
    try {
        auto request = read_install_request(call.payload());
        // Wiped whether or not the request could be read: the call's arguments
        // are freed with the call, refused or not.
        wipe_password(call.payload());
        if (!request) {
            call.reject(shell::Json(std::move(request).error()));
            co_return;
        }
        auto channel_id = read_lines_channel_id(call.payload());
        if (!channel_id) {
            call.reject(shell::Json(std::move(channel_id).error()));
            co_return;
        }

        auto options = std::make_unique<ssh_install::InstallOptions>(make_install_options(std::move(*request)));
        ssh_install::LineSink sink = channel_sink(shell::bind_channel(call.webview(), *channel_id));
        ssh_install::InstallResult result = co_await ssh_install::run_install(
            *options, std::string(INSTALL_SCRIPT_URL), {}, std::move(sink), install_settings(call.app()));
        options.reset();  // the password is wiped before the answer goes out

        if (result) {
            call.resolve_raw(render_install_result(*result));
        } else {
            call.reject(shell::Json(render_install_error(result.error())));
        }
    } catch (const std::exception& failure) {
        // Nothing may escape a detached task; an unanswered call would also be rejected by its resolver.
        call.reject(shell::Json(std::string(failure.what())));
    }
}

}  // namespace velquist::server_install
