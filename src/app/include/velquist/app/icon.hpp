#pragma once
// The default window icon, which the tray shows. It is compiled in as RGBA
// pixels (decoded from icons/32x32.png at build time by tools/icon-embed),
// so start-up decodes nothing.

#include <shell/config.hpp>

#include <cstdint>
#include <optional>
#include <span>

namespace velquist::app {

struct EmbeddedImage {
    std::uint32_t width;
    std::uint32_t height;
    std::span<const std::uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
};

// Defined by the generated source.
EmbeddedImage embedded_window_icon();

// The default window icon, or none when the compiled-in image is unusable
// (its size does not match its pixels); the tray then has no image.
std::optional<shell::Icon> load_default_window_icon();

}  // namespace velquist::app
