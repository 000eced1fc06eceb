// The IPC gate: every call of a page passes here, on the main thread, in
// this order: invoke key, call context from the origin the engine reported,
// access check, app or plugin command, dispatch.

#include "app_core.hpp"
#include "json_text.hpp"
#include "shell/url.hpp"
#include "velquist/text.hpp"

#include <iostream>

namespace shell::detail {
namespace {

constexpr std::string_view PLUGIN_PREFIX = "plugin:";

// Compares without stopping at the first difference, so that the time a
// refusal takes says nothing about how much of the key was right. The
// key's length is no secret.
bool same_key(std::string_view expected, std::string_view received) {
    if (expected.size() != received.size()) {
        return false;
    }
    unsigned char difference = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        difference |= static_cast<unsigned char>(expected[i] ^ received[i]);
    }
    return difference == 0;
}

// The quoted text, cut to a length that keeps the log line readable.
std::string quoted_for_log(std::string_view text) {
    constexpr std::size_t limit = 80;
    std::string quoted = velquist::text::json_string(velquist::text::decode_utf8_lossy(text.substr(0, limit)));
    if (text.size() > limit) {
        quoted += "...";
    }
    return quoted;
}

IpcAnswer rejection(std::string text) { return {false, json_text(Json(std::move(text)))}; }

}  // namespace

bool AppCore::is_local_origin(std::string_view origin_url) const {
    auto url = Url::parse(origin_url);
    if (!url) {
        return false;
    }
    // Only the shell serves its own scheme.
    if (url->scheme() == SHELL_SCHEME) {
        return true;
    }
    if (!url->host()) {
        return false;
    }
    std::string origin = url->scheme() + "://" + *url->host();
    if (url->port()) {
        origin += ":" + std::to_string(*url->port());
    }
    return origin == local_origin_;
}

void AppCore::ipc_call(IpcRequest request, IpcReply reply) {
    // 1. The invoke key. Only the shell's bridge has it; anything else that
    // manages to post a call is dropped without an answer. The expected key
    // stays out of the log: it is what keeps other scripts from calling.
    if (!same_key(invoke_key_, request.invoke_key)) {
        std::cerr << "IPC call " << quoted_for_log(request.command) << " from webview "
                  << quoted_for_log(request.webview_label) << " dropped: invoke key mismatch (expected the run's "
                  << invoke_key_.size() << "-character key, received " << quoted_for_log(request.invoke_key) << ")\n";
        return;
    }

    // 2. Local or remote, from the origin the engine reported.
    CallContext context =
        is_local_origin(request.origin_url) ? CallContext::local() : CallContext::remote(request.origin_url);

    // 3. Access.
    std::optional<std::vector<GrantedCommand>> grants = context_->permissions.check_command_access(
        request.command, request.window_label, request.webview_label, context);

    // 4. Kind; 5. app commands from the local origin are not tested unless
    // the program declares a manifest for them.
    bool is_plugin_command = request.command.starts_with(PLUGIN_PREFIX);
    bool untested = !is_plugin_command && context.is_local() && !context_->permissions.app_manifest_present;

    auto answer = std::make_shared<AnswerState>(weak_from_this(), std::move(reply));

    // 6. Test; the channel pull is how a page receives what it was sent and
    // is never refused.
    if (!untested && !grants && request.command != CHANNEL_FETCH_COMMAND) {
        answer->answer(rejection(command_not_allowed_text(request.command)));
        return;
    }

    if (request.admitted && (untested || grants)) {
        request.admitted();
    }

    // 7. Dispatch.
    CommandCall call(request.command, std::move(request.payload),
                     Webview(handle(), request.webview_label, request.window_label), Resolver(answer),
                     grants.value_or(std::vector<GrantedCommand>{}));
    dispatch_call(std::move(call), std::move(answer));
}

void AppCore::dispatch_call(CommandCall call, std::shared_ptr<AnswerState> answer) {
    // The gate keeps its share of the answer until the command has said
    // whether it takes the call, so that a refused call is answered with
    // the not-found text and not as a dropped one.
    const std::string name = call.command();
    if (!name.starts_with(PLUGIN_PREFIX)) {
        bool taken = handler_ && handler_(std::move(call));
        if (!taken) {
            answer->answer(rejection(command_not_found_text(name)));
        }
        return;
    }
    std::string_view rest = std::string_view(name).substr(PLUGIN_PREFIX.size());
    std::size_t bar = rest.find('|');
    std::string_view plugin_name = rest.substr(0, bar);
    std::string_view command;
    if (bar != std::string_view::npos) {
        command = rest.substr(bar + 1);
        command = command.substr(0, command.find('|'));
    }
    std::shared_ptr<Plugin> target = plugin(plugin_name);
    if (!target) {
        answer->answer(rejection(plugin_not_found_text(plugin_name)));
        return;
    }
    if (!target->handle_command(command, std::move(call))) {
        answer->answer(rejection(command_not_found_text(command)));
    }
}

}  // namespace shell::detail
