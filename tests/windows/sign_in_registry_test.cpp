/*
 * Drives autostart::enable, disable and is_enabled through the registry sign-in store, pointed at
 * a RegistryScratch pair so the machine root can be made read-only to act like a user without
 * administrator rights. Each test sets up Run and StartupApproved\Run values by hand, calls the
 * autostart layer, and then reads the raw values back. Together the tests pin down the store's
 * rules. It writes to the machine root unless that root refuses access, and only then to the user
 * root. It rewrites an approval only where that key already exists. It counts an entry as enabled
 * when either root has a Run value and no approval in either root switches it off.
 */
#include "registry_scratch.hpp"

#include "shell/platform/sign_in_store.hpp"
#include "shell/platform/win32.hpp"
#include "shell/autostart/sign_in_entry.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

namespace autostart = shell::autostart;
namespace platform = shell::platform;
using velquist::tests::APPROVAL_PATH;
using velquist::tests::reg_sz;
using velquist::tests::RegistryScratch;
using velquist::tests::RUN_PATH;
using Bytes = std::vector<std::uint8_t>;

// These are the HRESULTs of ERROR_ACCESS_DENIED (0x80070005) and ERROR_INVALID_DATA (0x8007000D),
// read as signed ints.
constexpr int ACCESS_DENIED = -2147024891;
constexpr int INVALID_DATA = -2147024883;

// This is the approval that enable writes. Its last 8 bytes are zero, which the is_enabled cases
// treat as switched on.
const Bytes APPROVED = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// A switch turned off: the last 8 bytes hold when.
const Bytes SWITCHED_OFF = {3, 0, 0, 0, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x01};

// Default settings: entry name Velquist, a program path containing a space, and one argument.
// COMMAND_LINE below is the Run text they must produce.
autostart::SignInSettings settings(const std::string& program = "C:\\Program Files\\Velquist\\velquist.exe") {
    return {"Velquist", {program, {"--minimized"}}};
}

// The scratch roots and a store over them.
struct Registry {
    explicit Registry(const std::wstring& name)
        : scratch(name), store(platform::win32::make_registry_sign_in_store(scratch.machine(), scratch.user())) {}

    // The machine's keys exist but, as for a user without administrator
    // rights, refuse every change.
    void machine_refuses() {
        // Both keys are created and then made read-only, so the store finds them present but
        // cannot change them.
        scratch.make_read_only(scratch.machine(), RUN_PATH);
        scratch.make_read_only(scratch.machine(), APPROVAL_PATH);
    }
    void run_value(HKEY root, DWORD type, const Bytes& data) { scratch.write(root, RUN_PATH, L"Velquist", type, data); }
    void approval(HKEY root, const Bytes& data) { scratch.write(root, APPROVAL_PATH, L"Velquist", REG_BINARY, data); }

    // scratch must stay declared before store: members are built in declaration order and the
    // store is made from scratch's handles, and in reverse order the store goes before the handles
    // are closed.
    RegistryScratch scratch;
    std::unique_ptr<platform::SignInStore> store;
};

// The program is quoted because of its space, while --minimized needs no quotes.
const std::wstring COMMAND_LINE = L"\"C:\\Program Files\\Velquist\\velquist.exe\" --minimized";

TEST(SignInRegistry, EnableUnelevatedWritesTheUsersRunAndApprovalValues) {
    Registry registry(L"enable-unelevated");
    registry.machine_refuses();
    // The user's approval key exists beforehand, so enable has a key to write the approval into.
    registry.scratch.create_key(registry.scratch.user(), APPROVAL_PATH);

    const auto enabled = autostart::enable(*registry.store, settings());
    ASSERT_TRUE(enabled.has_value()) << platform::describe(enabled.error());

    // REG_SZ, the program's path quoted, its terminating NUL counted.
    const auto run = registry.scratch.read(registry.scratch.user(), RUN_PATH, L"Velquist");
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(run->bytes, reg_sz(COMMAND_LINE));
    const auto approval = registry.scratch.read(registry.scratch.user(), APPROVAL_PATH, L"Velquist");
    ASSERT_TRUE(approval.has_value());
    EXPECT_EQ(approval->type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(approval->bytes, APPROVED);
    // The refused machine root is left without a Run value.
    EXPECT_FALSE(registry.scratch.read(registry.scratch.machine(), RUN_PATH, L"Velquist").has_value());

    const auto on = autostart::is_enabled(*registry.store, settings());
    ASSERT_TRUE(on.has_value());
    EXPECT_TRUE(*on);
}

TEST(SignInRegistry, EnableElevatedWritesTheMachinesValuesOnly) {
    Registry registry(L"enable-elevated");
    // The machine root is writable here, as for an elevated user, so the user root is never
    // written.
    registry.scratch.create_key(registry.scratch.machine(), APPROVAL_PATH);
    ASSERT_TRUE(autostart::enable(*registry.store, settings()).has_value());

    const auto run = registry.scratch.read(registry.scratch.machine(), RUN_PATH, L"Velquist");
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->bytes, reg_sz(COMMAND_LINE));
    EXPECT_EQ(registry.scratch.read(registry.scratch.machine(), APPROVAL_PATH, L"Velquist")->bytes, APPROVED);
    EXPECT_FALSE(registry.scratch.read(registry.scratch.user(), RUN_PATH, L"Velquist").has_value());
}

TEST(SignInRegistry, EnableWithoutAnApprovalKeyCreatesNone) {
    Registry registry(L"enable-no-approval");
    registry.machine_refuses();
    ASSERT_TRUE(autostart::enable(*registry.store, settings()).has_value());
    EXPECT_TRUE(registry.scratch.read(registry.scratch.user(), RUN_PATH, L"Velquist").has_value());
    HKEY approvals = nullptr;
    // ERROR_FILE_NOT_FOUND shows the approval key was not created; the entry still counts as
    // enabled without one.
    EXPECT_EQ(::RegOpenKeyExW(registry.scratch.user(), APPROVAL_PATH, 0, KEY_READ, &approvals), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(*autostart::is_enabled(*registry.store, settings()));
}

TEST(SignInRegistry, EnableFailsWithTheMachinesErrorWhenItIsNotARefusal) {
    // A root handle that is no key: the machine's error is the answer and
    // the user's root is not tried.
    RegistryScratch scratch(L"enable-other-error");
    // The bogus root fails with ERROR_INVALID_HANDLE rather than access denied, so enable stops
    // there.
    const auto store = platform::win32::make_registry_sign_in_store(reinterpret_cast<HKEY>(0x7ff0), scratch.user());
    const auto enabled = autostart::enable(*store, settings());
    ASSERT_FALSE(enabled.has_value());
    EXPECT_EQ(enabled.error().code, platform::win32::hresult_from_win32(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(scratch.read(scratch.user(), RUN_PATH, L"Velquist").has_value());
}

TEST(SignInRegistry, IsEnabledFollowsTheRunValuesAndApprovalsOfBothRoots) {
    struct Case {
        const char* name;
        std::function<void(Registry&)> prepare;
        bool expected;
    };
    const auto user = [](Registry& r) { return r.scratch.user(); };
    const auto machine = [](Registry& r) { return r.scratch.machine(); };
    // Each case starts from a fresh Registry. The name is reused safely because the previous
    // scratch deletes its tree when it goes, and the constructor deletes it again.
    const Case cases[] = {
        {"nothing at all", [](Registry&) {}, false},
        {"run keys without the value",
         [&](Registry& r) {
             r.scratch.create_key(machine(r), RUN_PATH);
             r.scratch.create_key(user(r), RUN_PATH);
         },
         false},
        {"user's value, no approvals", [&](Registry& r) { r.run_value(user(r), REG_SZ, reg_sz(L"x")); }, true},
        {"machine's value, no approvals", [&](Registry& r) { r.run_value(machine(r), REG_SZ, reg_sz(L"x")); }, true},
        {"REG_EXPAND_SZ", [&](Registry& r) { r.run_value(user(r), REG_EXPAND_SZ, reg_sz(L"%x%")); }, true},
        {"several trailing NULs",
         [&](Registry& r) {
             // "x" followed by two NUL code units; the extra NULs do not make the text invalid.
             r.run_value(user(r), REG_SZ, {'x', 0, 0, 0, 0, 0});
         },
         true},
        {"no terminating NUL",
         [&](Registry& r) {
             // A single UTF-16 "x" with no terminator is still read as text.
             r.run_value(user(r), REG_SZ, {'x', 0});
         },
         true},
        {"approved by the user",
         [&](Registry& r) {
             r.run_value(user(r), REG_SZ, reg_sz(L"x"));
             r.approval(user(r), APPROVED);
         },
         true},
        {"switched off by the user",
         [&](Registry& r) {
             r.run_value(user(r), REG_SZ, reg_sz(L"x"));
             r.approval(user(r), SWITCHED_OFF);
         },
         false},
        {"switched off under the machine, entry of the user",
         [&](Registry& r) {
             r.run_value(user(r), REG_SZ, reg_sz(L"x"));
             // An approval under the machine root switches off an entry that lives under the user
             // root.
             r.approval(machine(r), SWITCHED_OFF);
         },
         false},
        {"approval shorter than 8 bytes",
         [&](Registry& r) {
             r.run_value(user(r), REG_SZ, reg_sz(L"x"));
             // An approval shorter than 8 bytes does not switch the entry off.
             r.approval(user(r), {3, 1, 1, 1, 1, 1, 1});
         },
         true},
        {"only the last 8 bytes count",
         [&](Registry& r) {
             r.run_value(user(r), REG_SZ, reg_sz(L"x"));
             // Non-zero leading bytes do not matter; the last 8 bytes are all zero, so the entry
             // stays on.
             r.approval(user(r), {9, 9, 9, 9, 0, 0, 0, 0, 0, 0, 0, 0});
         },
         true},
        {"one non-zero byte at the end",
         [&](Registry& r) {
             r.run_value(user(r), REG_SZ, reg_sz(L"x"));
             // A single non-zero byte among the last 8 is enough to switch the entry off.
             r.approval(user(r), {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
         },
         false},
    };
    for (const Case& c : cases) {
        Registry registry(L"is-enabled");
        c.prepare(registry);
        const auto on = autostart::is_enabled(*registry.store, settings());
        ASSERT_TRUE(on.has_value()) << c.name << ": " << platform::describe(on.error());
        EXPECT_EQ(*on, c.expected) << c.name;
    }
}

// A Run value must be REG_SZ or REG_EXPAND_SZ holding valid UTF-16. The REG_BINARY case carries
// valid text bytes, which shows that the type itself is checked.
TEST(SignInRegistry, IsEnabledFailsForARunValueThatIsNoText) {
    const struct {
        const char* name;
        DWORD type;
        Bytes data;
        int code;
    } cases[] = {
        {"REG_DWORD", REG_DWORD, {1, 0, 0, 0}, INVALID_DATA},
        {"REG_BINARY", REG_BINARY, {'x', 0}, INVALID_DATA},
        {"lone surrogate",
         REG_SZ,
         {'x', 0, 0x00, 0xD8, 0, 0},
         platform::win32::hresult_from_win32(ERROR_NO_UNICODE_TRANSLATION)},
    };
    for (const auto& c : cases) {
        Registry registry(L"is-enabled-bad");
        registry.run_value(registry.scratch.user(), c.type, c.data);
        const auto on = autostart::is_enabled(*registry.store, settings());
        ASSERT_FALSE(on.has_value()) << c.name;
        EXPECT_EQ(on.error().code, c.code) << c.name;
        EXPECT_TRUE(platform::describe(on.error()).ends_with(" (os error " + std::to_string(c.code) + ")"));
    }
}

TEST(SignInRegistry, DisableRemovesTheUsersValueAndKeepsApprovals) {
    Registry registry(L"disable");
    registry.machine_refuses();
    registry.scratch.create_key(registry.scratch.user(), APPROVAL_PATH);

    // Nothing to remove yet: still fine.
    ASSERT_TRUE(autostart::disable(*registry.store, settings()).has_value());

    ASSERT_TRUE(autostart::enable(*registry.store, settings()).has_value());
    const auto disabled = autostart::disable(*registry.store, settings());
    ASSERT_TRUE(disabled.has_value()) << platform::describe(disabled.error());
    EXPECT_FALSE(registry.scratch.read(registry.scratch.user(), RUN_PATH, L"Velquist").has_value());
    // disable deletes only the Run value; the approval written by enable stays in place.
    EXPECT_EQ(registry.scratch.read(registry.scratch.user(), APPROVAL_PATH, L"Velquist")->bytes, APPROVED);
    EXPECT_FALSE(*autostart::is_enabled(*registry.store, settings()));
}

TEST(SignInRegistry, AMachineEntrySurvivesAnUnelevatedDisable) {
    Registry registry(L"machine-entry");
    registry.run_value(registry.scratch.machine(), REG_SZ, reg_sz(COMMAND_LINE));
    registry.machine_refuses();

    // The machine's delete is refused (passed over), the user has nothing.
    const auto disabled = autostart::disable(*registry.store, settings());
    ASSERT_TRUE(disabled.has_value()) << platform::describe(disabled.error());
    EXPECT_TRUE(registry.scratch.read(registry.scratch.machine(), RUN_PATH, L"Velquist").has_value());
    EXPECT_TRUE(*autostart::is_enabled(*registry.store, settings()));

    // The store reports the refusal itself as access denied.
    const auto refused = registry.store->delete_run_entry(platform::SignInRoot::machine, "Velquist");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, platform::StoreFailure::access_denied);
    EXPECT_EQ(refused.error().error.code, ACCESS_DENIED);
}

TEST(SignInRegistry, EnableRewritesOnlyTheApprovalOfTheRootItWritesTo) {
    Registry registry(L"reapprove");
    registry.approval(registry.scratch.user(), SWITCHED_OFF);
    registry.approval(registry.scratch.machine(), SWITCHED_OFF);
    registry.machine_refuses();

    // enable writes to the user root, so only the user's approval is reset to APPROVED; the
    // refused machine's switched-off approval stays.
    ASSERT_TRUE(autostart::enable(*registry.store, settings()).has_value());
    EXPECT_EQ(registry.scratch.read(registry.scratch.user(), APPROVAL_PATH, L"Velquist")->bytes, APPROVED);
    EXPECT_EQ(registry.scratch.read(registry.scratch.machine(), APPROVAL_PATH, L"Velquist")->bytes, SWITCHED_OFF);
    // The machine still keeps its switch off.
    EXPECT_FALSE(*autostart::is_enabled(*registry.store, settings()));
}

TEST(SignInRegistry, ArgumentsAreQuotedAsTheCommandLineParserReadsThem) {
    Registry registry(L"quoting");
    autostart::SignInSettings odd{"Velquist", {"C:\\v\\app.exe", {"--minimized", "a b", "", "say \"hi\"", "end\\"}}};
    registry.machine_refuses();
    ASSERT_TRUE(autostart::enable(*registry.store, odd).has_value());
    const auto run = registry.scratch.read(registry.scratch.user(), RUN_PATH, L"Velquist");
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->bytes, reg_sz(L"\"C:\\v\\app.exe\" --minimized \"a b\" \"\" \"say \\\"hi\\\"\" end\\"));
}

}  // namespace
