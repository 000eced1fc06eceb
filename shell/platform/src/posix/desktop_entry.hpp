#pragma once
// The text of XDG desktop entry files (the Desktop Entry Specification):
// writing a command line as an Exec value and reading the main group back.

#include "shell/platform/sign_in_store.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace shell::platform::desktop_entry {

// `text` escaped as a value of type string: backslash, line feed, tab and
// carriage return as \\ \n \t \r, a leading space as \s.
std::string escape_string(std::string_view text);

// The Exec value that starts `command`: the program always in double
// quotes, an argument only when it holds a character that the rules
// reserve; inside quotes ", `, $ and \ take a backslash; every % is doubled;
// then the whole is escaped as a string. Nothing when a word cannot be
// written in a desktop entry (not UTF-8, or a control character other than
// tab, line feed and carriage return).
std::optional<std::string> exec_value(const LaunchCommand& command);

// The keys of the file's "Desktop Entry" group, which must come first, with
// their values as written. Nothing when `text` is not a well-formed desktop
// entry: not UTF-8, a line that is neither blank, comment, group header nor
// key=value, a key given twice in one group, or another group first.
using Group = std::map<std::string, std::string, std::less<>>;
std::optional<Group> read_main_group(std::string_view text);

// True for a value of type boolean that says true ("true", or "1" as GLib
// also reads it).
bool is_true(std::string_view value);
bool is_false(std::string_view value);

}  // namespace shell::platform::desktop_entry
