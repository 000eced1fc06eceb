#pragma once
// One running copy of a program per user session: the lock that the
// running copy holds for its life, and the hand-over window through which
// a later copy passes it a tagged message and waits for the answer.
//
// POSIX: the lock is an advisory file lock on "<mutex name>" and the window
// a Unix stream socket "<window class>" beside it, both in the user's
// runtime folder; only peers of the same user are heard. Windows: a named
// mutex and a hidden top-level window that takes WM_COPYDATA.

#include "shell/platform.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace shell::platform {

// The names of one program's single-instance objects.
struct InstanceNames {
    std::string identifier;    // the program's identifier; names its runtime folder
    std::string mutex;         // the lock
    std::string window_class;  // the hand-over window (POSIX: the socket's name)
    std::string window_title;  // the hand-over window's title (Windows only)
};

// Called for each hand-over that reaches the running copy, one at a time,
// with the tag and the bytes as the sender sent them. The sender receives
// its answer only once this has returned. The thread is the system form's
// choice: Windows calls it on the main thread (the window procedure), POSIX
// on a thread of the lock's own.
using HandoverHandler = std::function<void(std::uint32_t tag, std::string_view data)>;

struct HandoverLimits {
    // Larger hand-overs are refused without being read.
    std::size_t max_payload = 0;
    // The longest a sender may take to deliver its hand-over; a sender that
    // stalls is dropped after it.
    std::chrono::milliseconds timeout{0};
};

// The running copy's lock and hand-over window; both go with the object.
class InstanceLock {
public:
    virtual ~InstanceLock() = default;
    // What could not be set up, if anything. A copy whose lock or window
    // failed still runs: it only cannot be found by later copies.
    virtual std::optional<OsError> problem() const = 0;
};

// Tries to become the running copy. The lock when no other copy holds it
// (including when the system's lock cannot be made at all, see problem());
// null when another copy holds it: this copy should hand over and end.
// `environment` locates the runtime folder (POSIX).
std::unique_ptr<InstanceLock> acquire_instance_lock(const InstanceNames& names, HandoverHandler handler,
                                                    HandoverLimits limits,
                                                    const Environment& environment = process_environment());

// The running copy's hand-over window as a later copy finds it.
class HandoverWindow {
public:
    virtual ~HandoverWindow() = default;
    // Sends `tag` and `data` and waits for the running copy's answer, all
    // within `timeout`. The answer byte, or the error (a timeout included).
    virtual Expected<std::uint8_t, OsError> send(std::uint32_t tag, std::string_view data,
                                                 std::chrono::milliseconds timeout) = 0;
};

// Looks once for the running copy's hand-over window: null while there is
// none (the running copy may still be starting).
std::unique_ptr<HandoverWindow> find_handover_window(const InstanceNames& names,
                                                     const Environment& environment = process_environment());

}  // namespace shell::platform
