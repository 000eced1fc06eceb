#pragma once
// A page's command call as commands receive it: name, payload, the webview
// that sent it, the grants that let it through, and the resolver that
// answers it exactly once. Everything here may be moved to a worker thread.

#include "shell/app.hpp"
#include "shell/args.hpp"
#include "shell/error.hpp"
#include "shell/permissions.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

namespace detail {
struct AnswerState;
}

// The internal command with which a page collects the data of a channel
// message that was too large to deliver inline. The gate always lets it
// through.
inline constexpr std::string_view CHANNEL_FETCH_COMMAND = "plugin:channel|fetch";
// How a page writes a channel in a call's arguments: "__CHANNEL__:<u32 id>".
inline constexpr std::string_view CHANNEL_PREFIX = "__CHANNEL__:";

// The id of the channel that `text` names: CHANNEL_PREFIX, at most one
// leading "+", then the decimal digits of an unsigned 32-bit number (no
// blanks, no other sign, no overflow). The one rule for commands that read
// a channel argument and for backends that route its messages.
std::optional<std::uint32_t> parse_channel_reference(std::string_view text);

// The rejection texts of the gate and of an answer that never came.
std::string command_not_allowed_text(std::string_view full_name);  // "Command {} not allowed by ACL"
std::string command_not_found_text(std::string_view name);         // "Command {} not found"
std::string plugin_not_found_text(std::string_view plugin);        // "plugin {} not found"
inline constexpr std::string_view DROPPED_CALL_TEXT = "the command ended without answering the call";

// Answers one call. Only the first answer counts; later ones are ignored and
// return false. Destroying a resolver that never answered rejects the call
// with DROPPED_CALL_TEXT, so a page's promise never hangs. Answers reach the
// page through the main thread, in the order they were given.
class Resolver {
public:
    explicit Resolver(std::shared_ptr<detail::AnswerState> state);
    Resolver(Resolver&&) noexcept;
    Resolver& operator=(Resolver&&) noexcept;
    Resolver(const Resolver&) = delete;
    Resolver& operator=(const Resolver&) = delete;
    ~Resolver();

    bool resolve(const Json& value);
    // `json_text` must be one JSON value; text that is not is rejected
    // with a message instead of reaching the page.
    bool resolve_raw(std::string json_text);
    // The rejection value: here always a JSON string.
    bool reject(const Json& value);

    bool answered() const;

private:
    std::shared_ptr<detail::AnswerState> state_;
};

// The webview a call came from. Each window has one webview; its label is
// the window's.
class Webview {
public:
    Webview(App app, std::string label, std::string window_label)
        : app_(std::move(app)), label_(std::move(label)), window_label_(std::move(window_label)) {}

    const std::string& label() const { return label_; }
    const std::string& window_label() const { return window_label_; }
    const App& app() const { return app_; }
    // The window of the webview (the handle fails once it is gone).
    std::optional<Window> window() const { return app_.get_window(window_label_); }

private:
    App app_;
    std::string label_;
    std::string window_label_;
};

class CommandCall {
public:
    CommandCall(std::string command, InvokePayload payload, Webview webview, Resolver resolver,
                std::vector<GrantedCommand> grants);

    // The full name as the page sent it ("server_install", "plugin:window|close").
    const std::string& command() const { return command_; }
    const InvokePayload& payload() const { return payload_; }
    InvokePayload& payload() { return payload_; }
    const Webview& webview() const { return webview_; }
    const App& app() const { return webview_.app(); }
    const std::vector<GrantedCommand>& grants() const { return grants_; }
    Resolver& resolver() { return resolver_; }

    bool resolve(const Json& value) { return resolver_.resolve(value); }
    bool resolve_raw(std::string json_text) { return resolver_.resolve_raw(std::move(json_text)); }
    bool reject(const Json& value) { return resolver_.reject(value); }

private:
    std::string command_;
    InvokePayload payload_;
    Webview webview_;
    Resolver resolver_;
    std::vector<GrantedCommand> grants_;
};

// A page's IPC channel, bound to the webview that owns it. Messages reach
// the page in the order they were sent. Releasing it (or destroying it)
// tells the page that the stream has ended; nothing can be sent after that.
class Channel {
public:
    Channel(Channel&&) noexcept;
    Channel& operator=(Channel&&) noexcept;
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
    ~Channel();

    std::uint32_t id() const { return id_; }

    // Fails when the webview or the application is gone, or after release.
    Result<Ok> send(const Json& message);
    Result<Ok> send_raw(std::string json_text);  // one JSON value
    void release();

private:
    friend Channel bind_channel(const Webview& webview, std::uint32_t id);

    // The message of a pull delivery that a channel sent to this webview's page,
    // handed out once: none for an unknown id, for another page's message, for
    // one already taken, or once the application has ended.
    std::optional<std::string> take_pulled_message(const Webview& webview, std::string_view pull_id);
    Channel(App app, std::string webview_label, std::uint32_t id);

    App app_;
    std::string webview_label_;
    std::uint32_t id_ = 0;
    std::uint64_t next_index_ = 0;
    bool released_ = false;
};

// The channel with this id of the calling webview (the id comes from the
// page's "__CHANNEL__:<id>" argument).
Channel bind_channel(const Webview& webview, std::uint32_t id);

// The message of a pull delivery that a channel sent to this webview's page,
// handed out once: none for an unknown id, for another page's message, for
// one already taken, or once the application has ended.
std::optional<std::string> take_pulled_message(const Webview& webview, std::string_view pull_id);

}  // namespace shell
