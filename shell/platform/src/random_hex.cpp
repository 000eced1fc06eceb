/*
 * Turns `bytes` random bytes from fill_random into lowercase hex, two digits per byte, high half
 * first; a failure of fill_random is returned instead.
 */
#include "shell/platform.hpp"

#include <vector>

namespace shell::platform {

Expected<std::string, OsError> random_hex(std::size_t bytes) {
    std::vector<std::byte> buffer(bytes);
    VELQUIST_TRY_VOID(fill_random(buffer));
    static constexpr std::string_view digits = "0123456789abcdef";
    std::string text;
    text.reserve(bytes * 2);
    for (const std::byte byte : buffer) {
        const auto value = std::to_integer<unsigned>(byte);
        // The byte 0x3c gives '3' from its high four bits, then 'c' from its low four bits.
        text += digits[value >> 4];
        text += digits[value & 0x0f];
    }
    return text;
}

}  // namespace shell::platform
