// The state file survives the program being killed in the middle of a
// save: whenever the process dies, the file on disk is a whole state file.

#include "shell/window_state/state_file.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

pid_t start_save_loop(const std::filesystem::path& folder) {
    const pid_t child = fork();
    if (child == 0) {
        execl(WINDOW_STATE_SAVE_LOOP, WINDOW_STATE_SAVE_LOOP, folder.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return child;
}

TEST(StateFileCrashSafety, KilledWhileSavingTheFileIsAlwaysWhole) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("velquist-save-loop-" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::filesystem::path file = folder / ".window-state.json";
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> pause_us(0, 5000);

    for (int round = 0; round < 40; ++round) {
        const std::string before = read_file(file);
        const pid_t child = start_save_loop(folder);
        ASSERT_GT(child, 0);
        // Once the loop has saved in this round, it is killed at a random
        // moment; most of each round is spent writing and flushing.
        bool saving = false;
        for (int wait = 0; wait < 1000 && !saving; ++wait) {
            saving = read_file(file) != before;
            if (!saving) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(saving) << "round " << round << ": the loop never saved";
        ASSERT_TRUE(WIFSIGNALED(status)) << "the save loop ended by itself";

        const std::string text = read_file(file);
        auto states = shell::window_state::read_state_file(text);
        ASSERT_TRUE(states) << "round " << round << ": " << states.error() << "\n" << text;
        EXPECT_TRUE(states->contains("main"));
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
