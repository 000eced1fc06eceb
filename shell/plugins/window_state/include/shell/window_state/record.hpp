#pragma once
// What the window-state plugin remembers of one window, and which aspects
// of a window it saves and restores. Plain data, shared by the file format,
// the rules and every backend.

#include <cstdint>
#include <map>
#include <string>

namespace shell::window_state {

// Which aspects of a window are saved and restored; combined with `|`.
inline constexpr std::uint32_t STATE_SIZE = 0x01;         // width, height
inline constexpr std::uint32_t STATE_POSITION = 0x02;     // x, y, prev_x, prev_y
inline constexpr std::uint32_t STATE_MAXIMIZED = 0x04;    // maximized
inline constexpr std::uint32_t STATE_VISIBLE = 0x08;      // visible
inline constexpr std::uint32_t STATE_DECORATIONS = 0x10;  // decorated
inline constexpr std::uint32_t STATE_FULLSCREEN = 0x20;   // fullscreen
inline constexpr std::uint32_t STATE_ALL = 0x3f;

// The remembered state of one window. Sizes and positions are physical
// pixels; the position is the outer frame's top-left corner in the virtual
// screen. The fields are in the order of the keys in the file.
struct SavedWindowRecord {
    std::uint32_t width = 0;  // inner (client-area) size
    std::uint32_t height = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t prev_x = 0;  // the position before the most recent move
    std::int32_t prev_y = 0;
    bool maximized = false;
    bool visible = true;
    bool decorated = true;
    bool fullscreen = false;

    friend bool operator==(const SavedWindowRecord&, const SavedWindowRecord&) = default;
};

// A record equal to the default one counts as nothing saved.
inline bool is_default(const SavedWindowRecord& record) { return record == SavedWindowRecord{}; }

// The remembered windows by label (or by the key a label maps to).
using StateMap = std::map<std::string, SavedWindowRecord, std::less<>>;

}  // namespace shell::window_state
