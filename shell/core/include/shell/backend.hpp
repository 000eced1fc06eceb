#pragma once
// What a backend (GTK/WebKitGTK, headless; a Windows one could sit beside
// them) does for the core, and what it reports back. Unless said otherwise,
// the core calls a backend only on the main thread, and the backend calls
// its host only on the main thread.

#include "shell/app.hpp"
#include "shell/args.hpp"
#include "shell/config.hpp"
#include "shell/error.hpp"
#include "shell/events.hpp"
#include "shell/files.hpp"
#include "shell/menu.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// The shell's own URL scheme and the host of its local origin.
// The GTK backend's local origin is "shell://shell.localhost"; a Windows
// backend would serve "http://shell.localhost". Either way a page's host
// name is SHELL_LOCAL_HOST.
inline constexpr std::string_view SHELL_SCHEME = "shell";
inline constexpr std::string_view SHELL_LOCAL_HOST = "shell.localhost";

// The global object of the backend's page bridge. Its `core.invoke(command,
// args)` sends a call and returns the promise of its answer; plugins' page
// scripts reach the shell through it.
inline constexpr std::string_view PAGE_BRIDGE_GLOBAL = "__VELQUIST__";

struct WindowCreateParams {
    WindowConfig config;
    std::string start_url;  // absolute, from window_start_url
    // The per-run invoke key: the backend's bridge adds it to every call,
    // and only the shell's own bridge may know it.
    std::string invoke_key;
    // After the backend's own bridge script, in this order: the plugins'
    // page scripts, then the context's page scripts.
    std::vector<std::string> page_scripts;
};

struct WindowSnapshot {
    bool visible = false;
    bool minimized = false;
    bool maximized = false;
    bool fullscreen = false;
    bool decorated = true;
    bool focused = false;
    PhysicalPosition outer_position{};
    PhysicalSize inner_size{};
};

enum class WindowCommand { show, hide, minimize, unminimize, maximize, unmaximize, set_focus, start_dragging };

struct TrayCreateParams {
    std::string id;
    std::string tooltip;
    std::optional<Menu> menu;
    bool show_menu_on_left_click = true;
    std::optional<Icon> icon;
};

struct Notification {
    std::string app_id;  // the configuration's identifier
    std::string title;
    std::string body;
};

// One call of a page, as the browser engine delivered it.
struct IpcRequest {
    std::string webview_label;
    std::string window_label;
    // The calling frame's URL as the engine reports it (never what the page
    // claims). A frame with an opaque origin (a sandboxed frame, even one
    // loaded from the local origin) must be reported as "null": the gate
    // treats a URL under the local origin as local.
    std::string origin_url;
    std::string invoke_key;  // as the call carried it
    std::string command;
    InvokePayload payload;
    // Called by the gate on the main thread, once, when the call passes it
    // with the caller's own rights, before it is dispatched; not for a call
    // that is refused, nor for the channel pull (which anyone may make).
    // Only then may the backend let the caller own the channels that the
    // arguments name, so a refused caller cannot take a channel id away
    // from the page that will use it.
    std::function<void()> admitted;
};

// The answer to a call: a JSON text that resolves or rejects the page's
// promise. Backends hand the text to the page as data (parse it there),
// never as script source.
struct IpcAnswer {
    bool resolved = false;
    std::string json;
};

// Called at most once, on the main thread. A reply that is destroyed
// without being called belongs to a call that will never be answered (the
// application ended).
using IpcReply = std::function<void(IpcAnswer answer)>;

// One delivery on a page's channel. Deliveries of a channel carry indexes
// 0, 1, 2, ... in sending order; the page hands the messages on in that
// order (a pulled message holds back the ones after it until its data is
// in). `end` comes last; its index is the number of messages sent.
struct ChannelDelivery {
    enum class Kind {
        message,  // `data` is the message's JSON text
        pull,     // `data` is a pull id: the page calls CHANNEL_FETCH_COMMAND
                  // with {"id": "<pull id>"} and gets the message as the answer
        end,      // the stream has ended
    };
    std::uint32_t channel_id = 0;
    Kind kind = Kind::message;
    std::uint64_t index = 0;
    std::string data;
};

// The core's side, implemented by the core; the backend calls it on the
// main thread.
class BackendHost {
public:
    virtual ~BackendHost() = default;

    // Once, when the loop has started, before it runs anything posted.
    virtual void loop_ready() = 0;

    // A page's call; `reply` answers it (possibly later).
    virtual void ipc_call(IpcRequest request, IpcReply reply) = 0;

    // The user asked to close the window (title-bar button, window manager).
    // The core decides; the backend does not close the window by itself.
    virtual void window_close_requested(std::string_view label) = 0;
    // moved, resized, focused.
    virtual void window_event(std::string_view label, const WindowEvent& event) = 0;

    // The page wants to go to `url`; false cancels the navigation.
    virtual bool navigation_requested(std::string_view label, std::string_view url) = 0;
    virtual NewWindowResponse new_window_requested(std::string_view label, std::string_view url,
                                                   WindowFeatures features) = 0;

    virtual void tray_event(const TrayIconEvent& event) = 0;
    virtual void menu_event(std::string_view tray_id, std::string_view item_id) = 0;

    // A request under the local origin. The file provider answers it on the
    // async runtime; `reply` is then called on the main thread (destroyed
    // unrun if the application ends first).
    virtual void serve_local(LocalRequest request, std::function<void(LocalResponse)> reply) = 0;
};

class Backend {
public:
    virtual ~Backend() = default;

    // While the application is built, before any plugin is set up: create
    // the event loop on the calling (main) thread and remember the host.
    virtual Result<Ok> create_event_loop(BackendHost& host) = 0;
    // Runs the loop: first host.loop_ready(), then everything else, until
    // quit_event_loop(). Main thread.
    virtual void run_event_loop() = 0;
    virtual void quit_event_loop() = 0;
    // Any thread: run `task` on the main thread in posting order while the
    // loop runs. Tasks still queued when the loop has ended may be
    // destroyed unrun.
    virtual void post_to_main(std::function<void()> task) = 0;

    // Any thread; constant for the run ("shell://shell.localhost").
    virtual std::string local_origin() const = 0;

    virtual Result<Ok> create_window(const WindowCreateParams& params) = 0;
    virtual void destroy_window(std::string_view label) = 0;
    virtual Result<Ok> window_command(std::string_view label, WindowCommand command) = 0;
    virtual Result<Ok> set_fullscreen(std::string_view label, bool fullscreen) = 0;
    virtual Result<Ok> set_decorations(std::string_view label, bool decorations) = 0;
    virtual Result<Ok> set_position(std::string_view label, PhysicalPosition position) = 0;
    virtual Result<Ok> set_size(std::string_view label, PhysicalSize size) = 0;
    virtual Result<WindowSnapshot> window_snapshot(std::string_view label) = 0;
    virtual Result<std::vector<Monitor>> available_monitors(std::string_view label) = 0;

    virtual Result<Ok> create_tray(const TrayCreateParams& params) = 0;
    virtual Result<Ok> set_tray_menu(std::string_view id, const std::optional<Menu>& menu) = 0;
    virtual void remove_tray(std::string_view id) = 0;

    virtual Result<Ok> show_notification(const Notification& notification) = 0;
    // The system's default handler for the URL's scheme; no program named.
    virtual Result<Ok> open_url(std::string_view url) = 0;

    virtual Result<Ok> deliver_channel(std::string_view webview_label, const ChannelDelivery& delivery) = 0;
};

}  // namespace shell
