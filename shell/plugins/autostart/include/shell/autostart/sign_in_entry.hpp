#pragma once
// The program's entry in the list of programs started at sign-in: turning
// it on, turning it off, and whether it is on, over the system's store
// (shell/platform/sign_in_store.hpp). The rules are the same on every
// system; only the store differs.

#include <shell/platform/sign_in_store.hpp>

#include <string>

namespace shell::autostart {

using platform::OsError;
using velquist::Expected;
using velquist::Ok;

// Fixed when the plugin is set up; read only afterwards.
struct SignInSettings {
    std::string entry_name;           // the package's name
    platform::LaunchCommand command;  // the running program and its launch arguments
};

// Writes the entry (and switches its approval on where the root keeps
// approvals) in the machine's list; when the machine refuses access, in the
// user's list instead. Run unelevated, the entry therefore goes to the user.
Expected<Ok, OsError> enable(const platform::SignInStore& store, const SignInSettings& settings);

// Removes the entry from the machine's list and then from the user's. A
// refusal by the machine is passed over (an unelevated run cannot remove a
// machine-wide entry); any other failure there is the answer and the user's
// list is left alone. A missing list or entry counts as removed. Approvals
// stay as they are.
Expected<Ok, OsError> disable(const platform::SignInStore& store, const SignInSettings& settings);

// True when an entry is present (in the machine's list, else in the
// user's) and it is approved under both roots. An entry whose data is not a
// command line fails with the store's invalid-data error; the command line
// itself is not compared with the running program.
Expected<bool, OsError> is_enabled(const platform::SignInStore& store, const SignInSettings& settings);

}  // namespace shell::autostart
