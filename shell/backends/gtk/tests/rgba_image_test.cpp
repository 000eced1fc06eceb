// The icon pixels GTK gets: a pixbuf with a copy of the image, or none for
// an image that GDK could not take or that lacks pixels.

#include "rgba_image.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace shell::gtk {
namespace {

// Each case states whether a pixbuf should be made; for those that are, the size, four channels
// with alpha and every row's bytes are checked against the source image.
TEST(PixbufFromRgba, CopiesWholeImagesAndRefusesTheOthers) {
    struct Case {
        std::string name;
        RgbaImage image;
        bool made;
    };
    // Eight bytes hold two RGBA pixels, so a 2x2 image, which needs sixteen, must be refused.
    const std::vector<std::uint8_t> two_pixels = {1, 2, 3, 4, 5, 6, 7, 8};
    const Case cases[] = {
        {"two pixels in a row", {two_pixels, 2, 1}, true},
        {"two pixels in a column", {two_pixels, 1, 2}, true},
        {"bytes beyond the image are left out", {{1, 2, 3, 4, 9, 9}, 1, 1}, true},
        {"no width", {two_pixels, 0, 2}, false},
        {"no height", {two_pixels, 2, 0}, false},
        {"fewer bytes than pixels", {two_pixels, 2, 2}, false},
        {"no bytes", {{}, 1, 1}, false},
        {"rows too long for GDK", {two_pixels, INT_MAX / 4 + 1, 1}, false},
        {"more rows than GDK counts", {two_pixels, 1, static_cast<std::uint32_t>(INT_MAX) + 1}, false},
    };
    for (const Case& c : cases) {
        auto pixbuf = pixbuf_from_rgba(c.image);
        // ASSERT ends the whole test at the first wrong outcome, so a pixbuf that should not exist
        // is never read.
        ASSERT_EQ(pixbuf != nullptr, c.made) << c.name;
        if (!pixbuf) {
            continue;
        }
        EXPECT_EQ(gdk_pixbuf_get_width(pixbuf.get()), static_cast<int>(c.image.width)) << c.name;
        EXPECT_EQ(gdk_pixbuf_get_height(pixbuf.get()), static_cast<int>(c.image.height)) << c.name;
        EXPECT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf.get())) << c.name;
        EXPECT_EQ(gdk_pixbuf_get_n_channels(pixbuf.get()), 4) << c.name;
        const int rowstride = gdk_pixbuf_get_rowstride(pixbuf.get());
        const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
        // Rows are compared one at a time because the pixbuf's rowstride may be wider than
        // width*4, while the source rows are packed; the two 9 bytes of one case lie past the
        // compared span.
        for (std::uint32_t row = 0; row < c.image.height; ++row) {
            EXPECT_EQ(
                std::memcmp(pixels + row * rowstride, c.image.rgba.data() + row * c.image.width * 4, c.image.width * 4),
                0)
                << c.name << ", row " << row;
        }
    }
}

TEST(PixbufFromRgba, KeepsItsOwnCopyOfThePixels) {
    RgbaImage image{{10, 20, 30, 40}, 1, 1};
    auto pixbuf = pixbuf_from_rgba(image);
    ASSERT_NE(pixbuf, nullptr);
    // Overwriting the source after the call shows that the pixbuf does not read from the image's
    // buffer.
    image.rgba.assign(4, 0);
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
    EXPECT_EQ(std::vector<std::uint8_t>(pixels, pixels + 4), (std::vector<std::uint8_t>{10, 20, 30, 40}));
}

}  // namespace
}  // namespace shell::gtk
