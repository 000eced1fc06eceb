/*
 * Tests two in-place byte operations on images stored as four bytes per pixel: apply_mask_alpha,
 * which fills alpha from a mask, and bgra_to_rgba, which swaps the colour order.
 */
#include "velquist/icon_pixels.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Pixels = std::vector<std::uint8_t>;

// The mask counts only when every colour pixel has alpha 0. Then each colour pixel that has a mask
// pixel gets alpha 255 if that mask pixel's first byte is 0, and alpha 0 otherwise. In the first
// case the mask's first bytes are 0, 255 and 0, so the alphas become 255, 0 and 255.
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
        {"fully opaque: unchanged", {1, 2, 3, 255}, {255, 255, 255, 255}, {1, 2, 3, 255}},
        {"empty mask: nothing paired", {1, 2, 3, 0}, {}, {1, 2, 3, 0}},
    };
    for (const auto& c : cases) {
        Pixels colour = c.colour;
        // Works in place on a copy, so the case table stays unchanged.
        velquist::icon::apply_mask_alpha(colour, c.mask);
        EXPECT_EQ(colour, c.expected) << c.name;
    }
}

TEST(BgraToRgba, SwapsBlueAndRedOfWholePixels) {
    // Ten bytes are two whole pixels plus two leftover bytes; only the whole pixels have bytes 0
    // and 2 swapped.
    Pixels pixels = {10, 20, 30, 40, 50, 60, 70, 80, 1, 2};
    velquist::icon::bgra_to_rgba(pixels);
    EXPECT_EQ(pixels, (Pixels{30, 20, 10, 40, 70, 60, 50, 80, 1, 2}));
}

}  // namespace
