#pragma once
// The window icon exactly as the Linux build compiles it in: the same tool
// (tools/icon-embed, built for this machine) decodes the same PNG.

#include <cstdint>
#include <span>

namespace velquist::tests {

struct EmbeddedImage {
    std::uint32_t width;
    std::uint32_t height;
    std::span<const std::uint8_t> rgba;
};

EmbeddedImage native_window_icon();

}  // namespace velquist::tests
