#pragma once
// Hands addresses to the desktop's default handler (browser, mail program).

#include <optional>
#include <string>
#include <string_view>

namespace shell::gtk {

// Opens an http, https or mailto address with the system's default handler
// and returns at once. Other schemes are refused. The error says why
// nothing was opened.
std::optional<std::string> open_with_system(std::string_view url);

}  // namespace shell::gtk
