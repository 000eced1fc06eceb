/*
 * Turns the program's sign-in start entry on or off, or reports whether it is on, trying the
 * machine-wide root first and the user root after. Each per-root helper turns a not_found failure
 * into a harmless result: enable skips approvals where there is no approval list, disable counts a
 * missing list or entry as done, presence counts a missing entry as absent, and approval counts a
 * missing record as approved. The public calls choose the root order from the failure kind, then
 * strip that kind with without_kind so that only the OsError reaches the caller.
 */
#include "shell/autostart/sign_in_entry.hpp"

namespace shell::autostart {
namespace {

using platform::Approval;
using platform::RunEntryKind;
using platform::SignInRoot;
using platform::StoreError;
using platform::StoreFailure;
using platform::StoreResult;

bool is(const StoreError& error, StoreFailure kind) { return error.kind == kind; }

// Steps run in order: create the run list, write the entry, then clear its approval. The first
// failure is returned with its StoreFailure kind intact, so enable can spot access_denied.
StoreResult<Ok> enable_under(const platform::SignInStore& store, SignInRoot root, const SignInSettings& settings) {
    if (auto opened = store.create_run_list(root); !opened) return opened;
    if (auto written = store.set_run_entry(root, settings.entry_name, settings.command); !written) return written;
    // Where a root keeps no approvals, nothing has switched the entry off.
    if (auto approvals = store.open_approval_list(root); !approvals) {
        if (is(approvals.error(), StoreFailure::not_found)) return Ok{};
        return approvals;
    }
    // Reached only when the approval list opened; marks the entry approved so that approved_under,
    // which is_enabled consults after presence, reports it on.
    return store.set_approved(root, settings.entry_name);
}

StoreResult<Ok> disable_under(const platform::SignInStore& store, SignInRoot root, const SignInSettings& settings) {
    // A root without a run list holds no entry to delete, so there is nothing to do.
    if (auto opened = store.open_run_list(root); !opened) {
        if (is(opened.error(), StoreFailure::not_found)) return Ok{};
        return opened;
    }
    if (auto deleted = store.delete_run_entry(root, settings.entry_name); !deleted) {
        // An entry that is already gone counts as removed, so disabling twice succeeds.
        if (is(deleted.error(), StoreFailure::not_found)) return Ok{};
        return deleted;
    }
    return Ok{};
}

StoreResult<bool> entry_present(const platform::SignInStore& store, SignInRoot root, const SignInSettings& settings) {
    auto kind = store.query_run_entry(root, settings.entry_name);
    if (!kind) {
        if (is(kind.error(), StoreFailure::not_found)) return false;
        return velquist::Unexpected{std::move(kind).error()};
    }
    // Only the two text kinds count as an entry; any other kind is an error under
    // StoreFailure::other carrying the store's invalid-data code, not an absent entry.
    if (*kind != RunEntryKind::text && *kind != RunEntryKind::expandable_text) {
        return velquist::Unexpected{StoreError{StoreFailure::other, store.invalid_data_error()}};
    }
    return true;
}

StoreResult<bool> approved_under(const platform::SignInStore& store, SignInRoot root, const SignInSettings& settings) {
    auto approval = store.query_approval(root, settings.entry_name);
    if (!approval) {
        // No approval record means nothing has switched the entry off, so it counts as approved.
        if (is(approval.error(), StoreFailure::not_found)) return true;
        return velquist::Unexpected{std::move(approval).error()};
    }
    return *approval == Approval::approved;
}

// Drops the StoreFailure kind and keeps only the OS error, once the caller has used the kind to
// choose a root.
template <class T>
Expected<T, OsError> without_kind(StoreResult<T> result) {
    return std::move(result).transform_error([](StoreError failure) { return std::move(failure.error); });
}

}  // namespace

Expected<Ok, OsError> enable(const platform::SignInStore& store, const SignInSettings& settings) {
    auto machine = enable_under(store, SignInRoot::machine, settings);
    // Only access_denied on the machine root falls back to the user root; success and every other
    // machine failure are returned as they are.
    if (!machine && is(machine.error(), StoreFailure::access_denied)) {
        return without_kind(enable_under(store, SignInRoot::user, settings));
    }
    return without_kind(std::move(machine));
}

Expected<Ok, OsError> disable(const platform::SignInStore& store, const SignInSettings& settings) {
    auto machine = disable_under(store, SignInRoot::machine, settings);
    // A machine failure other than access_denied stops here; after machine success or
    // access_denied the user root is cleared too, so an entry under either root is removed.
    if (!machine && !is(machine.error(), StoreFailure::access_denied)) return without_kind(std::move(machine));
    return without_kind(disable_under(store, SignInRoot::user, settings));
}

Expected<bool, OsError> is_enabled(const platform::SignInStore& store, const SignInSettings& settings) {
    auto present = entry_present(store, SignInRoot::machine, settings);
    // The user root is asked only when the machine root answered cleanly that the entry is absent;
    // a machine error is returned without looking at the user root.
    if (present && !*present) present = entry_present(store, SignInRoot::user, settings);
    // Absent or failed: returns false or the error without consulting approvals.
    if (!present || !*present) return without_kind(std::move(present));

    // Approval is checked under the machine root and then the user root, whichever root holds the
    // entry. The user root is asked only when the machine root says approved. For example, no
    // machine record (true) and a user record switched off gives false.
    auto approved = approved_under(store, SignInRoot::machine, settings);
    if (approved && *approved) approved = approved_under(store, SignInRoot::user, settings);
    return without_kind(std::move(approved));
}

}  // namespace shell::autostart
