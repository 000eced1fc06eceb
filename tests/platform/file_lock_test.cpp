/*
 * Tests FileLock, an exclusive file lock taken through try_acquire. try_acquire answers in one of
 * three ways: an OS error, an empty inner optional when the lock is held elsewhere, or a held
 * lock. A forked child probes the lock from a separate process and reports the outcome through its
 * exit status. The fixture gives each test its own scratch folder and a lock path inside it. The
 * first test follows one lock through refusal, a move and release.
 */
#include "shell/platform.hpp"

#include "velquist/testing/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace {

using shell::platform::FileLock;

// What another process sees when it tries the lock: 0 taken, 1 held
// elsewhere, 2 an error.
int try_from_another_process(const std::filesystem::path& path) {
    // fork gives the probe its own process, so it sees the lock the way another program would, not
    // through this process's own open files.
    const pid_t child = fork();
    if (child == 0) {
        auto lock = FileLock::try_acquire(path);
        // _exit skips the parent's atexit handlers and the test framework's teardown in the child.
        // The nested conditional maps an error to 2, a taken lock to 0 and a refused one to 1.
        _exit(!lock ? 2 : *lock ? 0 : 1);
    }
    int status = 0;
    // -1 covers a failed fork, a failed wait, or a child that ended by signal. None of these
    // matches the 0, 1 or 2 that the tests compare against.
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

class FileLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto made = velquist::testing::ScratchDir::create("velquist-lock");
        ASSERT_TRUE(made.has_value()) << made.error();
        scratch_.emplace(std::move(*made));
        path_ = scratch_->path() / "instance.lock";
    }

    std::optional<velquist::testing::ScratchDir> scratch_;
    std::filesystem::path path_;
};

TEST_F(FileLockTest, IsHeldUntilTheHandleGoes) {
    {
        auto lock = FileLock::try_acquire(path_);
        ASSERT_TRUE(lock.has_value()) << shell::platform::describe(lock.error());
        ASSERT_TRUE(lock->has_value());
        EXPECT_EQ((*lock)->path(), path_);
        struct stat status {};
        ASSERT_EQ(stat(path_.c_str(), &status), 0);
        // The lock file is created readable and writable by its owner only, with no group or other
        // bits.
        EXPECT_EQ(status.st_mode & 0777, 0600u);

        EXPECT_EQ(try_from_another_process(path_), 1);
        // A second open file in this process does not share the lock either.
        auto again = FileLock::try_acquire(path_);
        ASSERT_TRUE(again.has_value());
        EXPECT_FALSE(again->has_value());

        // Moving the handle keeps the lock.
        FileLock moved = std::move(**lock);
        // Resetting the optional destroys the moved-from handle. The child still finds the lock
        // held, so destroying a moved-from handle does not release it.
        lock->reset();
        EXPECT_EQ(try_from_another_process(path_), 1);
    }
    // Leaving the block destroyed `moved`, the last owner. Now both another process and this one
    // can take the lock again.
    EXPECT_EQ(try_from_another_process(path_), 0);
    auto after = FileLock::try_acquire(path_);
    ASSERT_TRUE(after.has_value());
    EXPECT_TRUE(after->has_value());
}

TEST_F(FileLockTest, AFolderThatIsMissingIsAnError) {
    const auto lock = FileLock::try_acquire(scratch_->path() / "missing" / "instance.lock");
    ASSERT_FALSE(lock.has_value());
    // try_acquire creates no parent folders. The ENOENT from opening the path is passed back as
    // the error code.
    EXPECT_EQ(lock.error().code, ENOENT);
}

}  // namespace
