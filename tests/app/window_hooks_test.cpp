/*
 * Drives the running program on a headless backend through the fixture's run_program, whose
 * callback acts while the program runs and whose return value is the exit code. The tests check
 * start-up, the tray, close requests and second starts through window state and the backend's log
 * of named operations such as "window main: create". position_of and count_operation read that
 * log, and clear_operations empties it so later checks see only what follows. Table-driven tests
 * make a new backend for each case, so no window, tray or log entry carries over between cases.
 */
#include "program_fixture.hpp"

#include "velquist/app/config.hpp"
#include "velquist/app/context.hpp"
#include "velquist/app/tray_menu.hpp"
#include "velquist/app/window_hooks.hpp"

#include <velquist/files/embedded/client.hpp>

#include <shell/platform/single_instance.hpp>
#include <shell/plugins/single_instance/handover.hpp>

#include <gtest/gtest.h>

namespace {

using shell::MouseButton;
using shell::MouseButtonState;
using shell::TrayEventKind;
using shell::TrayIconEvent;
using velquist::app::testing::ProgramTest;

using StartUp = ProgramTest;
using Tray = ProgramTest;
using CloseRequest = ProgramTest;

// Turns the tray menu into (id, label) pairs so the whole menu can be compared in one EXPECT_EQ; a
// tray without a menu gives an empty vector.
std::vector<std::pair<std::string, std::string>> menu_items(const shell::headless::HeadlessTray& tray) {
    std::vector<std::pair<std::string, std::string>> items;
    if (tray.params.menu) {
        for (const auto& item : tray.params.menu->items()) items.emplace_back(item.id, item.label);
    }
    return items;
}

TEST_F(StartUp, CreatesTheShownWindowThenTheTrayAndQuitExitsWithZero) {
    const int code = run_program({"/usr/bin/velquist"}, [&] {
        EXPECT_TRUE(visible());
        const auto params = backend->window_params("main");
        ASSERT_TRUE(params.has_value());
        EXPECT_EQ(params->config.title, "Velquist");
        EXPECT_EQ(params->config.width, 1200);
        EXPECT_EQ(params->config.height, 800);
        EXPECT_FALSE(params->config.decorations);
        // The plugins' script APIs reach every page last, in their order.
        const std::vector<std::string> modules = velquist::app::global_page_scripts();
        // The ASSERT_GE guard keeps the iterator arithmetic below from stepping before begin().
        // The last modules.size() page scripts must then equal global_page_scripts() element by
        // element and in order.
        ASSERT_GE(params->page_scripts.size(), modules.size());
        EXPECT_TRUE(std::equal(modules.begin(), modules.end(),
                               params->page_scripts.end() - static_cast<std::ptrdiff_t>(modules.size())));

        const auto tray = backend->tray("main");
        ASSERT_TRUE(tray.has_value());
        EXPECT_EQ(tray->params.tooltip, "Velquist");
        EXPECT_FALSE(tray->params.show_menu_on_left_click);
        EXPECT_EQ(menu_items(*tray),
                  (std::vector<std::pair<std::string, std::string>>{{"open", "Open Velquist"}, {"quit", "Quit"}}));
        ASSERT_TRUE(tray->params.icon.has_value());
        // Only the icon's width is checked, 32 pixels.
        EXPECT_EQ(tray->params.icon->width, 32u);

        // The window exists before the tray; nothing hides it.
        EXPECT_LT(position_of("window main: create"), position_of("tray main: create"));
        // Comparing the position with the log's size checks that "tray main: create" is present in
        // the log.
        EXPECT_LT(position_of("tray main: create"), backend->operations().size());
        EXPECT_EQ(count_operation("window main: hide"), 0u);
        EXPECT_EQ(count_operation("window main: create"), 1u);
        // Emptying the log here means the hide and remove counts checked after the run come only
        // from shutdown.
        backend->clear_operations();
    });
    EXPECT_EQ(code, 0);
    // On the way out the window is hidden and the tray removed.
    EXPECT_EQ(count_operation("window main: hide"), 1u);
    // As above, this checks that the hide recorded during shutdown is in the log.
    EXPECT_LT(position_of("window main: hide"), backend->operations().size());
    EXPECT_EQ(count_operation("tray main: remove"), 1u);
}

// make_plugins must return the plugins in this order, with single-instance first.
TEST_F(StartUp, RegistersThePluginsInTheirOrder) {
    std::vector<std::string> names;
    for (const auto& plugin : velquist::app::make_plugins()) names.emplace_back(plugin->name());
    EXPECT_EQ(names,
              (std::vector<std::string>{"single-instance", "window-state", "notification", "opener", "autostart"}));
}

TEST_F(StartUp, MinimizedSwitchHidesTheWindowAfterTheTrayIsBuilt) {
    // Only an argument equal to "--minimized" hides the window, in any position and even as the
    // first word. A different case, an attached value, a single dash or a trailing blank does not.
    const struct {
        const char* name;
        std::vector<std::string> args;
        bool hidden;
    } cases[] = {
        {"only argument", {"velquist", "--minimized"}, true},
        {"twice", {"velquist", "--minimized", "--minimized"}, true},
        {"after other arguments", {"velquist", "--verbose", "x", "--minimized"}, true},
        {"as the first word", {"--minimized"}, true},
        {"none", {"velquist"}, false},
        {"other case", {"velquist", "--Minimized"}, false},
        {"with a value", {"velquist", "--minimized=true"}, false},
        {"single dash", {"velquist", "-minimized"}, false},
        {"trailing blank", {"velquist", "--minimized "}, false},
    };
    for (const auto& c : cases) {
        // Replacing the backend gives each case its own windows, tray and operation log.
        backend = std::make_shared<shell::headless::HeadlessBackend>();
        const int code = run_program(c.args, [&] {
            EXPECT_EQ(visible(), !c.hidden) << c.name;
            EXPECT_EQ(count_operation("window main: hide"), c.hidden ? 1u : 0u) << c.name;
            EXPECT_TRUE(backend->tray("main").has_value()) << c.name;
            if (c.hidden) {
                // Created shown, then hidden once the tray is there.
                EXPECT_LT(position_of("window main: create"), position_of("tray main: create")) << c.name;
                EXPECT_LT(position_of("tray main: create"), position_of("window main: hide")) << c.name;
                // And the tray brings it back.
                backend->click_tray("main", MouseButton::left);
                EXPECT_TRUE(visible()) << c.name;
            }
        });
        EXPECT_EQ(code, 0) << c.name;
    }
}

TEST_F(Tray, OnlyALeftButtonReleaseShowsTheWindow) {
    // click varies the button and its state; event below is always a left-button release and
    // varies only the event kind.
    const auto click = [](MouseButton button, MouseButtonState state) {
        return TrayIconEvent{TrayEventKind::click, "main", button, state, {}};
    };
    const auto event = [](TrayEventKind kind) {
        return TrayIconEvent{kind, "main", MouseButton::left, MouseButtonState::up, {}};
    };
    // A case is shown exactly when it contains a left-button release click. Only the right click
    // opens the menu. A double_click event on its own shows nothing, and the "left double click"
    // case is shown only because of its two releases.
    const struct {
        const char* name;
        std::vector<TrayIconEvent> events;
        bool shown;
        bool menu_opened;
    } cases[] = {
        {"left click",
         {click(MouseButton::left, MouseButtonState::down), click(MouseButton::left, MouseButtonState::up)},
         true,
         false},
        {"left release alone", {click(MouseButton::left, MouseButtonState::up)}, true, false},
        {"left press alone", {click(MouseButton::left, MouseButtonState::down)}, false, false},
        {"right click",
         {click(MouseButton::right, MouseButtonState::down), click(MouseButton::right, MouseButtonState::up)},
         false,
         true},
        {"middle click",
         {click(MouseButton::middle, MouseButtonState::down), click(MouseButton::middle, MouseButtonState::up)},
         false,
         false},
        {"double-click event alone", {event(TrayEventKind::double_click)}, false, false},
        {"left double click",
         {click(MouseButton::left, MouseButtonState::up), click(MouseButton::left, MouseButtonState::up),
          event(TrayEventKind::double_click)},
         true,
         false},
        {"pointer enter, move, leave",
         {event(TrayEventKind::enter), event(TrayEventKind::move), event(TrayEventKind::leave)},
         false,
         false},
    };
    for (const auto& c : cases) {
        backend = std::make_shared<shell::headless::HeadlessBackend>();
        run_program({"velquist", "--minimized"}, [&] {
            // Every case starts minimized, so a visible window afterwards can only come from the
            // injected events.
            ASSERT_FALSE(visible()) << c.name;
            // Clearing the log first means the counts and order checks below cover only what the
            // events caused.
            backend->clear_operations();
            for (const auto& e : c.events) backend->tray_event(e);
            EXPECT_EQ(visible(), c.shown) << c.name;
            EXPECT_EQ(count_operation("tray main: show menu") > 0, c.menu_opened) << c.name;
            if (c.shown) {
                // Unminimize, show, focus, in this order.
                EXPECT_LT(position_of("window main: unminimize"), position_of("window main: show")) << c.name;
                EXPECT_LT(position_of("window main: show"), position_of("window main: set_focus")) << c.name;
            } else {
                EXPECT_EQ(count_operation("window main: show"), 0u) << c.name;
            }
        });
    }
}

// Menu ids are matched exactly. Case variants, a trailing blank, an empty id and unknown ids show
// nothing, and "Quit" does not quit because it differs from "quit".
TEST_F(Tray, MenuItemsOpenAndQuitByExactId) {
    const struct {
        const char* id;
        bool shown;
    } cases[] = {{"open", true},  {"Open", false}, {"OPEN", false}, {"open ", false},
                 {"Quit", false}, {"", false},     {"other", false}};
    for (const auto& c : cases) {
        backend = std::make_shared<shell::headless::HeadlessBackend>();
        const int code = run_program({"velquist", "--minimized"}, [&] {
            backend->activate_menu_item("main", c.id);
            EXPECT_EQ(visible(), c.shown) << c.id;
        });
        EXPECT_EQ(code, 0) << c.id;
    }

    // "quit" ends the run by itself, from a hidden or a shown window.
    backend = std::make_shared<shell::headless::HeadlessBackend>();
    // This run is built without run_program, so the exit code of 0 comes from activating "quit"
    // alone, here with the window shown.
    shell::Application application = velquist::app::start_application(options({"velquist"}));
    backend->when_idle([&] { backend->activate_menu_item("main", "quit"); });
    EXPECT_EQ(application.run(), 0);
}

TEST_F(CloseRequest, HidesTheWindowAndTheProgramGoesOn) {
    const int code = run_program({"velquist"}, [&] {
        // A close request hides the window but keeps it, with no destroy recorded.
        backend->user_close("main");
        EXPECT_FALSE(visible());
        ASSERT_TRUE(backend->window("main").has_value());
        EXPECT_EQ(count_operation("window main: destroy"), 0u);

        backend->activate_menu_item("main", "open");
        EXPECT_TRUE(visible());
        backend->user_close("main");
        EXPECT_FALSE(visible());
        // A second close on an already hidden window leaves it hidden and the window still exists.
        backend->user_close("main");
        EXPECT_FALSE(visible());
        EXPECT_TRUE(backend->window("main").has_value());
    });
    EXPECT_EQ(code, 0);
}

TEST_F(ProgramTest, SecondStartShowsTheWindowWhateverItsArguments) {
    run_program({"velquist", "--minimized"}, [&] {
        ASSERT_FALSE(visible());
        // The second start's arguments include "--minimized" and a working directory, yet the
        // window is shown and focused anyway.
        velquist::app::on_second_instance(*app, {"/usr/bin/velquist", "--minimized"}, "/home/u");
        EXPECT_TRUE(visible());
        EXPECT_TRUE(backend->window("main")->focused);
    });
}

TEST_F(ProgramTest, AHandOverFromASecondStartBringsTheWindowForward) {
    // The program's first plugin holds the single-instance lock; a hand-over
    // as a second start sends it reaches on_second_instance.
    using namespace shell::single_instance;
    run_program({"velquist", "--minimized"}, [&] {
        ASSERT_FALSE(visible());
        // Minimizing as well means the hand-over must also unminimize the window, not just show
        // it.
        backend->user_minimize("main");
        // Finds the running program's hand-over window from names derived from its identifier; a
        // null result means the single-instance plugin set none up.
        auto window = shell::platform::find_handover_window(instance_names(velquist::app::IDENTIFIER));
        ASSERT_NE(window, nullptr) << "the running program has no hand-over window";
        const std::string payload = build_handover_payload("/home/u", {"/usr/bin/velquist", "--minimized"});
        // A value in the answer means the running program replied within HANDOVER_TIMEOUT; on an
        // error, describe gives its text for the failure message.
        auto answer = window->send(HANDOVER_DATA_NUL, payload, HANDOVER_TIMEOUT);
        ASSERT_TRUE(answer.has_value()) << shell::platform::describe(answer.error());
        // Answered only once the window had been brought forward.
        EXPECT_TRUE(visible());
        EXPECT_FALSE(backend->window("main")->minimized);
        EXPECT_TRUE(backend->window("main")->focused);
    });
}

TEST_F(ProgramTest, ShowMainWindowGoesOnWhenAStepFails) {
    // The three steps show_main_window takes, in the order it is expected to take them.
    const std::string steps[] = {"window main: unminimize", "window main: show", "window main: set_focus"};
    for (const std::string& failing : steps) {
        backend = std::make_shared<shell::headless::HeadlessBackend>();
        run_program({"velquist", "--minimized"}, [&] {
            backend->clear_operations();
            // Exactly one step is made to fail per case; the failures are cleared right after the
            // call so the rest of the run is not affected.
            backend->fail(failing, "refused");
            velquist::app::show_main_window(*app);
            backend->clear_failures();
            // Every step is tried once, in order, whichever of them failed.
            std::vector<std::string> tried;
            for (const std::string& step : steps) {
                // The backend records a failed step with " (failed)" appended, so the expected log
                // marks only the failing step.
                tried.push_back(step == failing ? step + " (failed)" : step);
            }
            EXPECT_EQ(backend->operations(), tried) << failing;
        });
    }
}

TEST_F(ProgramTest, TrayMenuKeepsItsIdsWhateverTheLabels) {
    run_program({"velquist"}, [&] {
        // Empty labels still give two enabled items whose ids stay "open" and "quit".
        const auto menu = velquist::app::build_tray_menu(*app, "", "");
        ASSERT_TRUE(menu.has_value());
        ASSERT_EQ(menu->items().size(), 2u);
        EXPECT_EQ(menu->items()[0].id, "open");
        EXPECT_EQ(menu->items()[0].label, "");
        EXPECT_TRUE(menu->items()[0].enabled);
        EXPECT_EQ(menu->items()[1].id, "quit");
        EXPECT_EQ(menu->items()[1].label, "");
        EXPECT_TRUE(menu->items()[1].enabled);
    });
}

// Without the setup hook there is no main window: bringing it back does nothing.
TEST(ShowMainWindow, DoesNothingWithoutAMainWindow) {
    // The builder gets no setup hook, so no main window is ever created.
    auto backend = std::make_shared<shell::headless::HeadlessBackend>();
    shell::Builder builder(backend);
    builder.args({"velquist"});
    auto application = std::move(builder).build(velquist::app::build_context(velquist::files::embedded::client));
    ASSERT_TRUE(application.has_value());
    const shell::App app = application->handle();
    backend->when_idle([&] {
        velquist::app::show_main_window(app);
        // Requesting exit from the idle callback makes run() return 0 after the call has been
        // tried.
        app.request_exit(0);
    });
    EXPECT_EQ(application->run(), 0);
    EXPECT_FALSE(backend->window("main").has_value());
    // rfind(prefix, 0) returns npos unless the operation starts with "window main", so any
    // recorded main-window operation fails the test.
    for (const auto& operation : backend->operations())
        EXPECT_EQ(operation.rfind("window main", 0), std::string::npos) << operation;
}

}  // namespace
