#include "velquist/app/icon.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(DefaultWindowIcon, IsTheCompiledInImageAsRgba) {
    const auto icon = velquist::app::load_default_window_icon();
    ASSERT_TRUE(icon.has_value());
    EXPECT_EQ(icon->width, 32u);
    EXPECT_EQ(icon->height, 32u);
    ASSERT_EQ(icon->rgba.size(), 32u * 32u * 4u);
    const auto pixel = [&](unsigned x, unsigned y) { return &icon->rgba[(y * 32 + x) * 4]; };
    // Rounded corners are transparent; the plate is a blue-violet, so red
    // and blue in their places show the byte order.
    EXPECT_EQ(pixel(0, 0)[3], 0);
    const std::uint8_t* plate = pixel(16, 4);
    EXPECT_EQ(plate[3], 255);
    EXPECT_GT(plate[2], plate[0] + 100);
    // The white letter crosses the middle of the lower half.
    const std::uint8_t* letter = pixel(16, 22);
    EXPECT_GT(letter[0], 240);
    EXPECT_GT(letter[1], 240);
    EXPECT_GT(letter[2], 240);
}

}  // namespace
