// The remembered window, end to end: the shipped program on a private X
// server with openbox, its window moved, resized and maximized the way a
// user would (the window manager, the page's own title bar), quit from the
// tray, and started again.

#include "support/desktop_test.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <regex>
#include <thread>

namespace velquist::e2e {
namespace {

using namespace std::chrono_literals;

// Where X has the window and how large its client area is.
struct Geometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const Geometry&, const Geometry&) = default;
};

std::ostream& operator<<(std::ostream& out, const Geometry& g) {
    return out << g.width << "x" << g.height << "+" << g.x << "+" << g.y;
}

std::optional<Geometry> window_geometry() {
    const CommandResult info = run_command({"xwininfo", "-name", "Velquist"});
    std::smatch x, y, width, height;
    if (info.exit_code != 0 || !std::regex_search(info.output, x, std::regex("Absolute upper-left X: +(-?\\d+)")) ||
        !std::regex_search(info.output, y, std::regex("Absolute upper-left Y: +(-?\\d+)")) ||
        !std::regex_search(info.output, width, std::regex("Width: (\\d+)")) ||
        !std::regex_search(info.output, height, std::regex("Height: (\\d+)"))) {
        return std::nullopt;
    }
    return Geometry{std::stoi(x[1]), std::stoi(y[1]), std::stoi(width[1]), std::stoi(height[1])};
}

bool window_maximized() { return window_state().find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos; }

class WindowStateEndToEnd : public DesktopTest {
protected:
    WindowStateEndToEnd() : DesktopTest("velquist-window-state-e2e") {}

    void prepare_home(const std::string& home) override {
        // The state folder by its default rule, under HOME.
        unsetenv("XDG_STATE_HOME");
        state_file_ = home + "/.local/state/com.velquist.app/.window-state.json";
    }

    void TearDown() override {
        program_.stop();
        DesktopTest::TearDown();
    }

    [[nodiscard]] ::testing::AssertionResult start_program(bool minimized = false) {
        std::vector<std::string> argv{VELQUIST_PROGRAM};
        if (minimized) argv.emplace_back("--minimized");
        program_ = ChildProcess::start(argv, {}, scratch_ + "/program.log");
        if (!wait_until(
                [&] { return !program_.running() || (!tray_name().empty() && (minimized || window_viewable())); }) ||
            !program_.running()) {
            return ::testing::AssertionFailure() << "the program did not start\n"
                                                 << read_file(scratch_ + "/program.log");
        }
        return ::testing::AssertionSuccess();
    }

    // The tray's "quit", and the program's end with code 0.
    [[nodiscard]] ::testing::AssertionResult quit_from_tray() {
        const CommandResult clicked =
            run_command({"gdbus", "call", "--session", "--dest", tray_name(), "--object-path", "/MenuBar", "--method",
                         "com.canonical.dbusmenu.Event", "--", "2", "clicked", "<0>", "0"});
        if (clicked.exit_code != 0) return ::testing::AssertionFailure() << "the tray's menu did not answer";
        const int code = program_.wait_for_exit(15000);
        if (code != 0) return ::testing::AssertionFailure() << "the program ended with " << code;
        return ::testing::AssertionSuccess();
    }

    // The "main" record of the state file, or null when there is none.
    nlohmann::json saved_main() const {
        const std::string text = read_file(state_file_);
        const auto parsed = nlohmann::json::parse(text, nullptr, false);
        if (parsed.is_discarded() || !parsed.contains("main")) return nullptr;
        return parsed["main"];
    }

    // A click on the page's own maximize button, the second from the
    // right in its 36-pixel title bar (the page may still be loading).
    void click_page_maximize(bool maximized_after) {
        for (int attempt = 0; attempt < 10; ++attempt) {
            const std::optional<Geometry> now = window_geometry();
            ASSERT_TRUE(now.has_value());
            run_command({"xdotool", "mousemove", std::to_string(now->x + now->width - 46 - 23),
                         std::to_string(now->y + 18), "click", "1"});
            if (wait_until([&] { return window_maximized() == maximized_after; }, 3s)) return;
        }
        FAIL() << "the page's maximize button did not work";
    }

    std::string state_file_;
    ChildProcess program_;
};

TEST_F(WindowStateEndToEnd, MovedResizedAndMaximizedWindowComesBackAsItWasLeft) {
    // First run: no file; the window opens as defined.
    ASSERT_TRUE(start_program());
    ASSERT_TRUE(wait_until([] { return window_geometry() && window_geometry()->width == 1200; }));
    // The user moves and resizes it through the window manager.
    ASSERT_EQ(run_command({"wmctrl", "-r", "Velquist", "-e", "0,200,150,900,650"}).exit_code, 0);
    const Geometry placed{200, 150, 900, 650};
    ASSERT_TRUE(wait_until([&] { return window_geometry() == placed; })) << *window_geometry();
    ASSERT_TRUE(quit_from_tray());

    nlohmann::json main = saved_main();
    ASSERT_FALSE(main.is_null()) << read_file(state_file_);
    EXPECT_EQ(main["width"], 900);
    EXPECT_EQ(main["height"], 650);
    EXPECT_EQ(main["x"], 200);
    EXPECT_EQ(main["y"], 150);
    EXPECT_EQ(main["maximized"], false);
    EXPECT_EQ(main["fullscreen"], false);
    // The file's own layout: two spaces, no line break at the end.
    const std::string text = read_file(state_file_);
    EXPECT_EQ(text.substr(0, 14), "{\n  \"main\": {\n");
    EXPECT_EQ(text.back(), '}');

    // Second run: where and as large as it was; then maximized from the
    // page's title bar.
    ASSERT_TRUE(start_program());
    EXPECT_TRUE(wait_until([&] { return window_geometry() == placed; })) << *window_geometry();
    click_page_maximize(true);
    ASSERT_TRUE(quit_from_tray());
    main = saved_main();
    EXPECT_EQ(main["maximized"], true) << main.dump();
    EXPECT_EQ(main["width"], 900);
    EXPECT_EQ(main["height"], 650);
    EXPECT_EQ(main["prev_x"], 200);
    EXPECT_EQ(main["prev_y"], 150);

    // Third run: maximized again; un-maximized it goes back to its place.
    ASSERT_TRUE(start_program());
    EXPECT_TRUE(wait_until(window_maximized));
    click_page_maximize(false);
    EXPECT_TRUE(wait_until([&] { return window_geometry() == placed; })) << *window_geometry();
    ASSERT_TRUE(quit_from_tray());
}

TEST_F(WindowStateEndToEnd, StartedMinimizedTheWindowOpensFromTheTrayWhereItWas) {
    mkdir((scratch_ + "/home/.local").c_str(), 0700);
    mkdir((scratch_ + "/home/.local/state").c_str(), 0700);
    mkdir((scratch_ + "/home/.local/state/com.velquist.app").c_str(), 0700);
    std::ofstream(state_file_) << R"({"main": [800, 600, 300, 250, 0, 0, false, true, true, false]})";
    ASSERT_TRUE(start_program(true));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_FALSE(window_viewable());
    ASSERT_EQ(run_command({"gdbus", "call", "--session", "--dest", tray_name(), "--object-path", "/StatusNotifierItem",
                           "--method", "org.kde.StatusNotifierItem.Activate", "--", "0", "0"})
                  .exit_code,
              0);
    ASSERT_TRUE(wait_until(window_viewable));
    const Geometry remembered{300, 250, 800, 600};
    EXPECT_TRUE(wait_until([&] { return window_geometry() == remembered; })) << *window_geometry();
    ASSERT_TRUE(quit_from_tray());
    EXPECT_EQ(saved_main()["x"], 300) << read_file(state_file_);
}

TEST_F(WindowStateEndToEnd, AMaximizedWindowQuitAtOnceKeepsThePlaceItHadBeforeIt) {
    mkdir((scratch_ + "/home/.local").c_str(), 0700);
    mkdir((scratch_ + "/home/.local/state").c_str(), 0700);
    mkdir((scratch_ + "/home/.local/state/com.velquist.app").c_str(), 0700);
    std::ofstream(state_file_) << R"({"main": [900, 650, 0, 0, 200, 150, true, true, true, false]})";
    ASSERT_TRUE(start_program());
    ASSERT_TRUE(wait_until(window_maximized));
    ASSERT_TRUE(quit_from_tray());
    const nlohmann::json main = saved_main();
    EXPECT_EQ(main["maximized"], true) << main.dump();
    EXPECT_EQ(main["prev_x"], 200) << main.dump();
    EXPECT_EQ(main["prev_y"], 150) << main.dump();
}

TEST_F(WindowStateEndToEnd, WindowOnAMonitorThatWentAwayLandsOnTheOtherWithItsSize) {
    // The screen as two monitors side by side (the left one takes the
    // screen's output, so the whole-screen monitor goes).
    ASSERT_EQ(run_command({"xrandr", "--setmonitor", "LEFT", "640/170x1024/270+0+0", "screen"}).exit_code, 0);
    ASSERT_EQ(run_command({"xrandr", "--setmonitor", "RIGHT", "640/170x1024/270+640+0", "none"}).exit_code, 0);
    ASSERT_TRUE(start_program());
    ASSERT_EQ(run_command({"wmctrl", "-r", "Velquist", "-e", "0,700,100,500,600"}).exit_code, 0);
    ASSERT_TRUE(wait_until([&] { return window_geometry() == Geometry{700, 100, 500, 600}; })) << *window_geometry();
    ASSERT_TRUE(quit_from_tray());
    EXPECT_EQ(saved_main()["x"], 700) << read_file(state_file_);

    // The right monitor is gone: the window keeps its size and the window
    // manager puts it on the one that is left.
    ASSERT_EQ(run_command({"xrandr", "--delmonitor", "RIGHT"}).exit_code, 0);
    ASSERT_TRUE(start_program());
    ASSERT_TRUE(wait_until([&] {
        const auto now = window_geometry();
        return now && now->width == 500 && now->height == 600;
    })) << *window_geometry();
    const Geometry now = *window_geometry();
    EXPECT_GE(now.x, 0);
    EXPECT_LE(now.x + now.width, 640) << now;
    ASSERT_TRUE(quit_from_tray());
}

}  // namespace
}  // namespace velquist::e2e
