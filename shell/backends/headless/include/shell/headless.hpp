#pragma once
// The headless backend: a deterministic, in-process stand-in for a desktop
// with no display. Windows keep their state (visible, minimized, maximized,
// fullscreen, focus, position, size), the monitors are configurable, trays
// keep their menus, and every operation the shell asks for is recorded in
// order ("window main: unminimize", "tray main: set_menu"). Tests inject
// what a user or a page would do: window, tray and menu events,
// navigations, new-window requests and IPC calls with a chosen origin and
// invoke key.
//
// The event loop runs on the thread that calls Application::run. It runs
// posted work first; when none is left it runs the next idle step (see
// when_idle / when); when there is neither, it waits for posts from other
// threads. If nothing at all happens for the idle timeout, it writes one
// line on standard error and ends the loop (run() then returns -1), so a
// test that forgot to request the exit fails instead of hanging.

#include "shell/backend.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace shell::headless {

// What came back for something injected: an IPC answer or a local response.
// Filled on the main thread; read from any thread.
template <class T>
class Probe {
public:
    bool answered() const {
        std::lock_guard lock(mutex_);
        return !values_.empty();
    }
    // The first value; none while unanswered.
    std::optional<T> value() const {
        std::lock_guard lock(mutex_);
        return values_.empty() ? std::nullopt : std::optional<T>(values_.front());
    }
    // How many times it was answered (a call must be answered at most once).
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return values_.size();
    }
    // True once answered within `timeout`.
    bool wait_for(std::chrono::milliseconds timeout) const {
        std::unique_lock lock(mutex_);
        return answered_cv_.wait_for(lock, timeout, [&] { return !values_.empty(); });
    }

    void add(T value) {
        std::lock_guard lock(mutex_);
        values_.push_back(std::move(value));
        answered_cv_.notify_all();
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable answered_cv_;
    std::vector<T> values_;
};

using CallProbe = Probe<IpcAnswer>;
using ResponseProbe = Probe<LocalResponse>;

// Choices for an injected call; by default a call is what the shell's own
// bridge on the webview's current page would send.
struct InvokeOptions {
    std::optional<std::string> origin_url;    // default: the page's current URL
    std::optional<std::string> invoke_key;    // default: the key the shell gave the page
    std::optional<std::string> window_label;  // default: the webview's window
    std::function<void()> admitted;           // handed to the gate with the call
};

// Messages of one channel as the page received them, in index order (a
// pulled message counts once its data has been fetched).
struct ChannelLog {
    std::vector<std::string> messages;  // JSON texts
    bool ended = false;                 // the end came and nothing is missing
};

struct HeadlessTray {
    TrayCreateParams params;  // params.menu is the current menu
};

class HeadlessBackend final : public Backend {
public:
    HeadlessBackend();
    ~HeadlessBackend() override;

    // ---- driving the loop ----
    // Runs `step` on the main thread when nothing else is queued, in the
    // order the steps were added.
    void when_idle(std::function<void()> step);
    // Like when_idle, but waits (polling while idle) until `ready` is true.
    void when(std::function<bool()> ready, std::function<void()> step);
    void set_idle_timeout(std::chrono::milliseconds timeout);

    // ---- configuration ----
    // Default: one 1920x1080 monitor "headless-1" at (0, 0).
    void set_monitors(std::vector<Monitor> monitors);
    // Every later operation recorded as `operation` ("window main: show",
    // "tray main: create", "notification: show", "open_url") fails with
    // `message` until clear_failures(). Queries, which are not recorded,
    // fail as "window main: query" (every is_* and size or position) and
    // "window main: available_monitors".
    void fail(std::string operation, std::string message);
    void clear_failures();

    // ---- inspecting (any thread) ----
    std::vector<std::string> operations() const;
    void clear_operations();
    std::optional<WindowSnapshot> window(std::string_view label) const;
    std::optional<WindowCreateParams> window_params(std::string_view label) const;
    std::optional<std::string> page_url(std::string_view label) const;
    std::optional<HeadlessTray> tray(std::string_view id) const;
    std::vector<Notification> notifications() const;
    std::vector<std::string> opened_urls() const;
    ChannelLog channel(std::string_view webview_label, std::uint32_t channel_id) const;
    // Every channel delivery to the webview, as the shell made it.
    std::vector<ChannelDelivery> deliveries(std::string_view webview_label) const;

    // ---- injecting (any thread: off the main thread they wait for it) ----
    // The page navigates; answers whether the shell let it. An allowed
    // navigation changes the page's URL.
    bool navigate(std::string_view label, std::string_view url);
    NewWindowResponse request_new_window(std::string_view label, std::string_view url, WindowFeatures features = {});
    // The user closes, moves, resizes, focuses, minimizes the window.
    void user_close(std::string_view label);
    void user_move(std::string_view label, PhysicalPosition position);
    void user_resize(std::string_view label, PhysicalSize size);
    void user_focus(std::string_view label, bool focused);
    void user_minimize(std::string_view label);
    // A pointer event on a tray icon. A button release of the right button
    // (or of the left one with show-menu-on-left-click) opens the menu,
    // recorded as "tray <id>: show menu".
    void tray_event(TrayIconEvent event);
    // Press and release of `button` over the tray icon.
    void click_tray(std::string_view id, MouseButton button);
    // The user picks a menu item of the tray's menu (any id, for tests of
    // unknown ones).
    void activate_menu_item(std::string_view tray_id, std::string_view item_id);
    // The page of `webview_label` calls `command`.
    std::shared_ptr<CallProbe> invoke(std::string_view webview_label, std::string command, InvokePayload payload,
                                      InvokeOptions options = {});
    // The engine requests `url` under the local origin.
    std::shared_ptr<ResponseProbe> fetch_local(std::string url);

    // ---- Backend ----
    Result<Ok> create_event_loop(BackendHost& host) override;
    void run_event_loop() override;
    void quit_event_loop() override;
    void post_to_main(std::function<void()> task) override;
    std::string local_origin() const override;
    Result<Ok> create_window(const WindowCreateParams& params) override;
    void destroy_window(std::string_view label) override;
    Result<Ok> window_command(std::string_view label, WindowCommand command) override;
    Result<Ok> set_fullscreen(std::string_view label, bool fullscreen) override;
    Result<Ok> set_decorations(std::string_view label, bool decorations) override;
    Result<Ok> set_position(std::string_view label, PhysicalPosition position) override;
    Result<Ok> set_size(std::string_view label, PhysicalSize size) override;
    Result<WindowSnapshot> window_snapshot(std::string_view label) override;
    Result<std::vector<Monitor>> available_monitors(std::string_view label) override;
    Result<Ok> create_tray(const TrayCreateParams& params) override;
    Result<Ok> set_tray_menu(std::string_view id, const std::optional<Menu>& menu) override;
    void remove_tray(std::string_view id) override;
    Result<Ok> show_notification(const Notification& notification) override;
    Result<Ok> open_url(std::string_view url) override;
    Result<Ok> deliver_channel(std::string_view webview_label, const ChannelDelivery& delivery) override;

private:
    struct WindowState {
        WindowCreateParams params;
        WindowSnapshot snapshot;
        std::string page_url;
        // Where an unmaximize returns to.
        PhysicalPosition normal_position{};
        PhysicalSize normal_size{};
    };
    struct ChannelState {
        std::map<std::uint64_t, std::string> messages;
        std::optional<std::uint64_t> end_count;
    };
    struct IdleStep {
        std::function<bool()> ready;
        std::function<void()> step;
    };

    bool on_main_thread() const;
    // Runs `work` on the main thread and waits; none when the loop has ended.
    template <class T>
    std::optional<T> on_main(std::function<T()> work);
    // Records `operation`; the failure set for it, if any.
    std::optional<std::string> record(std::string operation, std::string_view failure_key);
    void emit(std::string_view label, const WindowEvent& event);
    Result<Ok> move_and_resize(std::string_view label, std::optional<PhysicalPosition> position,
                               std::optional<PhysicalSize> size);
    void invoke_on_main(std::string_view webview_label, std::string command, InvokePayload payload,
                        const InvokeOptions& options, IpcReply reply);

    // The loop.
    mutable std::mutex loop_mutex_;
    std::condition_variable loop_cv_;
    std::deque<std::function<void()>> tasks_;
    std::deque<IdleStep> idle_steps_;
    bool quit_ = false;
    bool finished_ = false;
    std::chrono::milliseconds idle_timeout_{10000};
    BackendHost* host_ = nullptr;
    std::thread::id main_thread_;

    // The desktop.
    mutable std::mutex state_mutex_;
    std::vector<std::string> operations_;
    std::map<std::string, std::string, std::less<>> failures_;
    std::vector<Monitor> monitors_;
    std::map<std::string, WindowState, std::less<>> windows_;
    std::map<std::string, HeadlessTray, std::less<>> trays_;
    std::vector<Notification> notifications_;
    std::vector<std::string> opened_urls_;
    std::map<std::pair<std::string, std::uint32_t>, ChannelState> channels_;
    std::map<std::string, std::vector<ChannelDelivery>, std::less<>> deliveries_;
};

}  // namespace shell::headless
