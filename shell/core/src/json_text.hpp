#pragma once
// Compact JSON text of a value for the page. Invalid UTF-8 in strings is
// replaced (U+FFFD) rather than thrown about.

#include "shell/args.hpp"

#include <string>

namespace shell::detail {

inline std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace shell::detail
