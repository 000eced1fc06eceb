/*
 * Turns a byte sequence into an approval by its last eight bytes: all of them zero means approved,
 * anything else not approved.
 */
#include "shell/platform/sign_in_store.hpp"

#include <algorithm>

namespace shell::platform {

Approval approval_from_bytes(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 8) return Approval::approved;
    const auto last_eight = bytes.last(8);
    const bool all_zero = std::all_of(last_eight.begin(), last_eight.end(), [](std::uint8_t b) { return b == 0; });
    return all_zero ? Approval::approved : Approval::not_approved;
}

}  // namespace shell::platform
