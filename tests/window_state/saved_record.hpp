#pragma once
// Saved-window records written out in one call, for the window-state tests.

#include "shell/window_state/record.hpp"

#include <cstdint>

namespace shell::window_state {

// Size, position, maximized and fullscreen: what the plugin keeps unless told otherwise.
inline constexpr std::uint32_t FLAGS_0X27 = STATE_SIZE | STATE_POSITION | STATE_MAXIMIZED | STATE_FULLSCREEN;

inline SavedWindowRecord saved(std::uint32_t width, std::uint32_t height, std::int32_t x, std::int32_t y,
                               std::int32_t prev_x = 0, std::int32_t prev_y = 0, bool maximized = false,
                               bool fullscreen = false) {
    SavedWindowRecord record;
    record.width = width;
    record.height = height;
    record.x = x;
    record.y = y;
    record.prev_x = prev_x;
    record.prev_y = prev_y;
    record.maximized = maximized;
    record.fullscreen = fullscreen;
    return record;
}

}  // namespace shell::window_state
