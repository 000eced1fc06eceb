/*
 * Tests user_folder, config_dirs and process_environment against injected environments.
 * environment_of turns a map into an Environment lookup, so each case controls exactly which
 * variables exist. The cases cover how the data, state, config, cache and runtime folders are
 * chosen and how the identifier is checked before it is appended. They also cover the runtime
 * fallback, which creates a per-user folder under TMPDIR with owner-only access, or checks one
 * that is already there. config_dirs is checked for how it splits and filters its list.
 */
#include "shell/platform.hpp"

#include "velquist/testing/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>

namespace {

using shell::platform::config_dirs;
using shell::platform::Environment;
using shell::platform::user_folder;
using shell::platform::UserFolder;

using Variables = std::map<std::string, std::string, std::less<>>;

// The map is moved into the lambda, so the lookup owns its data and outlives the caller's map.
// std::less<> lets find take the string_view name without building a string.
Environment environment_of(Variables variables) {
    return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
        if (auto found = variables.find(name); found != variables.end()) return found->second;
        return std::nullopt;
    };
}

// One row of the table. A row with an empty expected path must fail with the HOME message.
struct FolderCase {
    const char* name;
    UserFolder folder;
    Variables variables;
    std::string expected;  // empty: an error
};

TEST(UserFolder, FollowsTheBaseDirectoryRules) {
    // The rows show these rules. An absolute XDG variable wins over HOME, and with one HOME is not
    // needed. A relative or empty variable is ignored, and HOME is used instead. Trailing slashes
    // on either source collapse, so the identifier follows a single slash. Without an absolute
    // HOME and no usable variable, the call fails.
    const FolderCase cases[] = {
        {"data_from_home", UserFolder::data, {{"HOME", "/home/ann"}}, "/home/ann/.local/share/com.example.app"},
        {"state_from_home", UserFolder::state, {{"HOME", "/home/ann"}}, "/home/ann/.local/state/com.example.app"},
        {"config_from_home", UserFolder::config, {{"HOME", "/home/ann"}}, "/home/ann/.config/com.example.app"},
        {"cache_from_home", UserFolder::cache, {{"HOME", "/home/ann"}}, "/home/ann/.cache/com.example.app"},
        {"data_variable",
         UserFolder::data,
         {{"HOME", "/home/ann"}, {"XDG_DATA_HOME", "/data"}},
         "/data/com.example.app"},
        {"state_variable", UserFolder::state, {{"XDG_STATE_HOME", "/state/"}}, "/state/com.example.app"},
        {"config_variable", UserFolder::config, {{"XDG_CONFIG_HOME", "/cfg"}}, "/cfg/com.example.app"},
        {"cache_variable", UserFolder::cache, {{"XDG_CACHE_HOME", "/cache"}}, "/cache/com.example.app"},
        {"runtime_variable",
         UserFolder::runtime,
         {{"XDG_RUNTIME_DIR", "/run/user/1000"}},
         "/run/user/1000/com.example.app"},
        {"relative_variable_ignored",
         UserFolder::data,
         {{"HOME", "/home/ann"}, {"XDG_DATA_HOME", "data"}},
         "/home/ann/.local/share/com.example.app"},
        {"empty_variable_ignored",
         UserFolder::config,
         {{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", ""}},
         "/home/ann/.config/com.example.app"},
        {"home_at_root", UserFolder::data, {{"HOME", "/"}}, "/.local/share/com.example.app"},
        {"trailing_slashes_do_not_double",
         UserFolder::cache,
         {{"XDG_CACHE_HOME", "/cache//"}},
         "/cache/com.example.app"},
        {"trailing_slash_of_home",
         UserFolder::state,
         {{"HOME", "/home/ann/"}},
         "/home/ann/.local/state/com.example.app"},
        {"no_home", UserFolder::data, {}, ""},
        {"empty_home", UserFolder::state, {{"HOME", ""}}, ""},
        {"relative_home", UserFolder::config, {{"HOME", "home/ann"}}, ""},
        {"relative_home_and_variable", UserFolder::data, {{"HOME", "ann"}, {"XDG_DATA_HOME", "d"}}, ""},
    };
    for (const auto& c : cases) {
        // Every row appends the same identifier, so the expected paths differ only in their base.
        const auto folder = user_folder(c.folder, "com.example.app", environment_of(c.variables));
        if (c.expected.empty()) {
            ASSERT_FALSE(folder.has_value()) << c.name << ": " << *folder;
            // The error names HOME for every folder kind, because HOME is the fallback that was
            // missing.
            EXPECT_EQ(folder.error().message, "HOME is not set to an absolute folder") << c.name;
        } else {
            ASSERT_TRUE(folder.has_value()) << c.name << ": " << shell::platform::describe(folder.error());
            EXPECT_EQ(*folder, c.expected) << c.name;
        }
    }
}

TEST(UserFolder, TheIdentifierMustBeOneFolderName) {
    const Environment environment = environment_of({{"HOME", "/home/ann"}});
    using namespace std::string_view_literals;
    // Each identifier is empty, is a dot segment, holds a slash, or holds a NUL byte, so appending
    // it would not name exactly one child folder. The sv literals keep the embedded NUL, which a
    // plain C string would cut off.
    for (const std::string_view identifier : {""sv, "."sv, ".."sv, "a/b"sv, "/abs"sv, "a\0b"sv}) {
        const auto folder = user_folder(UserFolder::data, identifier, environment);
        ASSERT_FALSE(folder.has_value()) << *folder;
        EXPECT_EQ(folder.error().code, EINVAL);
    }
    // A name that only begins with dots is accepted. Only the exact . and .. are refused.
    EXPECT_TRUE(user_folder(UserFolder::data, "..app", environment).has_value());
}

class PrivateRuntimeFolder : public ::testing::Test {
protected:
    void SetUp() override {
        auto made = velquist::testing::ScratchDir::create("velquist-runtime");
        ASSERT_TRUE(made.has_value()) << made.error();
        scratch_.emplace(std::move(*made));
        // Missing and relative XDG_RUNTIME_DIR alike fall back to TMPDIR.
        environment_ = environment_of({{"TMPDIR", scratch_->path().string()}, {"XDG_RUNTIME_DIR", "run"}});
        // The fallback folder sits directly in TMPDIR and is named as the identifier, a dash and
        // the effective user id. For example, uid 1000 gives the identifier followed by -1000.
        expected_ = scratch_->path() / ("com.example.app-" + std::to_string(geteuid()));
    }

    auto runtime() const { return user_folder(UserFolder::runtime, "com.example.app", environment_); }

    std::optional<velquist::testing::ScratchDir> scratch_;
    Environment environment_;
    std::filesystem::path expected_;
};

TEST_F(PrivateRuntimeFolder, IsCreatedClosedToOthersAndFoundAgain) {
    // The second round finds the folder the first round created, so a correct existing folder is
    // accepted as it is.
    for (int round = 0; round < 2; ++round) {
        const auto folder = runtime();
        ASSERT_TRUE(folder.has_value()) << shell::platform::describe(folder.error());
        EXPECT_EQ(*folder, expected_);
        struct stat status {};
        // lstat rather than stat, so a link in the folder's place would not pass as a directory.
        ASSERT_EQ(lstat(folder->c_str(), &status), 0);
        EXPECT_TRUE(S_ISDIR(status.st_mode));
        // The permission bits must be exactly 0700, with no group or other access.
        EXPECT_EQ(status.st_mode & 0777, 0700u);
        EXPECT_EQ(status.st_uid, geteuid());
    }
}

TEST_F(PrivateRuntimeFolder, OneOthersCanReachIsRefused) {
    ASSERT_EQ(mkdir(expected_.c_str(), 0700), 0);
    // chmod sets 0750 exactly. mkdir's mode alone would be reduced by the umask.
    ASSERT_EQ(chmod(expected_.c_str(), 0750), 0);
    const auto folder = runtime();
    ASSERT_FALSE(folder.has_value());
    // Group read and execute alone are enough to count as open to other users.
    EXPECT_EQ(folder.error().message, expected_.string() + " is open to other users");
}

TEST_F(PrivateRuntimeFolder, ALinkOrAFileInItsPlaceIsRefused) {
    const auto elsewhere = scratch_->path() / "elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    // A link is refused even when it points at a private directory, because the path itself must
    // be a directory.
    ASSERT_EQ(symlink(elsewhere.c_str(), expected_.c_str()), 0);
    auto folder = runtime();
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error().code, ENOTDIR);

    ASSERT_EQ(unlink(expected_.c_str()), 0);
    // A regular file in the folder's place gives the same ENOTDIR.
    ASSERT_TRUE(velquist::testing::write_file(expected_, "").has_value());
    folder = runtime();
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error().code, ENOTDIR);
}

TEST_F(PrivateRuntimeFolder, OneOwnedBySomeoneElseIsRefused) {
    // Only root can chown a folder to another user, so the test is skipped for anyone else.
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a folder away";
    ASSERT_EQ(mkdir(expected_.c_str(), 0700), 0);
    ASSERT_EQ(chown(expected_.c_str(), 65534, 65534), 0);
    const auto folder = runtime();
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error().message, expected_.string() + " belongs to another user");
}

TEST(ConfigDirs, FollowTheBaseDirectoryRules) {
    using Paths = std::vector<std::filesystem::path>;
    // The rows show these rules. An unset, empty or wholly relative XDG_CONFIG_DIRS falls back to
    // /etc/xdg. Entries are split on colons, and empty and relative entries are dropped. Trailing
    // slashes are kept as given, unlike in user_folder.
    const struct {
        Variables variables;
        Paths expected;
    } cases[] = {
        {{}, {"/etc/xdg"}},
        {{{"XDG_CONFIG_DIRS", ""}}, {"/etc/xdg"}},
        {{{"XDG_CONFIG_DIRS", "/opt/xdg"}}, {"/opt/xdg"}},
        {{{"XDG_CONFIG_DIRS", "/a:/b/"}}, {"/a", "/b/"}},
        {{{"XDG_CONFIG_DIRS", "relative:/b::"}}, {"/b"}},
        {{{"XDG_CONFIG_DIRS", "relative"}}, {"/etc/xdg"}},
    };
    for (const auto& c : cases) {
        // On failure the row is shown by its variable's value, or by "unset" when the row has no
        // variables.
        const auto shown = c.variables.empty() ? std::string("unset") : c.variables.begin()->second;
        EXPECT_EQ(config_dirs(environment_of(c.variables)), c.expected) << shown;
    }
}

TEST(ProcessEnvironment, ReadsTheProcesssVariables) {
    const Environment environment = shell::platform::process_environment();
    const char* path = getenv("PATH");
    // The lookup agrees with getenv, and an absent variable comes back as nullopt, not as an empty
    // string.
    EXPECT_EQ(environment("PATH"), path ? std::optional<std::string>(path) : std::nullopt);
    // A name that no environment sets comes back as nullopt.
    EXPECT_EQ(environment("VELQUIST_SURELY_NOT_SET_ANYWHERE"), std::nullopt);
}

}  // namespace
