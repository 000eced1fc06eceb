/*
 * Wraps an errno value with the C library's text for it.
 */
#include "shell/platform.hpp"

#include <system_error>

namespace shell::platform {

OsError os_error(int code) { return OsError{code, std::system_category().message(code)}; }

}  // namespace shell::platform
