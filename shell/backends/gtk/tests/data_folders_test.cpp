#include "data_folders.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace shell::gtk {
namespace {

struct FolderCase {
    const char* name;
    FolderEnvironment environment;
    DataFolders expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const FolderCase& c, std::ostream* out) { *out << c.name; }

class DataFoldersTest : public testing::TestWithParam<FolderCase> {};

TEST_P(DataFoldersTest, FollowsTheXdgRules) {
    const FolderCase& c = GetParam();
    const DataFolders folders = data_folders_for("com.velquist.app", c.environment);
    EXPECT_EQ(folders.data, c.expected.data);
    EXPECT_EQ(folders.cache, c.expected.cache);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DataFoldersTest,
    testing::Values(
        FolderCase{"unset_variables_fall_back_to_home", {"", "", "/home/ann"},
                   {"/home/ann/.local/share/com.velquist.app", "/home/ann/.cache/com.velquist.app"}},
        FolderCase{"variables_win_over_home", {"/data", "/cache", "/home/ann"},
                   {"/data/com.velquist.app", "/cache/com.velquist.app"}},
        // The base-directory rules treat relative paths as invalid.
        FolderCase{"relative_variables_are_ignored", {"data", "./cache", "/home/ann"},
                   {"/home/ann/.local/share/com.velquist.app", "/home/ann/.cache/com.velquist.app"}},
        FolderCase{"trailing_slashes_do_not_double", {"/data/", "/cache//", "/home/ann/"},
                   {"/data/com.velquist.app", "/cache/com.velquist.app"}},
        FolderCase{"root_home", {"", "", "/"}, {"/.local/share/com.velquist.app", "/.cache/com.velquist.app"}}),
    [](const testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace shell::gtk
