#pragma once
// The system's list of programs started when the user signs in, seen as a
// store with two roots: the machine's list, which only an administrator may
// change, and the signed-in user's. Each root holds run entries (a name and
// the command line the session starts) and their approvals (the user's
// on/off switch for an entry, kept apart from the entry itself).
//
// A store only reads and writes; which root to try first and what counts as
// "started at sign-in" is decided by its caller. Every call opens, uses and
// closes what it needs, keeps nothing between calls, and may run on any
// thread at the same time as another.
//
// Forms: desktop entries in the XDG autostart folders (src/posix); the
// registry's Run and StartupApproved\Run keys (src/win32).

#include "shell/platform.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell::platform {

enum class SignInRoot {
    machine,  // every user of the machine
    user,     // the signed-in user only
};

// How a store call failed, as far as the caller's rules care: a missing
// list or entry, a refusal, or anything else.
enum class StoreFailure { not_found, access_denied, other };

struct StoreError {
    StoreFailure kind = StoreFailure::other;
    OsError error;  // the system's code and text, whatever the kind
};

template <class T>
using StoreResult = Expected<T, StoreError>;

// A program and its arguments, as the session is to start them. The store
// writes it in its system's command-line form, the program always quoted.
struct LaunchCommand {
    std::string program;  // full path, UTF-8
    std::vector<std::string> arguments;
};

// What kind of data a run entry holds: a command line as text (plain or
// with variables to expand), or something else.
enum class RunEntryKind { text, expandable_text, other };

enum class Approval { approved, not_approved };

class SignInStore {
public:
    virtual ~SignInStore() = default;

    // Opens the root's run list for reading and writing, creating it when
    // it is missing.
    virtual StoreResult<Ok> create_run_list(SignInRoot root) const = 0;
    // Opens the root's run list for writing without creating it: not_found
    // when it does not exist.
    virtual StoreResult<Ok> open_run_list(SignInRoot root) const = 0;
    // Writes (or replaces) the entry `name` with `command`.
    virtual StoreResult<Ok> set_run_entry(SignInRoot root, std::string_view name,
                                          const LaunchCommand& command) const = 0;
    // Removes the entry; not_found when there is none.
    virtual StoreResult<Ok> delete_run_entry(SignInRoot root, std::string_view name) const = 0;
    // The kind of the entry's data; not_found when the list or the entry is
    // missing. The data itself is not read back.
    virtual StoreResult<RunEntryKind> query_run_entry(SignInRoot root, std::string_view name) const = 0;

    // Opens the root's approval list for writing without creating it:
    // not_found when it does not exist.
    virtual StoreResult<Ok> open_approval_list(SignInRoot root) const = 0;
    // Switches the entry's approval on.
    virtual StoreResult<Ok> set_approved(SignInRoot root, std::string_view name) const = 0;
    // The entry's approval; not_found when the list or the approval is missing.
    virtual StoreResult<Approval> query_approval(SignInRoot root, std::string_view name) const = 0;

    // The system's error for data of the wrong kind (ERROR_INVALID_DATA on
    // Windows, EINVAL on POSIX).
    virtual OsError invalid_data_error() const = 0;
};

// The store of this system. On POSIX the machine's list is the autostart
// folder of the first of `config_dirs`, the user's that of the user's
// configuration folder, both read from `environment` at every call.
std::unique_ptr<SignInStore> make_sign_in_store(Environment environment = process_environment());

// The registry's approval data: 02 followed by eleven 00 bytes switches an
// entry on.
inline constexpr std::array<std::uint8_t, 12> APPROVED_VALUE = {0x02};

// An approval read as bytes: on when it holds fewer than 8 bytes or its
// last 8 bytes are all zero (a switch turned off stores when it was turned
// off there), else off.
Approval approval_from_bytes(std::span<const std::uint8_t> bytes);

}  // namespace shell::platform
