#pragma once
// Calls from the pages of one web view to the shell, and their answers.
//
// Pages reach the shell only through the bridge's isolated world (see
// js/bridge_world.js), which posts each call with the run's invoke key and
// the calling frame's address as that world sees it. Each call is handed on
// with a function that answers it. Channel deliveries travel back on
// requests ("pulls") that the frame which opened the channel makes, so they
// reach that frame and no other. Main thread only.

#include "gobject_ptr.hpp"

#include "shell/args.hpp"
#include "shell/backend.hpp"

#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace shell::gtk {

// Chosen at random once per run: the DOM event names between the page's
// world and the bridge's isolated world.
struct BridgeEvents {
    std::string call_event;    // page -> isolated world
    std::string answer_event;  // isolated world -> page
};
BridgeEvents make_bridge_events();

// One call as the isolated world posted it.
struct PageCall {
    std::string command;
    InvokePayload payload;
    std::string caller_url;  // the frame's URL, its origin, or "null" for an opaque origin
    std::string invoke_key;  // as the call carried it
    // To be called when the call passes the gate with the caller's rights,
    // before it runs (see IpcRequest::admitted); empty for a bytes payload.
    std::function<void()> admitted;
};

// Settles the page's promise; called once, on the main thread.
using AnswerCall = std::function<void(IpcAnswer answer)>;

class PageBridge {
public:
    using CallHandler = std::function<void(PageCall call, AnswerCall answer)>;

    // Installs the message handler and the scripts into `manager`: the
    // isolated world's script, the page's bridge object, then `page_scripts`
    // in order, each into every frame at document start.
    PageBridge(WebKitUserContentManager* manager, const BridgeEvents& events, const std::string& invoke_key,
               const std::vector<std::string>& page_scripts, CallHandler on_call);
    ~PageBridge();
    PageBridge(const PageBridge&) = delete;
    PageBridge& operator=(const PageBridge&) = delete;

    // Queues one delivery for the frame that owns the channel.
    void deliver(const ChannelDelivery& delivery);

    // Forgets every channel; for a new document in the main frame.
    void forget_channels();

    struct HeldReply;

private:
    struct ChannelState {
        std::string frame;              // the frame that opened it
        std::deque<std::string> queue;  // deliveries as JSON objects, not yet pulled
        bool ended = false;             // the end delivery is queued
        std::shared_ptr<HeldReply> waiting_pull;
    };

    // Far more than a page keeps open at once; a frame cannot make the
    // shell hold state without bound.
    static constexpr std::size_t MAX_CHANNELS_PER_FRAME = 256;

    static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self);
    void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);
    void handle_pull(const std::string& frame, std::uint32_t id, bool wait, std::shared_ptr<HeldReply> reply);
    void flush(std::uint32_t id);
    // The queued deliveries as a pull's answer; forgets an ended channel.
    std::string take_batch(std::uint32_t id);

    GObjectPtr<WebKitUserContentManager> manager_;
    CallHandler on_call_;
    gulong signal_ = 0;
    std::map<std::uint32_t, ChannelState> channels_;
};

}  // namespace shell::gtk
