/*
 * Checks how data_folders_for derives an application's data and cache folders from XDG_DATA_HOME,
 * XDG_CACHE_HOME and HOME, read through a fake environment built from a fixed map. Each
 * parameterised case passes its map through with_glib_home and compares both resulting paths. Two
 * plain tests cover the rest: with a missing or empty HOME, the home GLib reports is expected;
 * with a relative HOME and no GLib wrapper, no folders are expected.
 */
#include "data_folders.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <map>
#include <ostream>

namespace shell::gtk {
namespace {

using Variables = std::map<std::string, std::string, std::less<>>;

// The map is moved into the lambda, so the returned environment stays valid after the caller's map
// is gone; any name not in the map reads as unset.
platform::Environment environment_of(Variables variables) {
    return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
        if (auto found = variables.find(name); found != variables.end()) return found->second;
        return std::nullopt;
    };
}

struct FolderCase {
    const char* name;
    Variables variables;
    // Only its data and cache paths are compared.
    DataFolders expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const FolderCase& c, std::ostream* out) { *out << c.name; }

class DataFoldersTest : public testing::TestWithParam<FolderCase> {};

TEST_P(DataFoldersTest, FollowsTheXdgRules) {
    const FolderCase& c = GetParam();
    // Every case sets an absolute HOME, so a result is required before its fields are read.
    const auto folders = data_folders_for("com.velquist.app", with_glib_home(environment_of(c.variables)));
    ASSERT_TRUE(folders.has_value());
    EXPECT_EQ(folders->data, c.expected.data);
    EXPECT_EQ(folders->cache, c.expected.cache);
}

// The last argument names each instance after its case, for example
// Cases/DataFoldersTest.FollowsTheXdgRules/root_home, so the names must stay valid identifiers.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataFoldersTest,
    testing::Values(FolderCase{"unset_variables_fall_back_to_home",
                               {{"HOME", "/home/ann"}},
                               {"/home/ann/.local/share/com.velquist.app", "/home/ann/.cache/com.velquist.app"}},
                    FolderCase{"variables_win_over_home",
                               {{"XDG_DATA_HOME", "/data"}, {"XDG_CACHE_HOME", "/cache"}, {"HOME", "/home/ann"}},
                               {"/data/com.velquist.app", "/cache/com.velquist.app"}},
                    // The base-directory rules treat relative paths as invalid.
                    FolderCase{"relative_variables_are_ignored",
                               {{"XDG_DATA_HOME", "data"}, {"XDG_CACHE_HOME", "./cache"}, {"HOME", "/home/ann"}},
                               {"/home/ann/.local/share/com.velquist.app", "/home/ann/.cache/com.velquist.app"}},
                    FolderCase{"trailing_slashes_do_not_double",
                               {{"XDG_DATA_HOME", "/data/"}, {"XDG_CACHE_HOME", "/cache//"}, {"HOME", "/home/ann/"}},
                               {"/data/com.velquist.app", "/cache/com.velquist.app"}},
                    FolderCase{
                        "root_home", {{"HOME", "/"}}, {"/.local/share/com.velquist.app", "/.cache/com.velquist.app"}}),
    [](const testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

TEST(DataFolders, WithoutHomeTheHomeGtkUsesIsTaken) {
    const std::string home = g_get_home_dir();
    // An empty map and an empty HOME are both expected to fall back to GLib's home; with a home of
    // /home/ann, the cache folder would be /home/ann/.cache/com.velquist.app.
    for (const Variables& variables : {Variables{}, Variables{{"HOME", ""}}}) {
        const auto folders = data_folders_for("com.velquist.app", with_glib_home(environment_of(variables)));
        ASSERT_TRUE(folders.has_value());
        EXPECT_EQ(folders->data, (std::filesystem::path(home) / ".local/share/com.velquist.app").string());
        EXPECT_EQ(folders->cache, (std::filesystem::path(home) / ".cache/com.velquist.app").string());
    }
}

TEST(DataFolders, NoneWithoutAnAbsoluteHome) {
    // Without with_glib_home there is nothing to fall back on, so a relative HOME such as "ann"
    // must give no folders at all.
    EXPECT_FALSE(data_folders_for("com.velquist.app", environment_of({{"HOME", "ann"}})).has_value());
}

}  // namespace
}  // namespace shell::gtk
