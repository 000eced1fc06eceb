/*
 * Fills the caller's byte span from the system's preferred random generator and reports the first
 * failure as an OsError made from its NT status.
 */
#include "shell/platform.hpp"
#include "shell/platform/win32.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

namespace shell::platform {

Expected<Ok, OsError> fill_random(std::span<std::byte> buffer) {
    // The system's preferred generator takes at most a ULONG's worth per call.
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        // Each call asks for at most 2^30 bytes, which fits a ULONG, so a 3 GiB buffer takes three
        // calls.
        const auto chunk = static_cast<ULONG>(std::min<std::size_t>(buffer.size() - filled, 1u << 30));
        const NTSTATUS status = ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(buffer.data() + filled), chunk,
                                                  BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (status < 0) return Unexpected{os_error(HRESULT_FROM_NT(status))};
        filled += chunk;
    }
    return Ok{};
}

}  // namespace shell::platform
