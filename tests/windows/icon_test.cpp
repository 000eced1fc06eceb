/*
 * Checks the Win32 icon loader against resources built into this test program. The program icon
 * must match, pixel for pixel, the image the Linux build embeds. An icon without alpha must take
 * its transparency from its mask, and monochrome or missing resources must fail with fixed
 * messages. icon_side must fall back to 32 whenever the system reports no positive icon size.
 */
#include "native_icon.hpp"

#include "shell/platform/win32.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <vector>

namespace {

namespace win32 = shell::platform::win32;

TEST(ProgramIcon, EqualsThePixelsTheLinuxBuildCompilesIn) {
    const auto icon = win32::load_icon_resource(nullptr, win32::PROGRAM_ICON_RESOURCE);
    ASSERT_TRUE(icon.has_value()) << icon.error();
    const velquist::tests::EmbeddedImage native = velquist::tests::native_window_icon();
    ASSERT_EQ(icon->width, native.width);
    ASSERT_EQ(icon->height, native.height);
    // The span is copied into a vector so both sides compare with vector ==. Wrapping the
    // comparison in EXPECT_TRUE keeps a mismatch from printing the whole pixel buffer.
    const std::vector<std::uint8_t> expected(native.rgba.begin(), native.rgba.end());
    EXPECT_TRUE(icon->rgba == expected);
}

TEST(ProgramIcon, WithoutAlphaTakesItsTransparencyFromTheMask) {
    // The icon's colours and mask as tests/windows/make_test_icons.py draws them.
    const auto icon = win32::load_icon_resource(nullptr, 201);
    ASSERT_TRUE(icon.has_value()) << icon.error();
    ASSERT_EQ(icon->width, 32u);
    ASSERT_EQ(icon->height, 32u);
    ASSERT_EQ(icon->rgba.size(), 32u * 32u * 4u);
    for (unsigned y = 0; y < 32; ++y) {
        for (unsigned x = 0; x < 32; ++x) {
            const std::uint8_t* pixel = &icon->rgba[(y * 32 + x) * 4];
            // The drawn cells form a checkerboard of 4x4 squares. For pixel (5, 2): cell (1, 0)
            // sums to 1, which is odd, so the expected pixel is (40, 16, 128, 0), fully
            // transparent.
            const bool drawn = (x / 4 + y / 4) % 2 == 0;
            // The bytes are widened to unsigned so both vectors share one type and print as
            // numbers.
            const std::vector<unsigned> actual(pixel, pixel + 4);
            const std::vector<unsigned> expected{8 * x, 8 * y, 128, drawn ? 255u : 0u};
            ASSERT_EQ(actual, expected) << "pixel " << x << "," << y;
        }
    }
}

TEST(ProgramIcon, FailsForMonochromeAndMissingIcons) {
    const auto monochrome = win32::load_icon_resource(nullptr, 202);
    ASSERT_FALSE(monochrome.has_value());
    EXPECT_EQ(monochrome.error(), "monochrome icons are not supported");

    const auto missing = win32::load_icon_resource(nullptr, 999);
    ASSERT_FALSE(missing.has_value());
    // The system's text for a resource it cannot find, with that error's
    // HRESULT (Windows names the missing name, Wine the missing type).
    const auto ends_with_code = [&](DWORD code) {
        return missing.error().ends_with(" (os error " + std::to_string(win32::hresult_from_win32(code)) + ")");
    };
    EXPECT_TRUE(ends_with_code(ERROR_RESOURCE_NAME_NOT_FOUND) || ends_with_code(ERROR_RESOURCE_TYPE_NOT_FOUND))
        << missing.error();
}

TEST(ProgramIcon, ASystemReportingNoIconSizeLoadsAt32) {
    const struct {
        int reported;
        int side;
    } cases[] = {{0, 32}, {-1, 32}, {-2147483647 - 1, 32}, {1, 1}, {16, 16}, {48, 48}};
    // Zero, -1 and the most negative int all load at 32. Every positive report is used as it
    // stands.
    for (const auto& c : cases) EXPECT_EQ(win32::icon_side(c.reported), c.side) << c.reported;
}

}  // namespace
