#pragma once
// An image as the core hands it over (the window and tray icons), and the
// GDK pixbuf that GTK takes in its place.

#include "gobject_ptr.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <vector>

namespace shell::gtk {

struct RgbaImage {
    std::vector<std::uint8_t> rgba;  // 4 bytes a pixel, rows top to bottom
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// A pixbuf with a copy of the image's pixels; null when the image is empty,
// too large for GDK, or holds fewer bytes than its size needs.
GObjectPtr<GdkPixbuf> pixbuf_from_rgba(const RgbaImage& image);

}  // namespace shell::gtk
