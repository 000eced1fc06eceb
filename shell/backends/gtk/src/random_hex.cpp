/*
 * Fills a buffer of `length` bytes from getrandom and hex-encodes it with two lower-case digits
 * per byte, so the result is twice `length` long.
 */
#include "random_hex.hpp"

#include <sys/random.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace shell::gtk {

std::string random_hex(std::size_t length) {
    std::string bytes(length, '\0');
    std::size_t filled = 0;
    // getrandom may return fewer bytes than asked for, so the loop repeats until the buffer is
    // full. A zero or failing return aborts the process after a message.
    while (filled < length) {
        const ssize_t got = getrandom(bytes.data() + filled, length - filled, 0);
        if (got <= 0) {
            std::fputs("velquist: no random bytes from the kernel\n", stderr);
            std::abort();
        }
        filled += static_cast<std::size_t>(got);
    }
    static constexpr std::string_view digits = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        // High nibble first: byte 0x3c becomes "3c".
        hex += digits[value >> 4];
        hex += digits[value & 0x0f];
    }
    return hex;
}

}  // namespace shell::gtk
