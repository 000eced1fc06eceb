#include "page_bridge.hpp"

#include "shell_gtk_scripts.hpp"

#include "shell/fatal.hpp"
#include "shell/ipc.hpp"
#include "shell/platform.hpp"

#include <string_view>

namespace shell::gtk {

namespace {

// The script message handler and the isolated world that alone can reach it.
constexpr const char* HANDLER_NAME = "velquist";
constexpr const char* WORLD_NAME = "velquist-bridge";

void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
}

std::string with_events(std::string_view script, const BridgeEvents& events) {
    std::string text(script);
    replace_all(text, "@@CALL_EVENT@@", events.call_event);
    replace_all(text, "@@ANSWER_EVENT@@", events.answer_event);
    replace_all(text, "@@HANDLER@@", HANDLER_NAME);
    replace_all(text, "@@FETCH_COMMAND@@", CHANNEL_FETCH_COMMAND);
    return text;
}

std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The code unit of a "\uXXXX" escape at `at`, or -1.
long escaped_code_unit(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') {
        return -1;
    }
    for (std::size_t digit = at + 2; digit < at + 6; ++digit) {
        if (!is_hex_digit(text[digit])) {
            return -1;
        }
    }
    return std::stol(std::string(text.substr(at + 2, 4)), nullptr, 16);
}

// The engine's JSON.stringify writes a lone surrogate (a string cut inside
// an emoji) as an escape such as "\ud83d", which the JSON reader refuses.
// Each such escape becomes U+FFFD, as the engine itself turns a lone
// surrogate into UTF-8; escaped pairs and everything else stay as they are.
std::string with_lone_surrogates_replaced(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        if (text[at] != '\\' || at + 1 >= text.size()) {
            out += text[at++];
            continue;
        }
        const long unit = escaped_code_unit(text, at);
        if (unit < 0xD800 || unit > 0xDFFF) {
            out.append(text.substr(at, 2));  // any other escape, kept whole
            at += 2;
            continue;
        }
        const long next = unit <= 0xDBFF ? escaped_code_unit(text, at + 6) : -1;
        if (next >= 0xDC00 && next <= 0xDFFF) {
            out.append(text.substr(at, 12));
            at += 12;
        } else {
            out += "\\ufffd";
            at += 6;
        }
    }
    return out;
}

// Far deeper than any call of the web client. Arguments are walked, copied
// and written out recursively after this point, so a page that nests them
// deeper could exhaust the main thread's stack.
constexpr int MAX_ARGUMENT_DEPTH = 128;

enum class ArgumentsParse { ok, malformed, too_deep };

ArgumentsParse parse_arguments(const std::string& text, Json& arguments) {
    bool too_deep = false;
    arguments = Json::parse(
        with_lone_surrogates_replaced(text),
        [&too_deep](int depth, Json::parse_event_t, Json&) {
            if (depth > MAX_ARGUMENT_DEPTH) {
                too_deep = true;
                return false;
            }
            return true;
        },
        false);
    if (too_deep) {
        return ArgumentsParse::too_deep;
    }
    return arguments.is_discarded() ? ArgumentsParse::malformed : ArgumentsParse::ok;
}

// Channel references ("__CHANNEL__:<id>") anywhere in the arguments.
void collect_channels(const Json& value, std::vector<std::uint32_t>& found) {
    if (value.is_string()) {
        if (auto id = parse_channel_reference(value.get_ref<const std::string&>())) {
            found.push_back(*id);
        }
    } else if (value.is_array() || value.is_object()) {
        for (const auto& item : value) {
            collect_channels(item, found);
        }
    }
}

std::string string_member(const Json& object, const char* name) {
    const auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

const char* kind_name(ChannelDelivery::Kind kind) {
    switch (kind) {
        case ChannelDelivery::Kind::message: return "message";
        case ChannelDelivery::Kind::pull: return "pull";
        case ChannelDelivery::Kind::end: return "end";
    }
    return "end";
}

// Event names a page cannot guess; without randomness they would not be.
std::string random_event_suffix() {
    auto hex = platform::random_hex(8);
    if (!hex) fatal_stop("the kernel's random source failed: " + platform::describe(hex.error()));
    return std::move(*hex);
}

}  // namespace

BridgeEvents make_bridge_events() {
    return BridgeEvents{"velquist-call-" + random_event_suffix(), "velquist-answer-" + random_event_suffix()};
}

// A reply that WebKit waits for, with the script context its value is made in.
struct PageBridge::HeldReply {
    HeldReply(JSCContext* context, WebKitScriptMessageReply* reply)
        : context_(retain(context)), reply_(webkit_script_message_reply_ref(reply)) {}
    ~HeldReply() { webkit_script_message_reply_unref(reply_); }
    HeldReply(const HeldReply&) = delete;
    HeldReply& operator=(const HeldReply&) = delete;

    void send(const std::string& text) {
        auto value = adopt(jsc_value_new_string(context_.get(), text.c_str()));
        webkit_script_message_reply_return_value(reply_, value.get());
    }

    // Rejects the message's promise in the isolated world with `text`.
    void fail(const std::string& text) { webkit_script_message_reply_return_error_message(reply_, text.c_str()); }

private:
    GObjectPtr<JSCContext> context_;
    WebKitScriptMessageReply* reply_;
};

PageBridge::PageBridge(WebKitUserContentManager* manager, const BridgeEvents& events, const std::string& invoke_key,
                       const std::vector<std::string>& page_scripts, CallHandler on_call)
    : manager_(retain(manager)), on_call_(std::move(on_call)) {
    signal_ = g_signal_connect(manager, "script-message-with-reply-received::velquist", G_CALLBACK(&on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, HANDLER_NAME, WORLD_NAME);

    std::string isolated = with_events(scripts::bridge_world_js, events);
    replace_all(isolated, "@@INVOKE_KEY@@", invoke_key);
    WebKitUserScript* world_script =
        webkit_user_script_new_for_world(isolated.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, WORLD_NAME, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, world_script);
    webkit_user_script_unref(world_script);

    // The page's bridge object first, then the core's page scripts as they are.
    std::vector<std::string> page_world{with_events(scripts::bridge_js, events)};
    page_world.insert(page_world.end(), page_scripts.begin(), page_scripts.end());
    for (const std::string& source : page_world) {
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(manager, script);
        webkit_user_script_unref(script);
    }
}

PageBridge::~PageBridge() {
    g_signal_handler_disconnect(manager_.get(), signal_);
    webkit_user_content_manager_unregister_script_message_handler_in_world(manager_.get(), HANDLER_NAME, WORLD_NAME);
    webkit_user_content_manager_remove_all_scripts(manager_.get());
}

gboolean PageBridge::on_message(WebKitUserContentManager* /*manager*/, JSCValue* value, WebKitScriptMessageReply* reply,
                                gpointer self) {
    static_cast<PageBridge*>(self)->handle_message(value, reply);
    return TRUE;
}

void PageBridge::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
    // Every message gets exactly one reply, so no promise of the page waits
    // forever: a message that cannot be read is rejected with a text.
    auto held = std::make_shared<HeldReply>(jsc_value_get_context(value), reply);
    if (!jsc_value_is_string(value)) {
        held->fail("the shell cannot read this call: the message is not text");
        return;
    }
    GCharPtr text(jsc_value_to_string(value));
    const Json message = Json::parse(with_lone_surrogates_replaced(text.get()), nullptr, false);
    if (!message.is_object()) {
        held->fail("the shell cannot read this call: the message is not a JSON object");
        return;
    }
    const std::string kind = string_member(message, "kind");
    const std::string frame = string_member(message, "frame");

    if (kind == "pull") {
        const auto id = message.find("channel");
        const auto wait = message.find("wait");
        if (id == message.end() || !id->is_number_unsigned() || id->get<std::uint64_t>() > UINT32_MAX) {
            held->fail("the shell cannot read this call: a pull names no channel id");
            return;
        }
        handle_pull(frame, static_cast<std::uint32_t>(id->get<std::uint64_t>()),
                    wait != message.end() && wait->is_boolean() && wait->get<bool>(), std::move(held));
        return;
    }
    if (kind != "invoke") {
        held->fail("the shell cannot read this call: unknown kind of message");
        return;
    }

    auto answer_call = [held](IpcAnswer answer) {
        held->send(compact(Json{{"resolved", answer.resolved}, {"json", std::move(answer.json)}}));
    };
    auto reject = [&answer_call](const std::string& reason) { answer_call(IpcAnswer{false, compact(Json(reason))}); };

    PageCall call;
    call.command = string_member(message, "cmd");
    call.caller_url = string_member(message, "url");
    call.invoke_key = string_member(message, "key");
    if (const auto bytes = message.find("bytes"); bytes != message.end() && bytes->is_array()) {
        std::vector<std::uint8_t> raw;
        raw.reserve(bytes->size());
        for (const auto& byte : *bytes) {
            raw.push_back(byte.is_number_unsigned() ? static_cast<std::uint8_t>(byte.get<std::uint64_t>() & 0xff) : 0);
        }
        call.payload = std::move(raw);
    } else {
        Json arguments;
        switch (parse_arguments(string_member(message, "args"), arguments)) {
            case ArgumentsParse::ok: break;
            case ArgumentsParse::malformed:
                // Never run a command on arguments other than those it was sent.
                reject("the shell cannot read the arguments of this call: they are not valid JSON");
                return;
            case ArgumentsParse::too_deep: reject("arguments nested too deeply"); return;
        }
        std::vector<std::uint32_t> named;
        collect_channels(arguments, named);
        std::size_t held_by_frame = 0;
        for (const auto& [id, state] : channels_) {
            held_by_frame += state.frame == frame ? 1 : 0;
        }
        std::size_t new_ones = 0;
        for (std::uint32_t id : named) {
            new_ones += channels_.count(id) == 0 ? 1 : 0;
        }
        if (held_by_frame + new_ones > MAX_CHANNELS_PER_FRAME) {
            reject("too many open channels for this page");
            return;
        }
        // The calling frame owns what it names only once the gate has let the
        // call through, and a channel belongs to the frame that named it
        // first: another frame naming the same id does not take it over.
        call.admitted = [this, frame, named = std::move(named)] {
            for (std::uint32_t id : named) {
                channels_.try_emplace(id, ChannelState{frame, {}, false, nullptr});
            }
        };
        call.payload = std::move(arguments);
    }
    on_call_(std::move(call), std::move(answer_call));
}

void PageBridge::handle_pull(const std::string& frame, std::uint32_t id, bool wait, std::shared_ptr<HeldReply> reply) {
    const auto found = channels_.find(id);
    if (found == channels_.end() || found->second.frame != frame) {
        // Nothing will ever come on it for this frame.
        reply->send(R"({"deliveries":[],"closed":true})");
        return;
    }
    if (wait) {
        found->second.waiting_pull = std::move(reply);
        flush(id);
        return;
    }
    // Answered now with whatever is queued; a waiting pull keeps waiting.
    reply->send(take_batch(id));
}

std::string PageBridge::take_batch(std::uint32_t id) {
    const auto found = channels_.find(id);
    ChannelState& state = found->second;
    std::string text = "{\"deliveries\":[";
    for (std::size_t at = 0; at < state.queue.size(); ++at) {
        if (at > 0) {
            text += ',';
        }
        text += state.queue[at];
    }
    text += state.ended ? "],\"closed\":true}" : "],\"closed\":false}";
    state.queue.clear();
    if (state.ended) {
        if (state.waiting_pull) {
            state.waiting_pull->send(R"({"deliveries":[],"closed":true})");
        }
        channels_.erase(found);
    }
    return text;
}

void PageBridge::flush(std::uint32_t id) {
    ChannelState& state = channels_.find(id)->second;
    if (!state.waiting_pull || state.queue.empty()) {
        return;
    }
    auto reply = std::move(state.waiting_pull);
    reply->send(take_batch(id));
}

void PageBridge::deliver(const ChannelDelivery& delivery) {
    const auto found = channels_.find(delivery.channel_id);
    if (found == channels_.end() || found->second.ended) {
        return;
    }
    found->second.queue.push_back(
        compact(Json{{"kind", kind_name(delivery.kind)}, {"index", delivery.index}, {"data", delivery.data}}));
    found->second.ended = delivery.kind == ChannelDelivery::Kind::end;
    flush(delivery.channel_id);
}

void PageBridge::forget_channels() { channels_.clear(); }

}  // namespace shell::gtk
