// The window-state plugin in a whole application on the headless backend:
// the file read at set-up, the restore while the window is built, the
// window's own events, the save at the exit, and the plugin's commands.

#include "harness.hpp"
#include "saved_record.hpp"

#include "shell/plugins/window_state.hpp"
#include "shell/window_state/state_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

namespace shell_test {
namespace {

namespace ws = shell::window_state;

using ws::FLAGS_0X27;
using ws::saved;

// The exact bytes the plugin writes for a map, so tests can compare whole files; the writer's
// result is dereferenced directly, so it is only given maps with UTF-8 labels, which the writer
// accepts.
std::string text_of(const ws::StateMap& states) { return *ws::write_state_file(states); }

// Each test works in a folder of its own under the temporary directory, named after the process id
// and the test, so a test never sees another test's state file.
class WindowStatePluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ =
            std::filesystem::temp_directory_path() / ("velquist-window-state-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Leftovers from an earlier run are removed so each test starts with no state file; the
        // state folder itself is not created here, which lets the first-run test check that the
        // plugin creates it.
        std::filesystem::remove_all(folder_);
        // The last part matches the identifier that the state_folder callback in plugin_options
        // expects.
        state_folder_ = folder_ / "state" / "com.example.test";
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::filesystem::path file() const { return state_folder_ / ".window-state.json"; }

    // Creates the folder first, then writes the text as given; binary mode keeps every byte,
    // including an empty text, exactly as written.
    void write_file(std::string_view text) const {
        std::filesystem::create_directories(state_folder_);
        std::ofstream(file(), std::ios::binary) << text;
    }

    std::optional<std::string> read_file() const {
        std::ifstream in(file(), std::ios::binary);
        // No file gives nullopt, so a missing file differs from an empty one.
        if (!in) return std::nullopt;
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The saved map, or none when there is no usable file.
    std::optional<ws::StateMap> saved_states() const {
        auto text = read_file();
        if (!text) return std::nullopt;
        auto states = ws::read_state_file(*text);
        // A text that read_state_file refuses also gives nullopt, so comparing with any map fails
        // both when the file is missing and when it is unusable.
        return states ? std::optional(*states) : std::nullopt;
    }

    // The default flags are size, position, maximized and fullscreen; the folder callback also
    // checks that the plugin asks with the test's identifier, and it always answers with
    // state_folder_.
    ws::PluginOptions plugin_options(std::uint32_t flags = FLAGS_0X27) const {
        ws::PluginOptions options;
        options.flags = flags;
        options.state_folder = [folder = state_folder_](std::string_view identifier) {
            EXPECT_EQ(identifier, "com.example.test");
            return velquist::Expected<std::filesystem::path, std::string>(folder);
        };
        return options;
    }

    // One run of an application whose setup hook builds "main", whose
    // window-event listener hides it instead of closing it (the window lives
    // in the tray), and whose exit is requested after `drive` ran on the
    // main thread. `before_setup` may change the backend first.
    void run_once(const std::function<void(App& app)>& drive, ws::PluginOptions options,
                  const std::function<void()>& before_setup = {}) {
        // A new backend for every run, so the operation log and the windows start empty;
        // before_setup runs after this so it sets monitors or failures on the backend that the
        // builder then uses.
        backend = std::make_shared<HeadlessBackend>();
        if (before_setup) before_setup();
        Builder builder(backend);
        builder.plugin(shell::make_window_state_plugin(std::move(options)));
        // The operations are copied as soon as "main" is built, so built_operations shows the
        // create call and whatever the plugin applied during creation, but nothing done later by
        // drive.
        builder.setup([this](App& app) -> Expected<Ok, std::string> {
            auto built = build_main_window(app);
            built_operations = backend->operations();
            return built;
        });
        // Preventing the close and hiding the window keeps it alive, so user_close acts like
        // closing to the tray and the plugin still finds the window when it saves at the exit.
        builder.on_window_event([](const Window& window, const WindowEvent& event) {
            if (event.kind() == WindowEvent::Kind::close_requested) {
                event.prevent_close();
                (void)window.hide();
            }
        });
        builder.args({"test"});
        auto application = std::move(builder).build(test_context());
        // A failed build ends only this helper; the test continues without having run the
        // application.
        ASSERT_TRUE(application) << application.error().diagnostic();
        App app = application->handle();
        // drive runs once the application is idle on the main thread; the exit it then requests is
        // where the plugin saves, so a file read after run_once holds the state at that exit.
        backend->when_idle([&] {
            drive(app);
            app.request_exit(0);
        });
        EXPECT_EQ(application->run(), 0);
    }

    std::filesystem::path folder_;
    std::filesystem::path state_folder_;
    std::shared_ptr<HeadlessBackend> backend;
    std::vector<std::string> built_operations;  // up to the end of the window's creation
};

// With no file nothing is restored; at the exit the file is written with the window's created size
// 1000x700 at 0,0.
TEST_F(WindowStatePluginTest, FirstRunWithoutAFileCreatesTheFolderAndRecordsTheWindowAsCreated) {
    run_once([](App&) {}, plugin_options());
    // Nothing applied: the window opened as its definition says.
    EXPECT_EQ(built_operations, (std::vector<std::string>{"window main: create"}));
    EXPECT_EQ(read_file(), text_of({{"main", saved(1000, 700, 0, 0)}}));
}

TEST_F(WindowStatePluginTest, DefaultOrUnusableRecordCountsAsNothingSaved) {
    // The three texts are a default record of all zeros, a fractional width that makes the whole
    // file unusable, and an empty text; each one runs like a first start, and the file is
    // rewritten with the created state.
    for (const std::string& before :
         {text_of({{"main", ws::SavedWindowRecord{}}}), std::string(R"({"main": {"width": 1.5}})"), std::string("")}) {
        write_file(before);
        run_once([](App&) {}, plugin_options());
        EXPECT_EQ(built_operations, (std::vector<std::string>{"window main: create"})) << before;
        EXPECT_EQ(saved_states(), (ws::StateMap{{"main", saved(1000, 700, 0, 0)}})) << before;
    }
}

// Trace: the first move sets x,y to 100,50; the second makes 100,50 the previous position and
// 220,60 the current one; the resize changes only the size, giving saved(900, 650, 220, 60, 100,
// 50).
TEST_F(WindowStatePluginTest, MoveThenQuitKeepsThePositionBeforeTheLastMove) {
    run_once(
        [this](App&) {
            backend->user_move("main", {100, 50});
            backend->user_move("main", {220, 60});
            backend->user_resize("main", {900, 650});
        },
        plugin_options());
    EXPECT_EQ(saved_states(), (ws::StateMap{{"main", saved(900, 650, 220, 60, 100, 50)}}));

    // The next start puts it back there.
    run_once(
        [this](App&) {
            // drive runs after creation, so the window is already at the restored place and size
            // when it starts.
            EXPECT_EQ(backend->window("main")->outer_position, (PhysicalPosition{220, 60}));
            EXPECT_EQ(backend->window("main")->inner_size, (PhysicalSize{900, 650}));
        },
        plugin_options());
    // Restore order is position, size, then fullscreen set explicitly; no maximize call because
    // the record is not maximized.
    EXPECT_EQ(built_operations,
              (std::vector<std::string>{"window main: create", "window main: set_position 220,60",
                                        "window main: set_size 900x650", "window main: set_fullscreen false"}));
}

// Saved record: size 1000x700 is the last normal size, x,y 0,0 is where maximize put it, and
// 100,50 is the place before the maximize.
TEST_F(WindowStatePluginTest, MaximizeThenQuitKeepsTheNormalSizeAndRestoresAtThePlaceBeforeIt) {
    run_once(
        [this](App& app) {
            backend->user_move("main", {100, 50});
            ASSERT_TRUE(app.get_window("main")->maximize());
        },
        plugin_options());
    // The maximize moved the window to the monitor's corner; its size is
    // the last normal one.
    EXPECT_EQ(saved_states(), (ws::StateMap{{"main", saved(1000, 700, 0, 0, 100, 50, true)}}));

    run_once([this](App&) { EXPECT_TRUE(backend->window("main")->maximized); }, plugin_options());
    // For a maximized record the previous position 100,50 is restored rather than 0,0, then the
    // normal size, then maximize.
    EXPECT_EQ(built_operations, (std::vector<std::string>{"window main: create", "window main: set_position 100,50",
                                                          "window main: set_size 1000x700", "window main: maximize",
                                                          "window main: set_fullscreen false"}));
}

// The system's off-screen move of the minimized window is not kept: the saved position stays
// 300,200, with the previous position still 0,0.
TEST_F(WindowStatePluginTest, MinimizedOrClosedToTheTrayThenQuitKeepsTheLastNormalState) {
    run_once(
        [this](App& app) {
            backend->user_move("main", {300, 200});
            ASSERT_TRUE(app.get_window("main")->minimize());
            // A minimized window may be moved off screen by the system.
            backend->user_move("main", {-32000, -32000});
            backend->user_close("main");
        },
        plugin_options());
    EXPECT_FALSE(backend->window("main").has_value());  // released at the exit
    EXPECT_EQ(saved_states(), (ws::StateMap{{"main", saved(1000, 700, 300, 200)}}));

    // The second run starts at 300,200; the move to 40,30 makes 300,200 the previous position, and
    // the hide on close does not change what is saved.
    run_once(
        [this](App&) {
            backend->user_move("main", {40, 30});
            backend->user_close("main");  // hidden, not closed
        },
        plugin_options());
    EXPECT_EQ(saved_states(), (ws::StateMap{{"main", saved(1000, 700, 40, 30, 300, 200)}}));
}

// Only a 1920-wide monitor at 0,0 exists, so the saved place 2400,90 lies on no monitor:
// set_position is left out while size and maximize are still applied.
TEST_F(WindowStatePluginTest, SavedPositionOnNoMonitorStillRestoresSizeAndStates) {
    write_file(text_of({{"main", saved(800, 600, 2500, 100, 2400, 90, true)}}));
    run_once([](App&) {}, plugin_options(),
             [this] {
                 backend->set_monitors({Monitor{"left", {0, 0}, {1920, 1080}, 1.0}});
             });
    EXPECT_EQ(built_operations,
              (std::vector<std::string>{"window main: create", "window main: set_size 800x600", "window main: maximize",
                                        "window main: set_fullscreen false"}));

    // With a second monitor to the right the same file places the window.
    run_once([](App&) {}, plugin_options(),
             [this] {
                 backend->set_monitors(
                     {Monitor{"left", {0, 0}, {1920, 1080}, 1.0}, Monitor{"right", {1920, 0}, {1920, 1080}, 1.0}});
             });
    // With the right monitor spanning x 1920 to 3840, the maximized record's previous position
    // 2400,90 is applied right after create.
    EXPECT_EQ(built_operations[1], "window main: set_position 2400,90");
}

TEST_F(WindowStatePluginTest, FullscreenIsSetOnOrOff) {
    // Both values are applied explicitly as the last restore step and written back unchanged.
    for (bool fullscreen : {true, false}) {
        write_file(text_of({{"main", saved(800, 600, 10, 10, 0, 0, false, fullscreen)}}));
        run_once([](App&) {}, plugin_options());
        EXPECT_EQ(built_operations.back(),
                  std::string("window main: set_fullscreen ") + (fullscreen ? "true" : "false"));
        EXPECT_EQ(saved_states()->at("main").fullscreen, fullscreen);
    }
}

TEST_F(WindowStatePluginTest, VisibleAndDecoratedAreWrittenBackUnchangedAndNotApplied) {
    ws::SavedWindowRecord record = saved(800, 600, 10, 10);
    record.visible = false;
    record.decorated = false;
    const ws::SavedWindowRecord unused = saved(1, 2, 3, 4, 5, 6, true, true);
    // "main" is given as a ten-element array with visible and decorated false; "unused" names no
    // window and carries an extra key.
    write_file(R"({"main": )" + std::string(R"([800, 600, 10, 10, 0, 0, false, false, false, false])") +
               R"(, "unused": {"width": 1, "height": 2, "x": 3, "y": 4, "prev_x": 5, "prev_y": 6, "maximized": true,
                   "visible": true, "decorated": true, "fullscreen": true, "extra": [1, 2]}})");
    run_once([](App&) {}, plugin_options());
    // Under the default flags neither show, hide nor set_decorations is called for visible or
    // decorated.
    EXPECT_EQ(built_operations,
              (std::vector<std::string>{"window main: create", "window main: set_position 10,10",
                                        "window main: set_size 800x600", "window main: set_fullscreen false"}));
    // visible and decorated are written back as read, the record of a label with no window is
    // kept, and its unknown "extra" key is dropped.
    EXPECT_EQ(read_file(), text_of({{"main", record}, {"unused", unused}}));
}

// The record is maximized, so the restore moves to the previous position 5,5, then fails on
// set_size and calls neither maximize nor set_fullscreen.
TEST_F(WindowStatePluginTest, FailingOperationInARestoreSkipsTheRestAndTrackingGoesOn) {
    write_file(text_of({{"main", saved(800, 600, 10, 10, 5, 5, true)}}));
    run_once(
        [this](App&) {
            backend->user_move("main", {70, 80});
        },
        plugin_options(), [this] { backend->fail("window main: set_size", "no"); });
    EXPECT_EQ(built_operations, (std::vector<std::string>{"window main: create", "window main: set_position 5,5",
                                                          "window main: set_size 800x600 (failed)"}));
    EXPECT_FALSE(backend->window("main").has_value());
    // The failed restore left the window unmaximized, so its state is
    // captured at the exit like any other.
    EXPECT_EQ(saved_states(), (ws::StateMap{{"main", saved(1000, 700, 70, 80, 10, 10)}}));
}

// A failed window query during the save at the exit leaves the file byte for byte as before.
TEST_F(WindowStatePluginTest, FailuresWhileSavingLeaveTheOldFile) {
    const std::string before = text_of({{"main", saved(800, 600, 10, 10)}});
    write_file(before);
    // A query that fails at the exit ends the save.
    run_once([this](App&) { backend->fail("window main: query", "gone"); }, plugin_options());
    EXPECT_EQ(read_file(), before);

    // No folder to be found: nothing read, nothing written.
    ws::PluginOptions nowhere = plugin_options();
    // A folder callback that fails means no file is read, so no restore operations follow create,
    // and no file is written either.
    nowhere.state_folder = [](std::string_view) {
        return velquist::Expected<std::filesystem::path, std::string>(velquist::Unexpected{std::string("no home")});
    };
    run_once([](App&) {}, nowhere);
    EXPECT_EQ(built_operations, (std::vector<std::string>{"window main: create"}));
    EXPECT_EQ(read_file(), before);
}

// STATE_ALL adds set_decorations before the position, and show and set_focus after fullscreen;
// decorated is saved back as false.
TEST_F(WindowStatePluginTest, EveryFlagIsHonoured) {
    ws::SavedWindowRecord record = saved(800, 600, 10, 10);
    record.decorated = false;
    write_file(text_of({{"main", record}}));
    run_once([](App&) {}, plugin_options(ws::STATE_ALL));
    EXPECT_EQ(
        built_operations,
        (std::vector<std::string>{"window main: create", "window main: set_decorations false",
                                  "window main: set_position 10,10", "window main: set_size 800x600",
                                  "window main: set_fullscreen false", "window main: show", "window main: set_focus"}));
    EXPECT_EQ(saved_states()->at("main").decorated, false);

    // With the size flag alone, moves are not tracked and the position is
    // not captured.
    run_once([this](App&) { backend->user_move("main", {99, 99}); }, plugin_options(ws::STATE_SIZE));
    EXPECT_EQ(built_operations, (std::vector<std::string>{"window main: create", "window main: set_size 800x600"}));
    EXPECT_EQ(saved_states()->at("main").x, 10);
}

TEST_F(WindowStatePluginTest, CommandsWorkWhenGrantedAndAreRefusedOtherwise) {
    // Each command gets both arguments, so a refusal cannot come from a missing argument.
    const std::vector<std::string> commands = {"plugin:window-state|filename", "plugin:window-state|save_window_state",
                                               "plugin:window-state|restore_state"};
    // Granted to nobody: the gate refuses each call before the plugin sees it.
    run_once(
        [&](App&) {
            for (const std::string& command : commands) {
                auto answer = backend->invoke("main", command, Json{{"flags", 1}, {"label", "main"}});
                ASSERT_TRUE(answer->answered()) << command;
                EXPECT_FALSE(answer->value()->resolved);
                // Refused calls are answered as rejected, with the ACL message as a JSON string.
                EXPECT_EQ(answer->value()->json, Json("Command " + command + " not allowed by ACL").dump());
            }
        },
        plugin_options());

    // Granted in a test's own permission set, they do what they say.
    backend = std::make_shared<HeadlessBackend>();
    Builder builder(backend);
    builder.plugin(shell::make_window_state_plugin(plugin_options()));
    builder.setup(build_main_window);
    AppContext context = test_context();
    for (const std::string& command : commands) context.permissions.granted[command] = {local_grant()};
    auto application = std::move(builder).build(std::move(context));
    ASSERT_TRUE(application);
    App app = application->handle();
    backend->when_idle([&] {
        auto name = backend->invoke("main", commands[0], Json::object());
        // filename answers with the file's name as a JSON string.
        EXPECT_EQ(name->value()->json, "\".window-state.json\"");
        backend->user_move("main", {5, 6});
        // Saving with only STATE_POSITION writes the 5,6 move, so the file's x becomes 5.
        auto save = backend->invoke("main", commands[1], Json{{"flags", ws::STATE_POSITION}});
        EXPECT_TRUE(save->value()->resolved) << save->value()->json;
        EXPECT_EQ(saved_states()->at("main").x, 5);
        auto restore = backend->invoke("main", commands[2], Json{{"label", "main"}, {"flags", ws::STATE_POSITION}});
        EXPECT_TRUE(restore->value()->resolved);
        // Flags must be a whole number from 0 to 2^32-1: a negative value, 2^32, a fraction and a
        // string are each rejected.
        for (const Json& flags : {Json(-1), Json(4294967296), Json(1.5), Json("1")}) {
            auto bad = backend->invoke("main", commands[1], Json{{"flags", flags}});
            EXPECT_FALSE(bad->value()->resolved) << flags;
        }
        // A page's flags arrive parsed from text; these are built in place.
        auto signed_flags = backend->invoke("main", commands[1], Json{{"flags", 39}});
        // 39 equals 0x27, the default flags, built here as a signed integer.
        EXPECT_TRUE(signed_flags->value()->resolved) << signed_flags->value()->json;
        // Restoring a label that has no window is rejected.
        auto absent = backend->invoke("main", commands[2], Json{{"label", "other"}, {"flags", 1}});
        EXPECT_FALSE(absent->value()->resolved);
        app.request_exit(0);
    });
    EXPECT_EQ(application->run(), 0);
}

TEST(WindowStateFolder, UserStateFolderFollowsTheXdgRules) {
    // Each test runs in a process of its own, so the environment is ours.
    const auto folder = ws::user_state_folder();
    setenv("HOME", "/home/ann", 1);
    setenv("XDG_STATE_HOME", "/var/state", 1);
    EXPECT_EQ(*folder("com.velquist.app"), std::filesystem::path("/var/state/com.velquist.app"));
    // A relative XDG_STATE_HOME is ignored and the HOME-based default is used instead.
    setenv("XDG_STATE_HOME", "relative/state", 1);
    EXPECT_EQ(*folder("com.velquist.app"), std::filesystem::path("/home/ann/.local/state/com.velquist.app"));
    unsetenv("HOME");
    // With no HOME and a relative XDG_STATE_HOME, no folder can be found and the call fails.
    EXPECT_FALSE(folder("com.velquist.app"));
}

}  // namespace
}  // namespace shell_test
