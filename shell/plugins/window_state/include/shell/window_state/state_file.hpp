#pragma once
// The text of the window-state file: one JSON object from window label to
// record, written with a two-space layout and read leniently (any
// whitespace and key order, unknown keys skipped, a record also as an array
// of its ten values) but all or nothing: one bad value and the whole text is
// refused.

#include "shell/window_state/record.hpp"

#include "velquist/expected.hpp"

#include <string>
#include <string_view>

namespace shell::window_state {

// The file's name inside the application's state folder.
inline constexpr std::string_view STATE_FILE_NAME = ".window-state.json";

// The map as the file holds it: keys of each record in field order, two
// spaces per level, "{}" for an empty map, no line break after the last
// brace. Fails only for a label that is not valid UTF-8.
velquist::Expected<std::string, std::string> write_state_file(const StateMap& states);

// The map that `text` holds; the reason when the text is not a usable
// state file. A label that occurs twice keeps its later record.
velquist::Expected<StateMap, std::string> read_state_file(std::string_view text);

}  // namespace shell::window_state
