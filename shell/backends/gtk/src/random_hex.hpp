#pragma once

#include <cstddef>
#include <string>

namespace shell::gtk {

// `length` random bytes from the kernel, as lower-case hexadecimal.
std::string random_hex(std::size_t length);

}  // namespace shell::gtk
