/*
 * Loads an icon resource on Windows as RGBA pixels at the system's icon size. The icon is loaded
 * scaled to that size, its colour bitmap is read as 32-bit top-down BGRA through a memory device
 * context, and when that bitmap carries no alpha at all the mask bitmap supplies it. The pixels
 * are then reordered to RGBA, and every failure is returned as text.
 */
#include "shell/platform/win32.hpp"

#include "velquist/icon_pixels.hpp"

#include <windows.h>

#include <memory>
#include <type_traits>

namespace shell::platform::win32 {
namespace {

struct IconDeleter {
    void operator()(HICON icon) const noexcept { ::DestroyIcon(icon); }
};
struct BitmapDeleter {
    void operator()(HBITMAP bitmap) const noexcept { ::DeleteObject(bitmap); }
};
struct DcDeleter {
    void operator()(HDC dc) const noexcept { ::DeleteDC(dc); }
};
using IconHandle = std::unique_ptr<std::remove_pointer_t<HICON>, IconDeleter>;
using BitmapHandle = std::unique_ptr<std::remove_pointer_t<HBITMAP>, BitmapDeleter>;
using DcHandle = std::unique_ptr<std::remove_pointer_t<HDC>, DcDeleter>;

std::string last_error_text() { return describe(last_error()); }

// The bitmap's pixels as a 32-bit top-down image of `width` x `height`
// (blue, green, red, alpha), read through a memory device context.
Expected<std::vector<std::uint8_t>, std::string> read_pixels(HBITMAP bitmap, int width, int height) {
    const DcHandle dc(::CreateCompatibleDC(nullptr));
    if (!dc) return Unexpected{last_error_text()};
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    format.bmiHeader.biWidth = width;
    format.bmiHeader.biHeight = -height;  // negative: rows top to bottom
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    // Four bytes per pixel, so a 32 x 32 icon needs 4096 bytes.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    const int rows =
        ::GetDIBits(dc.get(), bitmap, 0, static_cast<UINT>(height), pixels.data(), &format, DIB_RGB_COLORS);
    // Anything short of every row is a failure, since the missing rows would be left zero.
    if (rows != height) {
        return Unexpected{"GetDIBits copied " + std::to_string(rows) + " of " + std::to_string(height) + " scan lines"};
    }
    return pixels;
}

// True when every fourth byte (the alpha) is zero, also for an empty image.
bool without_alpha(std::span<const std::uint8_t> bgra) {
    for (std::size_t i = 3; i < bgra.size(); i += 4) {
        if (bgra[i] != 0) return false;
    }
    return true;
}

}  // namespace

// A metric of zero or less falls back to 32 pixels per side.
int icon_side(int reported) noexcept { return reported > 0 ? reported : 32; }

Expected<IconImage, std::string> load_icon_resource(void* module, std::uint16_t id) {
    const int width = icon_side(::GetSystemMetrics(SM_CXICON));
    const int height = icon_side(::GetSystemMetrics(SM_CYICON));
    // A null module means the running program's own resources.
    const HMODULE owner = module != nullptr ? static_cast<HMODULE>(module) : ::GetModuleHandleW(nullptr);
    if (owner == nullptr) return Unexpected{last_error_text()};

    // The system picks the icon group's best image for the size and scales it.
    const IconHandle icon(static_cast<HICON>(::LoadImageW(owner, MAKEINTRESOURCEW(id), IMAGE_ICON, width, height, 0)));
    if (!icon) return Unexpected{last_error_text()};
    ICONINFO parts{};
    if (!::GetIconInfo(icon.get(), &parts)) return Unexpected{last_error_text()};
    // GetIconInfo hands over both bitmaps, so they are wrapped to be deleted on every return path.
    const BitmapHandle colour(parts.hbmColor);
    const BitmapHandle mask(parts.hbmMask);
    // A monochrome icon has no colour bitmap, only a mask holding both halves.
    if (!colour) return Unexpected{std::string("monochrome icons are not supported")};

    VELQUIST_TRY(std::vector<std::uint8_t> pixels, read_pixels(colour.get(), width, height));
    // An image whose alpha is zero everywhere would be fully transparent, so its visibility is
    // taken from the mask instead.
    if (without_alpha(pixels)) {
        VELQUIST_TRY(const std::vector<std::uint8_t> mask_pixels, read_pixels(mask.get(), width, height));
        velquist::icon::apply_mask_alpha(pixels, mask_pixels);
    }
    velquist::icon::bgra_to_rgba(pixels);
    return IconImage{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), std::move(pixels)};
}

}  // namespace shell::platform::win32
