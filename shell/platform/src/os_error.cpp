/*
 * Formats an OsError as its text followed by "(os error N)".
 */
#include "shell/platform.hpp"

namespace shell::platform {

std::string describe(const OsError& error) { return error.message + " (os error " + std::to_string(error.code) + ")"; }

}  // namespace shell::platform
