#pragma once
// The application handle and the window and tray handles reached through
// it. Handles are cheap to copy and safe to use from any thread: window,
// tray and menu operations are carried out on the main thread, and a caller
// on another thread waits for the result. Once the application has ended,
// every operation answers ErrorKind::not_running.
//
// Do not wait on the main thread for a worker that is itself waiting for a
// window operation: the main thread is the one that would carry it out.

#include "shell/config.hpp"
#include "shell/context.hpp"
#include "shell/error.hpp"
#include "shell/events.hpp"
#include "shell/menu.hpp"
#include "shell/url_fwd.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

namespace detail {
class AppCore;
}

class App;
class Window;
class Tray;
class Plugin;

// A page's request for a new window.
enum class NewWindowResponse {
    allow,   // the browser engine opens its own window
    create,  // the program supplies the window (not offered by this shell: treated as deny)
    deny,    // handled: no window opens
};
inline constexpr NewWindowResponse NEW_WINDOW_DENY = NewWindowResponse::deny;

// What the page asked for with its new-window request.
struct WindowFeatures {
    std::optional<PhysicalSize> size;
    std::optional<PhysicalPosition> position;
};

// Called on the main thread before each navigation of the window's page
// (true lets it go on), and for each request of the page for a new window.
// A target that does not parse as a URL skips the hook: the navigation goes
// on, the new-window request is denied.
using NavigationHook = std::function<bool(const Url& target)>;
using NewWindowHook = std::function<NewWindowResponse(const Url& target, WindowFeatures features)>;

struct WindowHooks {
    NavigationHook on_navigation;  // none: every navigation goes on
    NewWindowHook on_new_window;   // none: every request is denied
};

using MenuEventHook = std::function<void(App& app, const MenuEvent& event)>;
using TrayIconEventHook = std::function<void(App& app, const TrayIconEvent& event)>;

struct TrayOptions {
    std::string id;
    std::string tooltip;
    std::optional<Menu> menu;
    bool show_menu_on_left_click = true;   // the menu always opens on a right click
    MenuEventHook on_menu_event;           // items of this tray's menu
    TrayIconEventHook on_tray_icon_event;  // clicks, pointer enter/move/leave
    std::optional<Icon> icon;              // none: the backend's placeholder
};

// A window (with its one webview) by label.
class Window {
public:
    const std::string& label() const { return label_; }
    App app() const;

    Result<Ok> show() const;
    Result<Ok> hide() const;
    Result<Ok> minimize() const;
    Result<Ok> unminimize() const;
    Result<Ok> maximize() const;
    Result<Ok> unmaximize() const;
    Result<Ok> toggle_maximize() const;
    Result<Ok> set_focus() const;
    Result<Ok> set_fullscreen(bool fullscreen) const;
    Result<Ok> set_decorations(bool decorations) const;
    Result<Ok> set_position(PhysicalPosition position) const;  // outer frame
    Result<Ok> set_size(PhysicalSize size) const;              // inner size
    // Begins a move of the window with the pointer (the user is holding the
    // primary button on the page's own title bar).
    Result<Ok> start_dragging() const;
    // Raises a close request; the window closes unless a listener prevents it.
    Result<Ok> close() const;

    Result<bool> is_visible() const;
    Result<bool> is_minimized() const;
    Result<bool> is_maximized() const;
    Result<bool> is_fullscreen() const;
    Result<bool> is_decorated() const;
    Result<PhysicalSize> inner_size() const;
    Result<PhysicalPosition> outer_position() const;
    Result<std::vector<Monitor>> available_monitors() const;

private:
    friend class detail::AppCore;
    Window(std::weak_ptr<detail::AppCore> core, std::string label) : core_(std::move(core)), label_(std::move(label)) {}
    std::weak_ptr<detail::AppCore> core_;
    std::string label_;
};

// A tray icon by id.
class Tray {
public:
    const std::string& id() const { return id_; }
    // Replaces the tray's menu (none: no menu). Fails when the tray is no
    // longer registered.
    Result<Ok> set_menu(std::optional<Menu> menu) const;

private:
    friend class detail::AppCore;
    Tray(std::weak_ptr<detail::AppCore> core, std::string id) : core_(std::move(core)), id_(std::move(id)) {}
    std::weak_ptr<detail::AppCore> core_;
    std::string id_;
};

// The application handle: how windows are found, trays built, plugins
// reached and the exit requested.
class App {
public:
    // Builds a window from a definition: created at once, registered under
    // its label. Plugins see it (window-state restore) before this returns.
    // Fails when the label is in use or the backend fails.
    Result<Window> build_window(const WindowConfig& config, WindowHooks hooks) const;
    std::optional<Window> get_window(std::string_view label) const;
    std::vector<Window> windows() const;

    // Builds a tray icon registered under its id; fails when the id is in use.
    Result<Tray> build_tray(TrayOptions options) const;
    std::optional<Tray> tray_by_id(std::string_view id) const;
    std::vector<Tray> trays() const;  // in order of creation

    // Ends the event loop and then the process with `code`. From any thread.
    void request_exit(int code) const;

    // The context as the program built it (never changes); null after the end.
    std::shared_ptr<const AppContext> context() const;
    // The process's arguments, the program's own path first.
    std::vector<std::string> args() const;
    // "shell://shell.localhost" on GTK; empty after the end.
    std::string local_origin() const;

    // The registered plugin with this name, or null.
    std::shared_ptr<Plugin> plugin(std::string_view name) const;

    // Hands a URL to the system's default handler (browser, mail program).
    Result<Ok> open_url(std::string_view url) const;
    // Shows a desktop notification under the configuration's identifier.
    Result<Ok> show_notification(std::string title, std::string body) const;

    // False once the application has ended.
    bool is_alive() const { return !core_.expired(); }

private:
    friend class detail::AppCore;
    friend class Window;
    friend std::shared_ptr<detail::AppCore> lock_core(const App& app);
    explicit App(std::weak_ptr<detail::AppCore> core) : core_(std::move(core)) {}
    std::weak_ptr<detail::AppCore> core_;
};

// Runs `work` on the main thread and waits until it has returned: at once
// when called there, otherwise through the main thread's queue, which runs
// from the loop's ready event on. False when the work never ran because the
// application has ended (or ended while the caller waited). Not for code
// that the main thread itself waits for.
bool run_on_main_thread(const App& app, const std::function<void()>& work);

}  // namespace shell
