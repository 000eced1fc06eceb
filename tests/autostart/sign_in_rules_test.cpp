// The rules for turning the program's sign-in entry on and off and reading
// it back, on a store scripted in memory: the edge cases of both roots, and
// how an approval is read from its bytes.

#include "scripted_sign_in_store.hpp"

#include <shell/autostart/sign_in_entry.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

namespace sign_in_testing {
namespace {

namespace autostart = shell::autostart;
namespace platform = shell::platform;

// Runs the sign-in rules enable, disable and is_enabled against a ScriptedStore and compares each
// answer with the text the page would get. Each table case sets up a fresh store's two roots and
// scripted failures, runs its commands in order, then may inspect what the roots hold or which
// steps were recorded. A separate test pins the exact order of steps for an unelevated enable. The
// last test feeds byte strings to approval_from_bytes and pins the bytes of APPROVED_VALUE.
const autostart::SignInSettings SETTINGS{"Velquist", {"C:\\Program Files\\Velquist\\velquist.exe", {"--minimized"}}};

// A rule's answer as the page would see it: "null", "true", "false", or the
// rejection text.
std::string answer_of(const velquist::Expected<Ok, OsError>& done) {
    // describe turns an OsError into "<message> (os error <code>)", so ACCESS_DENIED reads "Access
    // is denied. (os error -2147024891)", as the expected strings below spell out.
    return done ? "null" : platform::describe(done.error());
}
std::string answer_of(const velquist::Expected<bool, OsError>& enabled) {
    if (!enabled) return platform::describe(enabled.error());
    return *enabled ? "true" : "false";
}

// Any command other than "enable" or "disable" runs is_enabled, so a misspelt command in a case
// reads the state instead of failing.
std::string call(const ScriptedStore& store, std::string_view command) {
    if (command == "enable") return answer_of(autostart::enable(store, SETTINGS));
    if (command == "disable") return answer_of(autostart::disable(store, SETTINGS));
    return answer_of(autostart::is_enabled(store, SETTINGS));
}

// Both helpers look only at the name "Velquist", the entry name in SETTINGS; ScriptedStore keys
// every map by that name.
bool has_entry(const ScriptedRoot& root) { return root.entries.contains("Velquist"); }
std::optional<Approval> approval(const ScriptedRoot& root) {
    auto found = root.approvals.find("Velquist");
    if (found == root.approvals.end()) return std::nullopt;
    return found->second;
}

// arrange runs on a new store before the calls; check may be null, and the test then skips it.
struct SignInCase {
    std::string name;
    std::function<void(ScriptedStore&)> arrange;
    // Commands in order, each with its expected answer.
    std::vector<std::pair<std::string, std::string>> calls;
    std::function<void(const ScriptedStore&)> check;
};

std::vector<SignInCase> sign_in_cases() {
    // The expected failure texts are built from the same OsError constants the cases script, so
    // they change together.
    const std::string denied = "Access is denied. (os error -2147024891)";
    const std::string bad_parameter = "The parameter is incorrect. (os error -2147024809)";
    return {
        {"unelevated enable writes the user's entry and switches its existing approval on",
         [](ScriptedStore& s) {
             // unelevated only scripts refusals of machine changes; the machine's run list still
             // exists, so enable has to fall back to the user's root. The user's approval exists
             // and is switched off, so enable must flip it.
             s.unelevated();
             s.machine.run_list = true;
             s.user.approval_list = true;
             s.user.approvals["Velquist"] = Approval::not_approved;
         },
         {{"enable", "null"}, {"is_enabled", "true"}},
         [](const ScriptedStore& s) {
             EXPECT_FALSE(has_entry(s.machine));
             ASSERT_TRUE(has_entry(s.user));
             EXPECT_EQ(s.user.commands.at("Velquist").program, SETTINGS.command.program);
             EXPECT_EQ(s.user.commands.at("Velquist").arguments, std::vector<std::string>{"--minimized"});
             EXPECT_EQ(approval(s.user), Approval::approved);
         }},
        {"elevated enable writes the machine's entry and leaves the user's root alone",
         [](ScriptedStore& s) { s.machine.approval_list = true; },
         {{"enable", "null"}, {"is_enabled", "true"}},
         [](const ScriptedStore& s) {
             // Without unelevated every machine step succeeds: create_run_list marks the run list,
             // and the approval list set up in arrange receives the approval.
             EXPECT_TRUE(has_entry(s.machine));
             EXPECT_EQ(approval(s.machine), Approval::approved);
             EXPECT_FALSE(has_entry(s.user));
             // Shows that not even the user's create_run_list ran, so success under the machine
             // root ends enable.
             EXPECT_FALSE(s.user.run_list);
         }},
        {"an approval list that does not exist is not created",
         [](ScriptedStore& s) { s.unelevated(); },
         {{"enable", "null"}, {"is_enabled", "true"}},
         [](const ScriptedStore& s) {
             EXPECT_TRUE(has_entry(s.user));
             // open_approval_list answers not_found when the list is absent; enable still answers
             // null and never calls set_approved.
             EXPECT_FALSE(s.user.approval_list);
             EXPECT_EQ(approval(s.user), std::nullopt);
         }},
        {"an approval switched off under the machine root hides the entry",
         [](ScriptedStore& s) {
             // The chained assignment sets both flags of the machine root to true.
             s.machine.run_list = s.machine.approval_list = true;
             s.machine.entries["Velquist"] = RunEntryKind::text;
             s.machine.approvals["Velquist"] = Approval::not_approved;
         },
         {{"is_enabled", "false"}},
         nullptr},
        {"an approval switched off under the user's root hides a machine-wide entry",
         [](ScriptedStore& s) {
             // The machine's own approval is on, yet the user's switched-off approval alone turns
             // the answer to false.
             s.machine.run_list = s.machine.approval_list = true;
             s.machine.entries["Velquist"] = RunEntryKind::text;
             s.machine.approvals["Velquist"] = Approval::approved;
             s.user.approval_list = true;
             s.user.approvals["Velquist"] = Approval::not_approved;
         },
         {{"is_enabled", "false"}},
         nullptr},
        {"enable switches the approval on only under the root it writes",
         [](ScriptedStore& s) {
             // Enable writes the entry and approval under the user's root only, so the machine's
             // switched-off approval remains and is_enabled still answers false.
             s.unelevated();
             s.machine.run_list = s.machine.approval_list = true;
             s.machine.approvals["Velquist"] = Approval::not_approved;
             s.user.approval_list = true;
             s.user.approvals["Velquist"] = Approval::not_approved;
         },
         {{"enable", "null"}, {"is_enabled", "false"}},
         [](const ScriptedStore& s) {
             EXPECT_EQ(approval(s.user), Approval::approved);
             EXPECT_EQ(approval(s.machine), Approval::not_approved);
         }},
        {"elevated enable switches the machine's approval back on",
         [](ScriptedStore& s) {
             s.machine.run_list = s.machine.approval_list = true;
             s.machine.approvals["Velquist"] = Approval::not_approved;
         },
         {{"is_enabled", "false"}, {"enable", "null"}, {"is_enabled", "true"}},
         nullptr},
        {"disable when no entry exists answers null",
         [](ScriptedStore&) {},
         {{"disable", "null"}, {"is_enabled", "false"}},
         nullptr},
        {"disable removes the entry and leaves its approval in place",
         [](ScriptedStore& s) {
             s.unelevated();
             s.user.approval_list = true;
         },
         {{"enable", "null"}, {"is_enabled", "true"}, {"disable", "null"}, {"is_enabled", "false"}},
         [](const ScriptedStore& s) {
             EXPECT_FALSE(has_entry(s.user));
             EXPECT_EQ(approval(s.user), Approval::approved);
         }},
        {"a machine-wide entry is seen unelevated and disable cannot remove it",
         [](ScriptedStore& s) {
             // Setting the contents before unelevated makes no difference, since unelevated
             // scripts failures and leaves what the roots hold untouched.
             s.machine.run_list = true;
             s.machine.entries["Velquist"] = RunEntryKind::text;
             s.unelevated();
         },
         {{"is_enabled", "true"}, {"disable", "null"}, {"is_enabled", "true"}},
         [](const ScriptedStore& s) {
             EXPECT_TRUE(has_entry(s.machine));
             // The machine's refusal is passed over and the user's root is tried.
             const std::vector<std::string> steps = s.steps();
             // The first machine open is the refused one; the step recorded right after it must be
             // the same step on the user's root.
             const auto refused = std::find(steps.begin(), steps.end(), "open_run_list machine");
             ASSERT_NE(refused, steps.end());
             // Checked before the dereference below, so a missing next step fails the test instead
             // of reading past the end.
             ASSERT_NE(refused + 1, steps.end());
             EXPECT_EQ(*(refused + 1), "open_run_list user");
         }},
        {"an entry of another type fails with the invalid-data error",
         [](ScriptedStore& s) {
             s.machine.run_list = true;
             // RunEntryKind::other makes is_enabled answer with the store's invalid_data_error,
             // here INVALID_DATA.
             s.machine.entries["Velquist"] = RunEntryKind::other;
         },
         {{"is_enabled", "The data is invalid. (os error -2147024883)"}},
         nullptr},
        {"an entry of another type under the user's root fails the same way",
         [](ScriptedStore& s) {
             s.user.run_list = true;
             s.user.entries["Velquist"] = RunEntryKind::other;
         },
         {{"is_enabled", "The data is invalid. (os error -2147024883)"}},
         nullptr},
        {"an entry with variables to expand counts as present",
         [](ScriptedStore& s) {
             s.user.run_list = true;
             // expandable_text is read like text; only other is refused.
             s.user.entries["Velquist"] = RunEntryKind::expandable_text;
         },
         {{"is_enabled", "true"}},
         nullptr},
        {"another failure under the machine root ends enable without trying the user's",
         [](ScriptedStore& s) { s.fail(SignInRoot::machine, "set_run_entry", StoreFailure::other, BAD_PARAMETER); },
         {{"enable", bad_parameter}},
         [](const ScriptedStore& s) {
             EXPECT_FALSE(s.user.run_list);
             // The exact list shows the machine's create_run_list succeeded, the failure of kind
             // other came at set_run_entry, and no step at all followed under the user's root.
             EXPECT_EQ(s.steps(), (std::vector<std::string>{"create_run_list machine", "set_run_entry machine"}));
         }},
        {"the user's refusal after the machine's is the answer of enable",
         [](ScriptedStore& s) {
             s.unelevated();
             // Both roots refuse; the answer carries the user's error, which comes last.
             s.fail(SignInRoot::user, "set_run_entry", StoreFailure::access_denied, ACCESS_DENIED);
         },
         {{"enable", denied}},
         nullptr},
        {"a failure opening the approval list ends enable with it",
         [](ScriptedStore& s) {
             s.unelevated();
             s.fail(SignInRoot::user, "open_approval_list", StoreFailure::other, BAD_PARAMETER);
         },
         {{"enable", bad_parameter}},
         nullptr},
        {"another failure under the machine root ends disable and the user's entry stays",
         [](ScriptedStore& s) {
             s.user.run_list = true;
             s.user.entries["Velquist"] = RunEntryKind::text;
             // A failure of kind other while opening the machine's run list stops disable before
             // the user's root is touched, so the user's entry survives.
             s.fail(SignInRoot::machine, "open_run_list", StoreFailure::other, BAD_PARAMETER);
         },
         {{"disable", bad_parameter}, {"is_enabled", "true"}},
         [](const ScriptedStore& s) { EXPECT_TRUE(has_entry(s.user)); }},
        {"after the machine's refusal, the user's failure is the answer of disable",
         [](ScriptedStore& s) {
             s.unelevated();
             s.user.run_list = true;
             s.user.entries["Velquist"] = RunEntryKind::text;
             s.fail(SignInRoot::user, "delete_run_entry", StoreFailure::access_denied, ACCESS_DENIED);
         },
         {{"disable", denied}},
         nullptr},
        {"a refusal while reading the entry is not taken for a missing one",
         [](ScriptedStore& s) {
             s.user.run_list = true;
             s.user.entries["Velquist"] = RunEntryKind::text;
             // Only not_found counts as a missing entry; an access_denied failure on the query is
             // passed up as the answer.
             s.fail(SignInRoot::machine, "query_run_entry", StoreFailure::access_denied, ACCESS_DENIED);
         },
         {{"is_enabled", denied}},
         nullptr},
        {"a failure reading an approval ends is_enabled with it",
         [](ScriptedStore& s) {
             s.machine.run_list = true;
             s.machine.entries["Velquist"] = RunEntryKind::text;
             // The entry exists only under the machine root, yet the user's approval is still
             // read, and its failure becomes the answer.
             s.fail(SignInRoot::user, "query_approval", StoreFailure::other, BAD_PARAMETER);
         },
         {{"is_enabled", bad_parameter}},
         nullptr},
    };
}

TEST(SignInRules, EdgeCases) {
    // Each case runs on a fresh store. SCOPED_TRACE tags any failure with the case name, and the
    // streamed command tells which call in the case went wrong.
    for (const SignInCase& c : sign_in_cases()) {
        SCOPED_TRACE(c.name);
        ScriptedStore store;
        c.arrange(store);
        for (const auto& [command, expected] : c.calls) {
            EXPECT_EQ(call(store, command), expected) << command;
        }
        if (c.check) c.check(store);
    }
}

TEST(SignInRules, EnableTriesTheMachineRootFirstAndTheUsersOnlyAfterARefusal) {
    ScriptedStore store;
    store.unelevated();
    store.user.approval_list = true;
    ASSERT_EQ(call(store, "enable"), "null");
    // The machine's create_run_list is refused, so the same step is tried on the user's root. No
    // open or query steps appear, because enable creates the run list instead of opening it.
    EXPECT_EQ(store.steps(),
              (std::vector<std::string>{"create_run_list machine", "create_run_list user", "set_run_entry user",
                                        "open_approval_list user", "set_approved user"}));
}

TEST(SignInRules, ApprovalBytes) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        Approval expected;
    };
    const std::vector<std::uint8_t> switched_off_at = {0x03, 0, 0, 0, 0x10, 0x2a, 0x5c, 0x81, 0x4e, 0x6b, 0xd9, 0x01};
    // Each case pairs a byte string with the approval expected from it, including the empty input,
    // an input shorter than eight bytes and APPROVED_VALUE itself.
    const std::vector<Case> cases = {
        {{}, Approval::approved},
        {{0x03, 1, 1, 1, 1, 1, 1}, Approval::approved},  // fewer than 8 bytes
        {{platform::APPROVED_VALUE.begin(), platform::APPROVED_VALUE.end()}, Approval::approved},
        {{0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Approval::approved},  // only the last 8 bytes count
        {switched_off_at, Approval::not_approved},
        {{0, 0, 0, 0, 0, 0, 0, 1}, Approval::not_approved},
        {{1, 0, 0, 0, 0, 0, 0, 0, 0}, Approval::approved},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::approval_from_bytes(c.bytes), c.expected) << ::testing::PrintToString(c.bytes);
    }
    // Pins APPROVED_VALUE to these twelve bytes, so the third case above tests this exact value.
    EXPECT_EQ(platform::APPROVED_VALUE, (std::array<std::uint8_t, 12>{0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace sign_in_testing
