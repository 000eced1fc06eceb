#pragma once
// A sign-in store kept in memory for the tests of the sign-in rules and of
// the autostart plugin: both roots, the steps taken on them in order (and
// the threads they ran on), and failures scripted per step.

#include <shell/platform/sign_in_store.hpp>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sign_in_testing {

using shell::platform::Approval;
using shell::platform::LaunchCommand;
using shell::platform::OsError;
using shell::platform::RunEntryKind;
using shell::platform::SignInRoot;
using shell::platform::StoreError;
using shell::platform::StoreFailure;
using shell::platform::StoreResult;
using velquist::Ok;

// Failures as the registry form reports them.
inline const OsError ACCESS_DENIED{-2147024891, "Access is denied."};
inline const OsError INVALID_DATA{-2147024883, "The data is invalid."};
inline const OsError BAD_PARAMETER{-2147024809, "The parameter is incorrect."};

// One root of the store: its run list and approval list, whether each
// exists, what they hold, and the steps that are made to fail.
struct ScriptedRoot {
    bool run_list = false;
    bool approval_list = false;
    std::map<std::string, RunEntryKind> entries;
    std::map<std::string, LaunchCommand> commands;
    std::map<std::string, Approval> approvals;
    std::map<std::string, StoreError> failures;  // by step name
};

// Both roots in memory. Every step is recorded as "<step> <root>" with the
// thread it ran on; any step of a root can be made to fail.
class ScriptedStore final : public shell::platform::SignInStore {
public:
    // What the roots hold; the store's calls change them (they are const
    // only towards the rules).
    mutable ScriptedRoot machine;
    mutable ScriptedRoot user;

    void fail(SignInRoot root, std::string step, StoreFailure kind, OsError error) {
        at(root).failures[std::move(step)] = StoreError{kind, std::move(error)};
    }
    // Refuses every change of the machine's lists, as it does for a user
    // without administrator rights.
    void unelevated() {
        for (const char* step : {"create_run_list", "open_run_list", "set_run_entry", "delete_run_entry",
                                 "open_approval_list", "set_approved"}) {
            fail(SignInRoot::machine, step, StoreFailure::access_denied, ACCESS_DENIED);
        }
    }
    std::vector<std::string> steps() const {
        std::lock_guard lock(mutex_);
        return steps_;
    }
    std::vector<std::thread::id> threads() const {
        std::lock_guard lock(mutex_);
        return threads_;
    }

    StoreResult<Ok> create_run_list(SignInRoot root) const override {
        return step("create_run_list", root, [&](ScriptedRoot& r) -> StoreResult<Ok> {
            r.run_list = true;
            return Ok{};
        });
    }
    StoreResult<Ok> open_run_list(SignInRoot root) const override {
        return step("open_run_list", root, [&](ScriptedRoot& r) -> StoreResult<Ok> {
            if (!r.run_list) return missing();
            return Ok{};
        });
    }
    StoreResult<Ok> set_run_entry(SignInRoot root, std::string_view name, const LaunchCommand& command) const override {
        return step("set_run_entry", root, [&](ScriptedRoot& r) -> StoreResult<Ok> {
            r.entries[std::string(name)] = RunEntryKind::text;
            r.commands[std::string(name)] = command;
            return Ok{};
        });
    }
    StoreResult<Ok> delete_run_entry(SignInRoot root, std::string_view name) const override {
        return step("delete_run_entry", root, [&](ScriptedRoot& r) -> StoreResult<Ok> {
            if (r.entries.erase(std::string(name)) == 0) return missing();
            r.commands.erase(std::string(name));
            return Ok{};
        });
    }
    StoreResult<RunEntryKind> query_run_entry(SignInRoot root, std::string_view name) const override {
        return step("query_run_entry", root, [&](ScriptedRoot& r) -> StoreResult<RunEntryKind> {
            auto entry = r.entries.find(std::string(name));
            if (!r.run_list || entry == r.entries.end()) return missing();
            return entry->second;
        });
    }
    StoreResult<Ok> open_approval_list(SignInRoot root) const override {
        return step("open_approval_list", root, [&](ScriptedRoot& r) -> StoreResult<Ok> {
            if (!r.approval_list) return missing();
            return Ok{};
        });
    }
    StoreResult<Ok> set_approved(SignInRoot root, std::string_view name) const override {
        return step("set_approved", root, [&](ScriptedRoot& r) -> StoreResult<Ok> {
            r.approvals[std::string(name)] = Approval::approved;
            return Ok{};
        });
    }
    StoreResult<Approval> query_approval(SignInRoot root, std::string_view name) const override {
        return step("query_approval", root, [&](ScriptedRoot& r) -> StoreResult<Approval> {
            auto approval = r.approvals.find(std::string(name));
            if (!r.approval_list || approval == r.approvals.end()) return missing();
            return approval->second;
        });
    }
    OsError invalid_data_error() const override { return INVALID_DATA; }

private:
    static velquist::Unexpected<StoreError> missing() {
        return velquist::Unexpected{
            StoreError{StoreFailure::not_found, {-2147024894, "The system cannot find the file specified."}}};
    }

    ScriptedRoot& at(SignInRoot root) const { return root == SignInRoot::machine ? machine : user; }

    template <class Body>
    auto step(const std::string& name, SignInRoot root, Body body) const -> decltype(body(at(root))) {
        std::lock_guard lock(mutex_);
        steps_.push_back(name + (root == SignInRoot::machine ? " machine" : " user"));
        threads_.push_back(std::this_thread::get_id());
        ScriptedRoot& r = at(root);
        if (auto failure = r.failures.find(name); failure != r.failures.end()) {
            return velquist::Unexpected{failure->second};
        }
        return body(r);
    }

    mutable std::mutex mutex_;
    mutable std::vector<std::string> steps_;
    mutable std::vector<std::thread::id> threads_;
};

}  // namespace sign_in_testing
