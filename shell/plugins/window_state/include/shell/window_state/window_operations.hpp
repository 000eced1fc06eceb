#pragma once
// The window operations that the window-state rules need, in physical
// pixels, each of which can fail. Every backend offers them through its
// shell window; tests give a scripted window.

#include "velquist/expected.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace shell::window_state {

template <class T>
using Outcome = velquist::Expected<T, std::string>;
using velquist::Ok;

struct WindowPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const WindowPosition&, const WindowPosition&) = default;
};

struct WindowSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

// One monitor's rectangle in the virtual screen.
struct MonitorArea {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

class WindowOperations {
public:
    virtual ~WindowOperations() = default;

    virtual Outcome<WindowSize> inner_size() = 0;          // the client area
    virtual Outcome<WindowPosition> outer_position() = 0;  // the frame's top-left corner
    virtual Outcome<bool> is_maximized() = 0;
    virtual Outcome<bool> is_minimized() = 0;
    virtual Outcome<bool> is_fullscreen() = 0;
    virtual Outcome<bool> is_visible() = 0;
    virtual Outcome<bool> is_decorated() = 0;
    virtual Outcome<std::vector<MonitorArea>> available_monitors() = 0;

    virtual Outcome<Ok> set_position(WindowPosition position) = 0;  // the frame's top-left corner
    virtual Outcome<Ok> set_size(WindowSize size) = 0;              // the client area
    virtual Outcome<Ok> maximize() = 0;
    virtual Outcome<Ok> set_fullscreen(bool fullscreen) = 0;
    virtual Outcome<Ok> set_decorations(bool decorated) = 0;
    virtual Outcome<Ok> show() = 0;
    virtual Outcome<Ok> set_focus() = 0;
};

}  // namespace shell::window_state
