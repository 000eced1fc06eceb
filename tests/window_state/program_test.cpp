// The program with its window-state plugin on the headless backend: the
// state is back before the tray is built and before "--minimized" hides the
// window, and it is written at the tray's "quit".

#include "program_fixture.hpp"
#include "saved_record.hpp"

#include "shell/window_state/state_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace velquist::app::testing {
namespace {

namespace ws = shell::window_state;

class ProgramWindowState : public ProgramTest {
protected:
    void SetUp() override {
        folder_ =
            std::filesystem::temp_directory_path() / ("velquist-program-state-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::filesystem::path file() const { return folder_ / "com.velquist.app" / ".window-state.json"; }

    // Like run_program, with the state file in this test's folder.
    int run_with_state(std::vector<std::string> args, const std::function<void()>& drive) {
        StartOptions start = options(std::move(args));
        start.window_state_folder = [this](std::string_view identifier) {
            return velquist::Expected<std::filesystem::path, std::string>(folder_ / identifier);
        };
        return run_program_with(std::move(start), drive);
    }

    std::filesystem::path folder_;
};

TEST_F(ProgramWindowState, RestoredBeforeTheTrayAndBeforeTheMinimizedHideAndSavedAtQuit) {
    std::filesystem::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary)
        << *ws::write_state_file({{"main", ws::saved(900, 650, 300, 200, 250, 150)}});

    const int code = run_with_state({"velquist", "--minimized"}, [&] {
        EXPECT_FALSE(visible());
        // Opened from the tray, the window is where and as large as it was.
        backend->click_tray("main", shell::MouseButton::left);
        EXPECT_TRUE(visible());
        EXPECT_EQ(backend->window("main")->outer_position, (shell::PhysicalPosition{300, 200}));
        EXPECT_EQ(backend->window("main")->inner_size, (shell::PhysicalSize{900, 650}));
        backend->user_move("main", {310, 220});
    });
    EXPECT_EQ(code, 0);
    const std::size_t tray = position_of("tray main: create");
    const std::size_t hide = position_of("window main: hide");
    EXPECT_LT(position_of("window main: set_position 300,200"), tray);
    EXPECT_LT(position_of("window main: set_size 900x650"), tray);
    EXPECT_LT(position_of("window main: set_fullscreen false"), tray);
    EXPECT_LT(tray, hide);

    std::ifstream in(file(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), *ws::write_state_file({{"main", ws::saved(900, 650, 310, 220, 300, 200)}}));
}

}  // namespace
}  // namespace velquist::app::testing
