#include "screen_probe.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <cstdint>

namespace velquist::bench {

namespace {

// Colours of the stand-in page (client/dist): its background, its title
// bar and its white sections.
constexpr std::uint32_t kPageBackground = 0xf4f5f7;
constexpr std::uint32_t kTitleBar = 0x1d2330;
constexpr std::uint32_t kSection = 0xffffff;

// The screen is sampled every fourth pixel both ways, so one sample stands
// for sixteen pixels.
constexpr int kStride = 4;
// A tenth of a 1200x800 page.
constexpr std::size_t kBackgroundSamples = 6000;
// Most of a 1200x36 title bar.
constexpr std::size_t kTitleBarSamples = 2000;
// A title-bar row is at least 400 pixels wide.
constexpr std::size_t kTitleBarRowSamples = 100;
// About 190,000 white pixels below the title bar: the start page's sections
// cover twice that, the language section that the frame draws first about
// a third. White above the page's title bar (a browser's address field)
// does not count.
constexpr std::size_t kSectionSamples = 12000;

std::optional<long> pid_property(Display* display, Window window, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) != Success ||
        data == nullptr) {
        return std::nullopt;
    }
    std::optional<long> value;
    if (format == 32 && count == 1) {
        value = *reinterpret_cast<long*>(data);
    }
    XFree(data);
    return value;
}

}  // namespace

ScreenContent look_at_screen(Display* display) {
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, root, &attributes);
    XImage* image = XGetImage(display, root, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    ScreenContent seen;
    if (image == nullptr) {
        return seen;
    }
    if (image->bits_per_pixel == 32) {
        std::size_t background = 0;
        std::size_t title_bar = 0;
        std::size_t sections = 0;
        bool below_title_bar = false;
        for (int y = 0; y < image->height; y += kStride) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(image->data + y * image->bytes_per_line);
            std::size_t row_title_bar = 0;
            for (int x = 0; x < image->width; x += kStride) {
                const std::uint32_t colour = row[x] & 0xffffff;
                background += colour == kPageBackground ? 1 : 0;
                row_title_bar += colour == kTitleBar ? 1 : 0;
                sections += below_title_bar && colour == kSection ? 1 : 0;
            }
            title_bar += row_title_bar;
            below_title_bar = below_title_bar || row_title_bar >= kTitleBarRowSamples;
        }
        seen.background = background >= kBackgroundSamples;
        seen.interface = title_bar >= kTitleBarSamples && sections >= kSectionSamples;
    }
    XDestroyImage(image);
    return seen;
}

std::optional<Window> viewable_window_of(Display* display, pid_t pid) {
    const Atom wm_pid = XInternAtom(display, "_NET_WM_PID", False);
    Window root_return = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count) == 0) {
        return std::nullopt;
    }
    std::optional<Window> found;
    for (unsigned int index = 0; index < count && !found; ++index) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, children[index], &attributes) == 0 || attributes.map_state != IsViewable) {
            continue;
        }
        if (pid_property(display, children[index], wm_pid) == pid) {
            found = children[index];
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

void ask_to_close(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

}  // namespace velquist::bench
