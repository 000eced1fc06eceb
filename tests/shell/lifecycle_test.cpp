// Start-up and exit order, the setup hook, windows, trays and menus on the
// headless backend.

#include "harness.hpp"
#include "shell/plugins/opener.hpp"
#include "shell/url.hpp"

#include <algorithm>

namespace shell_test {
namespace {

using ::testing::ElementsAre;

// Fixture for the lifecycle tests: one backend, one shared log and two recording plugins
// registered as first then second, so the log shows the relative order of each plugin's callbacks.
// The setup hook logs itself before it builds "main", which the test context defines with create
// set to false.
struct App2Plugins {
    std::shared_ptr<HeadlessBackend> backend = std::make_shared<HeadlessBackend>();
    std::shared_ptr<Log> log = std::make_shared<Log>();
    std::shared_ptr<RecordingPlugin> first = std::make_shared<RecordingPlugin>("first", log);
    std::shared_ptr<RecordingPlugin> second = std::make_shared<RecordingPlugin>("second", log);
    // Declared after backend, first and second because members initialise in declaration order;
    // placed above them, the builder would be handed a backend pointer that is not yet
    // constructed.
    Builder builder{backend};

    App2Plugins() {
        builder.plugin(first).plugin(second).args({"/usr/bin/test"}).setup([this](App& app) {
            log->add("setup hook");
            return build_main_window(app);
        });
    }
};

TEST(Lifecycle, PluginsSetUpInOrderAndTheSetupHookRunsOnceBeforeReady) {
    App2Plugins t;
    auto app = std::move(t.builder).build(test_context());
    ASSERT_TRUE(app.has_value()) << app.error().diagnostic();
    // Plugin setup runs inside build, before run, in registration order; at this point the setup
    // hook has not run yet.
    EXPECT_THAT(t.log->entries(), ElementsAre("first: setup", "second: setup"));
    // The exit request is queued for the first idle moment of the loop, so run returns 3 only
    // after the full start-up sequence has happened.
    t.backend->when_idle([&] { app->handle().request_exit(3); });

    EXPECT_EQ(app->run(), 3);

    // The expected order is: the hook, a created callback per plugin for main, ready, exit
    // requested with the code, exit while main is still visible, then release. Each stage reaches
    // first before second.
    EXPECT_THAT(
        t.log->entries(),
        ElementsAre("first: setup", "second: setup", "setup hook", "first: created main", "second: created main",
                    "first: ready", "second: ready", "first: exit requested 3", "second: exit requested 3",
                    "first: exit 3 (main shown)", "second: exit 3 (main shown)", "first: release", "second: release"));
}

TEST(Lifecycle, ExitHidesThenReleasesEveryWindowAndTray) {
    App2Plugins t;
    t.builder.setup([](App& app) -> Expected<Ok, std::string> {
        (void)build_main_window(app);
        WindowConfig second = main_window_config();
        second.label = "second";
        (void)app.build_window(second, {});
        (void)app.build_tray(tray_options("main", "Test"));
        return Ok{};
    });
    auto app = std::move(t.builder).build(test_context());
    ASSERT_TRUE(app.has_value());
    // Start-up operations are cleared first, so the list holds only what exit does: every window
    // is hidden before any is destroyed, and the tray is removed last.
    t.backend->when_idle([&] {
        t.backend->clear_operations();
        app->handle().request_exit(0);
    });

    EXPECT_EQ(app->run(), 0);

    EXPECT_THAT(t.backend->operations(), ElementsAre("window main: hide", "window second: hide", "window main: destroy",
                                                     "window second: destroy", "tray main: remove"));
    // After run the handle reports neither the main window nor any tray, so nothing outlives the
    // exit sequence.
    EXPECT_FALSE(app->handle().get_window("main").has_value());
    EXPECT_TRUE(app->handle().trays().empty());
}

TEST(Lifecycle, OnlyTheFirstExitRequestCounts) {
    App2Plugins t;
    auto app = std::move(t.builder).build(test_context());
    ASSERT_TRUE(app.has_value());
    // Both requests come in one idle step; the first fixes the code at 5, and the second is
    // neither passed to plugins nor allowed to change the result.
    t.backend->when_idle([&] {
        app->handle().request_exit(5);
        app->handle().request_exit(6);
    });
    EXPECT_EQ(app->run(), 5);
    auto entries = t.log->entries();
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "first: exit requested 5"), 1);
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "first: exit requested 6"), 0);
}

TEST(Lifecycle, AFailingPluginSetUpStopsTheBuildWithItsNameAndMessage) {
    App2Plugins t;
    // first fails, so the build stops before second is set up. The diagnostic is the kind's text,
    // then the plugin name in backticks, then the plugin's own message.
    t.first->setup_error = "cannot lock";
    auto app = std::move(t.builder).build(test_context());
    ASSERT_FALSE(app.has_value());
    EXPECT_EQ(app.error().kind, ErrorKind::plugin_setup);
    EXPECT_EQ(app.error().diagnostic(), "plugin set-up failed: plugin `first`: cannot lock");
    // The later plugin was never set up; only what was set up is released.
    EXPECT_THAT(t.log->entries(), ElementsAre("first: setup"));
}

TEST(Lifecycle, AFailedBuildReleasesThePluginsSetUpBeforeTheFailure) {
    App2Plugins t;
    // Here first succeeds and second fails, so only first is released; second, whose setup failed,
    // gets no release call.
    t.second->setup_error = "cannot lock";
    auto app = std::move(t.builder).build(test_context());
    ASSERT_FALSE(app.has_value());
    EXPECT_THAT(t.log->entries(), ElementsAre("first: setup", "second: setup", "first: release"));
}

TEST(Lifecycle, TwoPluginsWithOneNameAreRefused) {
    auto backend = std::make_shared<HeadlessBackend>();
    auto log = std::make_shared<Log>();
    Builder builder(backend);
    // Only one plugin is added, so the refusal this test expects comes from a clash with a plugin
    // named window that the build already holds.
    builder.plugin(std::make_shared<RecordingPlugin>("window", log));
    auto app = std::move(builder).build(test_context());
    ASSERT_FALSE(app.has_value());
    EXPECT_EQ(app.error().message, "two plugins are named `window`");
}

// Its setup answers end_process(0), which asks for the process to end during the build instead of
// letting the build proceed.
class EndingPlugin final : public Plugin {
public:
    std::string_view name() const override { return "single-instance"; }
    Expected<SetupOutcome, std::string> setup(const App&) override { return SetupOutcome::end_process(0); }
};

TEST(LifecycleDeathTest, APluginCanEndTheProcessDuringTheBuild) {
    auto build = [] {
        auto log = std::make_shared<Log>();
        Builder builder(std::make_shared<HeadlessBackend>());
        builder.plugin(std::make_shared<EndingPlugin>());
        auto app = std::move(builder).build(test_context());
        std::abort();  // not reached
    };
    // EXPECT_EXIT runs build in a child process. The child has to exit with code 0 through
    // end_process; reaching abort would end it by a signal and fail the expectation.
    EXPECT_EXIT(build(), ::testing::ExitedWithCode(0), "");
}

TEST(LifecycleDeathTest, ASetupHookErrorIsAFatalStop) {
    auto run = [] {
        auto backend = std::make_shared<HeadlessBackend>();
        Builder builder(backend);
        builder.setup([](App&) -> Expected<Ok, std::string> { return Unexpected<std::string>{"no tray"}; });
        auto app = std::move(builder).build(test_context());
        (void)app->run();
    };
    // The hook's error is not returned as a build error; it ends the process, and EXPECT_DEATH
    // matches the prefixed message against standard error as a regular expression.
    EXPECT_DEATH(run(), "Failed to setup app: error encountered during setup hook: no tray");
}

TEST(Lifecycle, WindowsWhoseDefinitionSaysCreateExistBeforeTheSetupHook) {
    auto backend = std::make_shared<HeadlessBackend>();
    AppContext context = test_context();
    WindowConfig eager = main_window_config();
    eager.label = "eager";
    // create set to true makes the build create this window before the setup hook runs, which is
    // why the hook can already find "eager".
    eager.create = true;
    context.config.windows.push_back(eager);
    bool seen = false;
    Builder builder(backend);
    builder.setup([&](App& app) -> Expected<Ok, std::string> {
        seen = app.get_window("eager").has_value();
        // The hook asks for exit itself, so run ends with code 0 without any idle steps being
        // queued.
        app.request_exit(0);
        return Ok{};
    });
    auto app = std::move(builder).build(std::move(context));
    ASSERT_TRUE(app.has_value());
    EXPECT_EQ(app->run(), 0);
    EXPECT_TRUE(seen);
}

TEST(Lifecycle, WorkQueuedBeforeTheLoopRunsWaitsForTheSetupHook) {
    auto backend = std::make_shared<HeadlessBackend>();
    auto log = std::make_shared<Log>();
    Builder builder(backend);
    builder.setup([&](App&) -> Expected<Ok, std::string> {
        log->add("setup hook");
        return Ok{};
    });
    auto app = std::move(builder).build(test_context());
    ASSERT_TRUE(app.has_value());
    // An exit requested before run is held until the loop starts; run still calls the setup hook
    // first, then returns code 4.
    app->handle().request_exit(4);  // queued before run
    EXPECT_EQ(app->run(), 4);
    EXPECT_THAT(log->entries(), ElementsAre("setup hook"));
}

// ---- windows ----

struct Running {
    std::shared_ptr<HeadlessBackend> backend = std::make_shared<HeadlessBackend>();
    std::shared_ptr<Log> log = std::make_shared<Log>();
    std::optional<Application> app;

    // configure runs after the default setup hook is set, so a test can add plugins or listeners
    // on top of the main window.
    explicit Running(std::function<void(Builder&)> configure = {}) {
        Builder builder(backend);
        builder.setup(build_main_window);
        if (configure) {
            configure(builder);
        }
        auto built = std::move(builder).build(test_context());
        // On a failed build the failure is recorded and app stays empty, so run must not be called
        // on this fixture.
        if (!built) {
            ADD_FAILURE() << built.error().diagnostic();
            return;
        }
        app.emplace(std::move(*built));
    }

    // Runs `steps` in order on the main thread, then exits with 0.
    int run(std::vector<std::function<void(App&)>> steps) {
        App handle = app->handle();
        for (auto& step : steps) {
            // Each step gets its own copy of the handle and is queued in order. The lambda is
            // mutable so the copied handle can be passed as a non-const App&.
            backend->when_idle([handle, step]() mutable { step(handle); });
        }
        // Queued after all the steps, so exit comes only once every step has run.
        backend->when_idle([handle] { handle.request_exit(0); });
        return app->run();
    }
};

TEST(Windows, TheWindowFollowsItsDefinitionAndTheShellsPageScripts) {
    Running t([](Builder& builder) { builder.plugin(make_opener_plugin()); });
    t.run({[&](App&) {
        auto params = t.backend->window_params("main");
        ASSERT_TRUE(params.has_value());
        EXPECT_EQ(params->start_url, "shell://shell.localhost/index.html");
        // The page's invoke key is expected to be 32 characters long.
        EXPECT_EQ(params->invoke_key.size(), 32u);
        ASSERT_EQ(params->page_scripts.size(), 2u);  // the opener's, then the context's
        EXPECT_NE(params->page_scripts[0].find("plugin:opener|open_url"), std::string::npos);
        EXPECT_EQ(params->page_scripts[1], "/* page script */");
        auto state = t.backend->window("main");
        ASSERT_TRUE(state.has_value());
        // The inner size comes straight from the definition's width and height of 1000 by 700.
        EXPECT_EQ(state->inner_size, (PhysicalSize{1000, 700}));
        EXPECT_TRUE(state->visible);
        EXPECT_EQ(t.backend->page_url("main"), "shell://shell.localhost/index.html");
    }});
}

TEST(Windows, ALabelInUseIsRefused) {
    Running t;
    t.run({[](App& app) {
        auto again = app.build_window(main_window_config(), {});
        ASSERT_FALSE(again.has_value());
        EXPECT_EQ(again.error().message, "a window labelled `main` exists already");
    }});
}

TEST(Windows, OperationsChangeTheWindowsState) {
    Running t;
    t.run({[](App& app) {
        Window window = *app.get_window("main");
        ASSERT_TRUE(window.minimize().has_value());
        EXPECT_EQ(window.is_minimized().value(), true);
        ASSERT_TRUE(window.unminimize().has_value());
        ASSERT_TRUE(window.toggle_maximize().has_value());
        EXPECT_EQ(window.is_maximized().value(), true);
        // Maximizing fills the headless backend's single monitor, 1920 by 1080 here; toggling back
        // restores the definition's 1000 by 700.
        EXPECT_EQ(window.inner_size().value(), (PhysicalSize{1920, 1080}));
        ASSERT_TRUE(window.toggle_maximize().has_value());
        EXPECT_EQ(window.is_maximized().value(), false);
        EXPECT_EQ(window.inner_size().value(), (PhysicalSize{1000, 700}));
        ASSERT_TRUE(window.set_position({40, 50}).has_value());
        EXPECT_EQ(window.outer_position().value(), (PhysicalPosition{40, 50}));
        ASSERT_TRUE(window.set_fullscreen(true).has_value());
        EXPECT_EQ(window.is_fullscreen().value(), true);
        ASSERT_TRUE(window.hide().has_value());
        EXPECT_EQ(window.is_visible().value(), false);
        EXPECT_EQ(window.available_monitors().value().size(), 1u);
    }});
}

TEST(Windows, OperationsOnAMissingWindowFail) {
    Running t;
    t.run({[](App& app) {
        Window window = *app.get_window("main");
        ASSERT_TRUE(window.close().has_value());  // nothing prevents it: destroyed
        EXPECT_FALSE(app.get_window("main").has_value());
        // The Window value outlives the destroyed window; its calls are then resolved by label and
        // fail with the missing-label message.
        auto shown = window.show();
        ASSERT_FALSE(shown.has_value());
        EXPECT_EQ(shown.error().message, "no window labelled `main`");
    }});
}

TEST(Windows, ABackendFailureComesBackAsTheOperationsError) {
    Running t;
    // The failure is keyed by the same "window <label>: <operation>" text that operations()
    // records, and its message comes back unchanged as the operation's error.
    t.backend->fail("window main: show", "display gone");
    t.run({[](App& app) {
        auto shown = app.get_window("main")->show();
        ASSERT_FALSE(shown.has_value());
        EXPECT_EQ(shown.error().message, "display gone");
    }});
}

TEST(Windows, APreventedCloseRequestKeepsTheWindow) {
    auto events = std::make_shared<Log>();
    Running t([&](Builder& builder) {
        builder.on_window_event([events](const Window& window, const WindowEvent& event) {
            if (event.kind() == WindowEvent::Kind::close_requested) {
                events->add("close requested " + window.label());
                // Preventing the close keeps the window registered, and the hide that follows
                // makes it invisible, so no destroyed event follows.
                event.prevent_close();
                (void)window.hide();
            } else if (event.kind() == WindowEvent::Kind::destroyed) {
                events->add("destroyed " + window.label());
            }
        });
    });
    // The close is simulated in one idle step and checked in the next, after the close request has
    // been handled.
    t.run({[&](App&) { t.backend->user_close("main"); },
           [&](App& app) {
               ASSERT_TRUE(app.get_window("main").has_value());
               EXPECT_FALSE(t.backend->window("main")->visible);
           }});
    EXPECT_THAT(events->entries(), ElementsAre("close requested main"));
}

TEST(Windows, AnUnpreventedCloseDestroysTheWindow) {
    auto events = std::make_shared<Log>();
    Running t([&](Builder& builder) {
        builder.on_window_event([events](const Window& window, const WindowEvent& event) {
            if (event.kind() == WindowEvent::Kind::close_requested) {
                events->add("close requested " + window.label());
            } else if (event.kind() == WindowEvent::Kind::destroyed) {
                events->add("destroyed " + window.label());
            }
        });
    });
    t.run({[&](App&) { t.backend->user_close("main"); },
           [&](App& app) { EXPECT_FALSE(app.get_window("main").has_value()); }});
    // Without prevent_close, a close request is followed by a destroyed event and the label is
    // released.
    EXPECT_THAT(events->entries(), ElementsAre("close requested main", "destroyed main"));
}

TEST(Windows, MovesAndResizesReachTheListeners) {
    auto events = std::make_shared<Log>();
    Running t([&](Builder& builder) {
        builder.on_window_event([events](const Window&, const WindowEvent& event) {
            if (event.kind() == WindowEvent::Kind::moved) {
                events->add("moved " + std::to_string(event.position().x) + "," + std::to_string(event.position().y));
            } else if (event.kind() == WindowEvent::Kind::resized) {
                events->add("resized " + std::to_string(event.size().width));
            }
        });
    });
    t.run({[&](App&) {
        t.backend->user_move("main", {7, 8});
        t.backend->user_resize("main", {640, 480});
        t.backend->user_move("main", {7, 8});  // no change, no event
    }});
    // Only the width is logged for a resize; the second move to an unchanged position produces no
    // entry.
    EXPECT_THAT(events->entries(), ElementsAre("moved 7,8", "resized 640"));
}

// ---- navigation hooks ----

TEST(Hooks, TheNavigationHookJudgesParsedTargets) {
    auto seen = std::make_shared<Log>();
    Running t;
    struct Case {
        std::string target;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"shell://shell.localhost/chat", true},
        {"HTTPS://Example.COM/x", false},  // the hook sees the parsed, lower-cased form
        {"not a url", true},               // unparsable: left to the engine, hook not asked
    };
    t.run({[&](App& app) {
        WindowConfig config = main_window_config();
        config.label = "hooked";
        WindowHooks hooks;
        hooks.on_navigation = [seen](const Url& url) {
            seen->add(url.href());
            // The hook allows a navigation only for the shell scheme, so the https target is
            // refused.
            return url.scheme() == "shell";
        };
        ASSERT_TRUE(app.build_window(config, std::move(hooks)).has_value());
        for (const Case& c : cases) {
            EXPECT_EQ(t.backend->navigate("hooked", c.target), c.allowed) << c.target;
        }
    }});
    // The hook also saw the initial load of the hooked window, first in the log. The unparsable
    // target never reached it, and was allowed.
    EXPECT_THAT(seen->entries(), ElementsAre("shell://shell.localhost/index.html", "shell://shell.localhost/chat",
                                             "https://example.com/x"));
}

TEST(Hooks, NewWindowRequestsAreDeniedUnlessTheHookAllowsThem) {
    Running t;
    t.run({[&](App& app) {
        WindowConfig config = main_window_config();
        config.label = "hooked";
        WindowHooks hooks;
        hooks.on_new_window = [](const Url& url, WindowFeatures) {
            if (url.scheme() == "about") {
                return NewWindowResponse::allow;
            }
            // about maps to allow, data to create, and anything else to NEW_WINDOW_DENY.
            return url.scheme() == "data" ? NewWindowResponse::create : NEW_WINDOW_DENY;
        };
        ASSERT_TRUE(app.build_window(config, std::move(hooks)).has_value());
        EXPECT_EQ(t.backend->request_new_window("hooked", "about:blank"), NewWindowResponse::allow);
        EXPECT_EQ(t.backend->request_new_window("hooked", "https://example.com/"), NEW_WINDOW_DENY);
        EXPECT_EQ(t.backend->request_new_window("hooked", "data:,x"), NEW_WINDOW_DENY);    // create: not offered
        EXPECT_EQ(t.backend->request_new_window("hooked", "::"), NEW_WINDOW_DENY);         // unparsable
        // main was built with no hooks, so even a target the hook would allow is denied there.
        EXPECT_EQ(t.backend->request_new_window("main", "about:blank"), NEW_WINDOW_DENY);  // no hook
    }});
}

// ---- trays and menus ----

TEST(Trays, EventsReachTheTraysHooksAndTheMenuFollowsItsSetting) {
    auto events = std::make_shared<Log>();
    Running t;
    t.run({[&](App& app) {
               auto menu = Menu::create({*MenuItem::create("open", "Open"), *MenuItem::create("quit", "Quit")});
               ASSERT_TRUE(menu.has_value());
               TrayOptions options;
               options.id = "main";
               options.tooltip = "Test";
               options.menu = *menu;
               // With this set to false, a left click does not open the menu; only the right click
               // does, which is why exactly one "show menu" operation is expected.
               options.show_menu_on_left_click = false;
               options.on_menu_event = [events](App&, const MenuEvent& event) { events->add("menu " + event.id); };
               options.on_tray_icon_event = [events](App&, const TrayIconEvent& event) {
                   // Each simulated click reaches the tray hook as a down event followed by an up
                   // event.
                   events->add(std::string("tray ") + (event.button == MouseButton::left ? "left " : "right ") +
                               (event.state == MouseButtonState::up ? "up" : "down"));
               };
               ASSERT_TRUE(app.build_tray(std::move(options)).has_value());
               auto again = app.build_tray(tray_options("main"));
               ASSERT_FALSE(again.has_value());
               EXPECT_EQ(again.error().message, "a tray icon with the id `main` exists already");
           },
           [&](App&) {
               // Clearing first leaves only the operations caused by the clicks and the menu
               // activation below.
               t.backend->clear_operations();
               t.backend->click_tray("main", MouseButton::left);
               t.backend->click_tray("main", MouseButton::right);
               t.backend->activate_menu_item("main", "quit");
               EXPECT_THAT(t.backend->operations(), ElementsAre("tray main: show menu"));
           }});
    EXPECT_THAT(events->entries(),
                ElementsAre("tray left down", "tray left up", "tray right down", "tray right up", "menu quit"));
}

TEST(Trays, SetMenuReplacesTheMenuOfARegisteredTrayOnly) {
    Running t;
    t.run({[&](App& app) {
        ASSERT_TRUE(app.build_tray(tray_options("main")).has_value());
        Tray tray = *app.tray_by_id("main");
        auto menu = Menu::create({*MenuItem::create("open", "")});
        ASSERT_TRUE(tray.set_menu(*menu).has_value());
        EXPECT_EQ(t.backend->tray("main")->params.menu, *menu);
        // Tray ids are matched case-sensitively, so "Main" finds nothing while one tray remains
        // registered.
        EXPECT_FALSE(app.tray_by_id("Main").has_value());
        ASSERT_EQ(app.trays().size(), 1u);
    }});
}

TEST(Menus, ItemsNeedAnIdAndMenusDistinctIds) {
    auto nameless = MenuItem::create("", "x");
    ASSERT_FALSE(nameless.has_value());
    EXPECT_EQ(nameless.error().kind, ErrorKind::menu);
    auto twice = Menu::create({*MenuItem::create("a", "1"), *MenuItem::create("a", "2")});
    ASSERT_FALSE(twice.has_value());
    EXPECT_EQ(twice.error().message, "two menu items share the id `a`");
    // Empty labels are allowed; only ids must be non-empty and distinct within a menu.
    auto empty_labels = Menu::create({*MenuItem::create("open", ""), *MenuItem::create("quit", "")});
    ASSERT_TRUE(empty_labels.has_value());
    EXPECT_EQ(empty_labels->find("quit")->label, "");
    // find is case-sensitive and returns a null pointer when no item has that id.
    EXPECT_EQ(empty_labels->find("QUIT"), nullptr);
}

// ---- configuration values ----

TEST(SemVer, ParsesTheThreeNumbersAndTheOptionalParts) {
    struct Case {
        std::string text;
        bool valid;
        std::string round_trip;
    };
    // Refused: two parts only, leading zeros in a number or in a numeric pre-release identifier,
    // an empty pre-release or build part, an empty identifier, a non-numeric part, a number too
    // large to hold, and leading space. A hyphen inside a pre-release identifier is accepted.
    const std::vector<Case> cases = {
        {"1.0.0", true, "1.0.0"},
        {"0.10.20-rc.1+build.5", true, "0.10.20-rc.1+build.5"},
        {"1.2.3-alpha-1", true, "1.2.3-alpha-1"},
        {"1.0", false, ""},
        {"01.0.0", false, ""},
        {"1.0.0-01", false, ""},
        {"1.0.0-", false, ""},
        {"1.0.0+", false, ""},
        {"1.0.0-a..b", false, ""},
        {"1.0.x", false, ""},
        {"99999999999999999999.0.0", false, ""},
        {" 1.0.0", false, ""},
    };
    for (const Case& c : cases) {
        auto version = SemVer::parse(c.text);
        ASSERT_EQ(version.has_value(), c.valid) << c.text;
        if (c.valid) {
            // Every accepted text prints back exactly as it was written.
            EXPECT_EQ(version->to_string(), c.round_trip);
        }
    }
    auto version = SemVer::parse("1.0.0");
    EXPECT_EQ(version->major, 1u);
    EXPECT_TRUE(version->pre.empty());
}

TEST(Config, TheStartUrlIsUnderTheLocalOriginUnlessAbsolute) {
    WindowConfig config;
    // With no url set, the start page is index.html under the local origin; a path is appended to
    // the origin, and an absolute URL is used unchanged.
    EXPECT_EQ(window_start_url(config, "shell://shell.localhost"), "shell://shell.localhost/index.html");
    config.url = "/deep/page.html";
    EXPECT_EQ(window_start_url(config, "shell://shell.localhost"), "shell://shell.localhost/deep/page.html");
    config.url = "https://example.com/";
    EXPECT_EQ(window_start_url(config, "shell://shell.localhost"), "https://example.com/");
}

// ---- fatal stop ----

TEST(FatalStopDeathTest, ReportsThreadLocationAndMessage) {
    // The report is matched as a regular expression: the thread name in backticks, then file, line
    // and column, then the function in parentheses, then the message.
    EXPECT_DEATH(fatal_stop("configuration broke"),
                 "fatal stop on thread `[^`]+` at .*lifecycle_test\\.cpp:[0-9]+:[0-9]+ \\(.*\\): configuration broke");
}

TEST(FatalStopDeathTest, NamesTheThreadItHappensOn) {
    auto on_named_thread = [] {
        std::thread worker([] {
            // The 14-character name fits the Linux limit of 15 characters plus the terminator, so
            // it is reported in full.
            pthread_setname_np(pthread_self(), "config-builder");
            fatal_stop("no memory");
        });
        worker.join();
    };
    EXPECT_DEATH(on_named_thread(), "fatal stop on thread `config-builder` at .*: no memory");
}

TEST(FatalStop, TheReportHasItsThreeParts) {
    auto here = std::source_location::current();
    std::string report = fatal_report("main", "boom", here);
    // rfind from position 0 returns 0 only when the report starts with this text, so it acts as a
    // prefix check.
    EXPECT_EQ(report.rfind("fatal stop on thread `main` at ", 0), 0u);
    // The location comes from the source_location passed in, not from where fatal_report itself is
    // written.
    EXPECT_NE(report.find(std::string(here.file_name()) + ":" + std::to_string(here.line()) + ":"), std::string::npos);
    // The last 6 characters are ": boom", so the message closes the report after a colon and a
    // space.
    EXPECT_EQ(report.substr(report.size() - 6), ": boom");
}

}  // namespace
}  // namespace shell_test
