#pragma once
// Pixel steps of turning the program's icon resource into the RGBA image
// that the tray shows. On Windows the icon comes out of GDI as BGRA with,
// for icons without an alpha channel, the transparency in a separate mask.

#include <cstdint>
#include <span>

namespace velquist::icon {

// Gives an icon without alpha the transparency of its mask. Only when every
// alpha byte of `bgra` is 0: a pixel becomes opaque (255) where its mask
// pixel's first byte is 0 (the mask's "draw" colour) and transparent (0)
// otherwise; pixels are paired by position over the shorter buffer, and
// pixels past it keep alpha 0. An image with any non-zero alpha is left as
// it is, and its mask is not looked at. Both buffers hold 4 bytes a pixel.
void apply_mask_alpha(std::span<std::uint8_t> bgra, std::span<const std::uint8_t> mask) noexcept;

// Swaps the first and third byte of every whole 4-byte pixel: blue, green,
// red, alpha becomes red, green, blue, alpha.
void bgra_to_rgba(std::span<std::uint8_t> pixels) noexcept;

}  // namespace velquist::icon
