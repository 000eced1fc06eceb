/*
 * Checks an RGBA image against GDK's int limits and against its own byte count. It then copies
 * exactly width×height×4 bytes into GBytes and wraps them as an 8-bit RGB pixbuf with alpha.
 */
#include "rgba_image.hpp"

#include <climits>
#include <cstddef>

namespace shell::gtk {

GObjectPtr<GdkPixbuf> pixbuf_from_rgba(const RgbaImage& image) {
    // GDK counts in int, a row's bytes included.
    if (image.width == 0 || image.height == 0 || image.width > INT_MAX / 4 || image.height > INT_MAX) {
        return nullptr;
    }
    // Computed in size_t: 100×50 gives 20000 bytes. Any bytes in rgba past this count are left out
    // of the copy.
    const std::size_t size = std::size_t{image.width} * image.height * 4;
    if (image.rgba.size() < size) {
        return nullptr;
    }
    GBytesPtr pixels(g_bytes_new(image.rgba.data(), size));
    const int width = static_cast<int>(image.width);
    return adopt(gdk_pixbuf_new_from_bytes(pixels.get(), GDK_COLORSPACE_RGB, TRUE, 8, width,
                                           static_cast<int>(image.height), width * 4));
}

}  // namespace shell::gtk
