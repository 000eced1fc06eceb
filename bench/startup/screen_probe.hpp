#pragma once
// What a benchmark sees of a program on an X display: whether the page's
// background or the page's own interface is on screen, and the program's
// top-level window, which it can ask to close as a window manager would.

#include <X11/Xlib.h>

#include <sys/types.h>

#include <optional>

namespace velquist::bench {

struct ScreenContent {
    bool background = false;  // the page's background colour covers a good part of the screen
    bool interface = false;   // the page's title bar and the start page's sections are painted
};

// One look at the whole screen.
ScreenContent look_at_screen(Display* display);

// The viewable top-level window that process `pid` owns (by _NET_WM_PID).
std::optional<Window> viewable_window_of(Display* display, pid_t pid);

// Sends WM_DELETE_WINDOW to `window`: what a window manager's close button does.
void ask_to_close(Display* display, Window window);

}  // namespace velquist::bench
