/*
 * Checks the process queries: the argument list, the executable path, the process id, and the
 * current working folder read as UTF-8. The executable path is compared with /proc/self/exe. The
 * WorkingFolder fixture records the directory at construction and restores it in TearDown, because
 * the test changes it for the whole process.
 */
#include "shell/platform.hpp"

#include "velquist/testing/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

namespace {

TEST(Process, ArgumentsStartWithTheProgramThatRuns) {
    const std::vector<std::string> arguments = shell::platform::process_arguments();
    ASSERT_FALSE(arguments.empty());
    const auto executable = shell::platform::executable_path();
    ASSERT_TRUE(executable.has_value()) << shell::platform::describe(executable.error());
    EXPECT_TRUE(executable->is_absolute());
    // Only file names are compared, because argv[0] may be relative or a bare name.
    EXPECT_EQ(std::filesystem::path(arguments[0]).filename(), executable->filename());
    EXPECT_TRUE(std::filesystem::equivalent(*executable, "/proc/self/exe"));
    EXPECT_EQ(shell::platform::current_process_id(), static_cast<std::uint64_t>(getpid()));
}

class WorkingFolder : public ::testing::Test {
protected:
    // Restoring here also runs when an assertion ends the test early.
    void TearDown() override { std::filesystem::current_path(saved_); }
    std::filesystem::path saved_ = std::filesystem::current_path();
};

TEST_F(WorkingFolder, IsReadAsUtf8AndEmptyOnceRemoved) {
    auto scratch = velquist::testing::ScratchDir::create("velquist-platform");
    ASSERT_TRUE(scratch.has_value()) << scratch.error();
    // A folder name that is not UTF-8 comes back with the bad byte replaced.
    const std::filesystem::path odd = scratch->path() / "caf\xe9";
    std::filesystem::create_directory(odd);
    std::filesystem::current_path(odd);
    // The invalid byte comes back as the three-byte UTF-8 replacement sequence.
    EXPECT_EQ(shell::platform::current_directory(), scratch->path().string() + "/caf\xef\xbf\xbd");

    std::filesystem::remove(odd);
    // Once the folder the process sits in is removed, current_directory answers with an empty
    // string rather than an error.
    EXPECT_EQ(shell::platform::current_directory(), "");
}

}  // namespace
