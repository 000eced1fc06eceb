#include "shell/platform.hpp"

#include <sys/random.h>

#include <cerrno>

namespace shell::platform {

Expected<Ok, OsError> fill_random(std::span<std::byte> buffer) {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        // getrandom hands out at most 32 MiB per call and may be cut short by
        // a signal; both just mean "ask again for the rest".
        const ssize_t got = ::getrandom(buffer.data() + filled, buffer.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return Unexpected{os_error(errno)};
        }
        filled += static_cast<std::size_t>(got);
    }
    return Ok{};
}

}  // namespace shell::platform
