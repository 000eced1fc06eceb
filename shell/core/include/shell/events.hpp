#pragma once
// What the shell reports: run events of the event loop, window events, tray
// icon events and menu events, with the geometry they carry.

#include <cstdint>
#include <string>

namespace shell {

struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct Monitor {
    std::string name;
    PhysicalPosition position;  // top-left corner in the virtual screen
    PhysicalSize size;
    double scale_factor = 1.0;
    friend bool operator==(const Monitor&, const Monitor&) = default;
};

enum class RunEventKind {
    ready,           // once, right after the loop starts (after the setup hook)
    exit_requested,  // an exit with `exit_code` was requested; the loop stops next
    exit,            // the loop has stopped; windows still exist
};

struct RunEvent {
    RunEventKind kind = RunEventKind::ready;
    int exit_code = 0;  // exit_requested and exit
};

// One event of one window, delivered on the main thread to the plugins and
// then to the window-event listeners.
class WindowEvent {
public:
    enum class Kind {
        close_requested,  // the user or Window::close asked to close; preventable
        destroyed,        // the window is gone
        moved,            // position() is the new outer position
        resized,          // size() is the new inner size
        focused,          // has_focus() says whether it gained or lost focus
    };

    static WindowEvent close_requested() { return WindowEvent(Kind::close_requested); }
    static WindowEvent destroyed() { return WindowEvent(Kind::destroyed); }
    static WindowEvent moved(PhysicalPosition position);
    static WindowEvent resized(PhysicalSize size);
    static WindowEvent focused(bool has_focus);

    Kind kind() const { return kind_; }
    PhysicalPosition position() const { return position_; }
    PhysicalSize size() const { return size_; }
    bool has_focus() const { return has_focus_; }

    // For a close request: keep the window open (it is neither closed nor
    // destroyed). Any listener may call it; it does nothing for other kinds.
    void prevent_close() const { close_prevented_ = kind_ == Kind::close_requested; }
    bool close_prevented() const { return close_prevented_; }

private:
    explicit WindowEvent(Kind kind) : kind_(kind) {}

    Kind kind_;
    PhysicalPosition position_{};
    PhysicalSize size_{};
    bool has_focus_ = false;
    // Listeners receive the event by const reference, one after another on
    // the main thread; the flag is the one thing they may change.
    mutable bool close_prevented_ = false;
};

enum class TrayEventKind { click, double_click, enter, move, leave };
enum class MouseButton { left, right, middle };
enum class MouseButtonState { up, down };

struct TrayIconEvent {
    TrayEventKind kind = TrayEventKind::click;
    std::string tray_id;
    MouseButton button = MouseButton::left;         // click and double_click
    MouseButtonState state = MouseButtonState::up;  // click
    PhysicalPosition position{};                    // pointer position on screen
};

// A menu item was activated.
struct MenuEvent {
    std::string id;
};

}  // namespace shell
