// The GTK backend's window geometry on a real X server with a window
// manager: positions and sizes in physical pixels (also at a scale factor
// of 2), the outer frame's corner, the window manager's own answer for
// maximized and fullscreen, the monitors, and the moves and resizes the
// window system reports back.

#include "shell/make_backend.hpp"

#include "support/scratch_desktop_test.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace shell::gtk {
namespace {

// Every local request gets this same page, whatever its path; it only has to load so that the
// window has a page in it.
constexpr const char* PAGE = "<!doctype html><html><body>geometry</body></html>";

// Plays the core: creates one window at the ready event, then runs the
// test's steps one after another, each once its condition holds.
class GeometryHost final : public BackendHost {
public:
    // One stage of the script. poll() checks `ready` every 20 ms and runs `act` once, the first
    // time it holds. The next step's wait starts only after `act` returns, so each condition sees
    // the effects of the previous action.
    struct Step {
        std::string name;
        std::function<bool()> ready;  // polled; the step runs once it holds
        std::function<void()> act;
    };

    // `backend` must outlive the host. `decorated` becomes the window's decorations setting in
    // loop_ready.
    GeometryHost(Backend& backend, bool decorated) : backend_(backend), decorated_(decorated) {}

    // Steps run in the order they are added. run_geometry_script adds them all before it starts
    // the event loop.
    void add(std::string name, std::function<bool()> ready, std::function<void()> act) {
        steps_.push_back({std::move(name), std::move(ready), std::move(act)});
    }

    // Runs once the loop is up. It creates the single window "main" at 640x480 and starts the 20
    // ms poll timer. If creation fails, failed_step is "create" and the loop quits before any step
    // runs.
    void loop_ready() override {
        WindowCreateParams params;
        params.config.label = "main";
        params.config.title = "geometry test";
        params.config.width = 640;
        params.config.height = 480;
        params.config.decorations = decorated_;
        params.start_url = "shell://localhost/index.html";
        params.invoke_key = "geometry-test-key";
        if (!backend_.create_window(params)) {
            failed_step = "create";
            backend_.quit_event_loop();
            return;
        }
        // The first step's 10-second allowance counts from here.
        step_started_ = std::chrono::steady_clock::now();
        // The timer holds `this` as a raw pointer. poll() removes the source itself on every path
        // that quits the loop, so it never runs after the host goes away.
        g_timeout_add(
            20, +[](gpointer self) -> gboolean { return static_cast<GeometryHost*>(self)->poll(); }, this);
    }

    // Keeps every move and resize the window system reports, in order and with repeats. A step can
    // then look for the target anywhere in the list, not only at the last entry.
    void window_event(std::string_view, const WindowEvent& event) override {
        if (event.kind() == WindowEvent::Kind::moved) moves.push_back(event.position());
        if (event.kind() == WindowEvent::Kind::resized) sizes.push_back(event.size());
    }

    // The page is not expected to call anything; a call gets an unresolved answer carrying the
    // JSON string "none".
    void ipc_call(IpcRequest, IpcReply reply) override { reply(IpcAnswer{false, "\"none\""}); }
    void window_close_requested(std::string_view) override {}
    // Every navigation is allowed, the start URL included; new windows are refused below.
    bool navigation_requested(std::string_view, std::string_view) override { return true; }
    NewWindowResponse new_window_requested(std::string_view, std::string_view, WindowFeatures) override {
        return NEW_WINDOW_DENY;
    }
    void tray_event(const TrayIconEvent&) override {}
    void menu_event(std::string_view, std::string_view) override {}
    void serve_local(LocalRequest, std::function<void(LocalResponse)> reply) override {
        LocalResponse response;
        response.headers = {{"content-type", "text/html"}};
        response.body.assign(PAGE, PAGE + std::char_traits<char>::length(PAGE));
        reply(std::move(response));
    }

    // Asks the backend afresh on every call, so each step condition sees the current figures.
    WindowSnapshot snapshot() const { return backend_.window_snapshot("main").value(); }

    std::vector<PhysicalPosition> moves;
    std::vector<PhysicalSize> sizes;
    // Stays empty while every step passes.
    std::string failed_step;  // the step whose condition never held

private:
    // Runs as many steps as are ready in one tick. A step that holds has its action run, and the
    // next step is tried at once. The first step that does not hold keeps the timer going. Once
    // every step has run, the loop quits, so run_event_loop returns whether the script passed or
    // failed.
    gboolean poll() {
        while (next_ < steps_.size()) {
            Step& step = steps_[next_];
            if (!step.ready()) {
                // Measured from the moment the previous step acted, or from window creation. Each
                // step therefore gets its own 10 s, not the script as a whole.
                if (std::chrono::steady_clock::now() - step_started_ > std::chrono::seconds(10)) {
                    failed_step = step.name;
                    backend_.quit_event_loop();
                    return G_SOURCE_REMOVE;
                }
                return G_SOURCE_CONTINUE;
            }
            step.act();
            ++next_;
            step_started_ = std::chrono::steady_clock::now();
        }
        backend_.quit_event_loop();
        return G_SOURCE_REMOVE;
    }

    Backend& backend_;
    bool decorated_;
    std::vector<Step> steps_;
    std::size_t next_ = 0;
    std::chrono::steady_clock::time_point step_started_;
};

// The root window's size in the X server's own pixels.
std::optional<PhysicalSize> screen_size() {
    // The first "Width:" and "Height:" figures in the root window's description are taken; "Width:
    // 1024" gives 1024.
    const auto info = testing::run_command({"xwininfo", "-root"});
    std::smatch width;
    std::smatch height;
    if (!std::regex_search(info.output, width, std::regex("Width: (\\d+)")) ||
        !std::regex_search(info.output, height, std::regex("Height: (\\d+)"))) {
        return std::nullopt;
    }
    return PhysicalSize{static_cast<std::uint32_t>(std::stoul(width[1])),
                        static_cast<std::uint32_t>(std::stoul(height[1]))};
}

// Where the X server has the client area of the test's window.
std::optional<PhysicalPosition> client_area_corner() {
    // The anchored pattern matches the exact title only, so windows whose names merely contain it
    // are skipped. With several matches, the id on the first output line is used.
    const auto found = testing::run_command({"xdotool", "search", "--name", "^geometry test$"});
    const std::string id = found.output.substr(0, found.output.find('\n'));
    // A failed or empty search gives no corner, and the "reported" step then stops on its
    // assertion.
    if (found.exit_code != 0 || id.empty()) return std::nullopt;
    const auto info = testing::run_command({"xwininfo", "-id", id});
    std::smatch x;
    std::smatch y;
    // The optional minus sign allows corners left of or above the screen; "Absolute upper-left X:
    // 100" gives 100.
    if (!std::regex_search(info.output, x, std::regex("Absolute upper-left X: +(-?\\d+)")) ||
        !std::regex_search(info.output, y, std::regex("Absolute upper-left Y: +(-?\\d+)"))) {
        return std::nullopt;
    }
    return PhysicalPosition{std::stoi(x[1]), std::stoi(y[1])};
}

class WindowGeometryTest : public testing::ScratchDesktopTest {
protected:
    // Each test gets its own scratch home and a desktop with a window manager (`true`), which the
    // "maximized by the window manager" step relies on.
    WindowGeometryTest() : ScratchDesktopTest("velquist-geometry-test", true) {}

    // Moves, resizes, maximizes, fullscreens and hides a window; every
    // figure is physical, so the same script holds at any scale.
    void run_geometry_script(bool decorated, std::uint32_t scale) {
        auto backend = make_backend(BackendOptions{"com.velquist.test", "Velquist", false});
        GeometryHost host(*backend, decorated);
        ASSERT_TRUE(backend->create_event_loop(host));
        // The targets scale with the factor. At scale 2 the frame goes to (200, 160) with a
        // 1000x800 client area, so every check compares physical pixels directly.
        const PhysicalPosition target{100 * static_cast<std::int32_t>(scale), 80 * static_cast<std::int32_t>(scale)};
        const PhysicalSize size{500u * scale, 400u * scale};
        // True when `value` appears anywhere among the reported moves or sizes.
        auto reported = [&](auto& list, auto value) {
            return std::find(list.begin(), list.end(), value) != list.end();
        };
        // Waits until the window is visible and has reported its first size, then asks for the
        // target position and size.
        host.add(
            "shown", [&] { return host.snapshot().visible && !host.sizes.empty(); },
            [&] {
                ASSERT_TRUE(backend->set_position("main", target));
                ASSERT_TRUE(backend->set_size("main", size));
            });
        // The backend's own snapshot must show the frame corner at the target and the client area
        // at the target size.
        host.add(
            "moved and resized",
            [&] { return host.snapshot().outer_position == target && host.snapshot().inner_size == size; }, [] {});
        // The window system's own report of both comes as window events.
        host.add(
            "reported", [&] { return reported(host.moves, target) && reported(host.sizes, size); },
            [&] {
                // The position is the frame's corner: a framed window's client
                // area lies below its title bar.
                const auto client = client_area_corner();
                ASSERT_TRUE(client.has_value());
                // The frame is at the target, so a title bar above the client area pushes it
                // strictly below target.y. The client area may also sit right of target.x by the
                // border width.
                if (decorated) {
                    EXPECT_GE(client->x, target.x);
                    EXPECT_GT(client->y, target.y);
                } else {
                    EXPECT_EQ(*client, target);
                }
                ASSERT_TRUE(backend->window_command("main", WindowCommand::maximize));
            });
        // Only a client area wider than the requested width shows that the window manager actually
        // grew the window.
        host.add(
            "maximized by the window manager",
            [&] { return host.snapshot().maximized && host.snapshot().inner_size.width > size.width; },
            [&] { ASSERT_TRUE(backend->window_command("main", WindowCommand::unmaximize)); });
        // Unmaximizing must bring back exactly the client size set before.
        host.add(
            "unmaximized", [&] { return !host.snapshot().maximized && host.snapshot().inner_size == size; },
            [&] { ASSERT_TRUE(backend->set_fullscreen("main", true)); });
        host.add(
            "fullscreen", [&] { return host.snapshot().fullscreen; },
            [&] { ASSERT_TRUE(backend->set_fullscreen("main", false)); });
        // Leaving fullscreen must also bring back the frame corner.
        host.add(
            "not fullscreen", [&] { return !host.snapshot().fullscreen && host.snapshot().outer_position == target; },
            [&] { ASSERT_TRUE(backend->window_command("main", WindowCommand::hide)); });
        host.add(
            "hidden", [&] { return !host.snapshot().visible; },
            [&] {
                // Hidden, the window still answers with the frame's last corner.
                EXPECT_EQ(host.snapshot().outer_position, target);
            });
        backend->run_event_loop();
        // An empty name means every step ran. Otherwise the extra failure shows the window's
        // geometry at the moment the script gave up.
        EXPECT_EQ(host.failed_step, "");
        if (!host.failed_step.empty()) {
            const WindowSnapshot now = host.snapshot();
            ADD_FAILURE() << "at " << now.outer_position.x << "," << now.outer_position.y << " size "
                          << now.inner_size.width << "x" << now.inner_size.height << " maximized " << now.maximized
                          << " fullscreen " << now.fullscreen;
        }

        // After the loop the window still exists. Its desktop must have one monitor at the origin,
        // the size of the X root window, with the scale factor the test asked for.
        auto monitors = backend->available_monitors("main");
        ASSERT_TRUE(monitors);
        ASSERT_EQ(monitors->size(), 1u);
        EXPECT_EQ(monitors->front().position, (PhysicalPosition{0, 0}));
        EXPECT_EQ(monitors->front().size, screen_size());
        EXPECT_EQ(monitors->front().scale_factor, scale);
        backend->destroy_window("main");
    }
};

// Scale 1 with a frame: the client area lies below the frame's corner.
TEST_F(WindowGeometryTest, FramedWindowInPhysicalPixels) { run_geometry_script(true, 1); }

TEST_F(WindowGeometryTest, FramelessWindowAtScaleTwo) {
    // Set before run_geometry_script creates the backend, so GTK sees it when it opens the
    // display. At 2, every logical pixel covers two physical ones.
    setenv("GDK_SCALE", "2", 1);
    run_geometry_script(false, 2);
}

}  // namespace
}  // namespace shell::gtk
