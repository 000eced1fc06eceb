#include "velquist/app/icon.hpp"
#include "velquist/app/icon_pixels.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Pixels = std::vector<std::uint8_t>;

TEST(ApplyMaskAlpha, TakesTransparencyFromTheMaskOnlyWithoutAnyAlpha) {
    const struct {
        const char* name;
        Pixels colour;
        Pixels mask;
        Pixels expected;
    } cases[] = {
        {"all alpha zero: mask black drawn, others transparent",
         {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0},
         {0, 0, 0, 0, 255, 255, 255, 0, 0, 9, 9, 9},
         {1, 2, 3, 255, 4, 5, 6, 0, 7, 8, 9, 255}},
        {"only the mask pixel's first byte counts",
         {1, 1, 1, 0, 2, 2, 2, 0},
         {1, 0, 0, 0, 0, 255, 255, 255},
         {1, 1, 1, 0, 2, 2, 2, 255}},
        {"shorter mask: pixels past it keep alpha 0",
         {1, 1, 1, 0, 2, 2, 2, 0, 3, 3, 3, 0},
         {0, 0, 0, 0},
         {1, 1, 1, 255, 2, 2, 2, 0, 3, 3, 3, 0}},
        {"shorter colour: paired over the colour pixels",
         {1, 1, 1, 0},
         {0, 0, 0, 0, 255, 255, 255, 255},
         {1, 1, 1, 255}},
        {"one non-zero alpha: unchanged, mask ignored",
         {1, 2, 3, 0, 4, 5, 6, 1},
         {0, 0, 0, 0, 0, 0, 0, 0},
         {1, 2, 3, 0, 4, 5, 6, 1}},
        {"fully opaque: unchanged",
         {1, 2, 3, 255},
         {255, 255, 255, 255},
         {1, 2, 3, 255}},
        {"empty mask: nothing paired",
         {1, 2, 3, 0},
         {},
         {1, 2, 3, 0}},
    };
    for (const auto& c : cases) {
        Pixels colour = c.colour;
        velquist::app::apply_mask_alpha(colour, c.mask);
        EXPECT_EQ(colour, c.expected) << c.name;
    }
}

TEST(BgraToRgba, SwapsBlueAndRedOfWholePixels) {
    Pixels pixels = {10, 20, 30, 40, 50, 60, 70, 80, 1, 2};
    velquist::app::bgra_to_rgba(pixels);
    EXPECT_EQ(pixels, (Pixels{30, 20, 10, 40, 70, 60, 50, 80, 1, 2}));
}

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
