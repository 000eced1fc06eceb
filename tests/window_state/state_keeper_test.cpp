// The window-state rules against a scripted window: what a restore applies
// and in which order, what moves, resizes and close requests change, and
// what a capture reads.

#include "shell/window_state/state_keeper.hpp"

#include "saved_record.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace shell::window_state {
namespace {

using Operations = std::vector<std::string>;

// A window whose state the test sets, which records every change asked of
// it, fails the operations named in `failing`, and reports its own moves
// and resizes at once, like a window system that answers synchronously.
class ScriptedWindow final : public WindowOperations {
public:
    // The window starts as 800x600 at (10, 20) on one 1920x1080 monitor. The tests that record a
    // window as created expect exactly these values.
    WindowSize size{800, 600};
    WindowPosition position{10, 20};
    bool maximized = false;
    bool minimized = false;
    bool fullscreen = false;
    bool visible = true;
    bool decorated = true;
    std::vector<MonitorArea> monitors{{0, 0, 1920, 1080}};
    // Holds operation names without their arguments, so "set_size" makes every resize fail,
    // whatever its size.
    std::set<std::string> failing;
    // Each change is logged as its name with its arguments, such as "set_size 1000x700". A failed
    // change keeps the same text followed by " (failed)".
    std::vector<std::string> operations;
    // Fixture sets these to report back to the keeper. A move or resize caused by a restore
    // therefore arrives while that restore is still running.
    std::function<void(WindowPosition)> on_moved;
    std::function<void(WindowSize)> on_resized;

    Outcome<WindowSize> inner_size() override { return query("inner_size", size); }
    Outcome<WindowPosition> outer_position() override { return query("outer_position", position); }
    Outcome<bool> is_maximized() override { return query("is_maximized", maximized); }
    Outcome<bool> is_minimized() override { return query("is_minimized", minimized); }
    Outcome<bool> is_fullscreen() override { return query("is_fullscreen", fullscreen); }
    Outcome<bool> is_visible() override { return query("is_visible", visible); }
    Outcome<bool> is_decorated() override { return query("is_decorated", decorated); }
    Outcome<std::vector<MonitorArea>> available_monitors() override { return query("available_monitors", monitors); }

    Outcome<Ok> set_position(WindowPosition to) override {
        return change("set_position " + std::to_string(to.x) + "," + std::to_string(to.y), "set_position", [&] {
            position = to;
            if (on_moved) on_moved(to);
        });
    }
    Outcome<Ok> set_size(WindowSize to) override {
        return change("set_size " + std::to_string(to.width) + "x" + std::to_string(to.height), "set_size", [&] {
            size = to;
            if (on_resized) on_resized(to);
        });
    }
    // Acts like a maximize on the single monitor. The window jumps to (0, 0) at 1920x1080, and
    // maximized is already true when the move and then the resize are reported, so the keeper sees
    // both as events of a maximized window.
    Outcome<Ok> maximize() override {
        return change("maximize", "maximize", [&] {
            maximized = true;
            position = {0, 0};
            size = {1920, 1080};
            if (on_moved) on_moved(position);
            if (on_resized) on_resized(size);
        });
    }
    Outcome<Ok> set_fullscreen(bool on) override {
        return change(std::string("set_fullscreen ") + (on ? "true" : "false"), "set_fullscreen",
                      [&] { fullscreen = on; });
    }
    Outcome<Ok> set_decorations(bool on) override {
        return change(std::string("set_decorations ") + (on ? "true" : "false"), "set_decorations",
                      [&] { decorated = on; });
    }
    Outcome<Ok> show() override {
        return change("show", "show", [&] { visible = true; });
    }
    Outcome<Ok> set_focus() override {
        return change("set_focus", "set_focus", [] {});
    }

private:
    // Returns the scripted value, or a failure naming the query when that name is in `failing`.
    template <class T>
    Outcome<T> query(const std::string& name, const T& value) {
        if (failing.contains(name)) return velquist::Unexpected{name + " failed"};
        return value;
    }
    // A failing change is logged, but its effect never runs. Neither the window's fields nor the
    // on_moved and on_resized callbacks see it.
    Outcome<Ok> change(std::string operation, const std::string& name, const std::function<void()>& effect) {
        if (failing.contains(name)) {
            operations.push_back(operation + " (failed)");
            return velquist::Unexpected{name + " failed"};
        }
        operations.push_back(std::move(operation));
        effect();
        return Ok{};
    }
};

// A keeper whose window reports its moves and resizes back to it.
struct Fixture {
    // The callbacks hold `this`, so a Fixture is used where it was built. Every report goes to the
    // label "main" together with this window.
    explicit Fixture(StateMap states, std::uint32_t flags = FLAGS_0X27) : keeper(flags, std::move(states)) {
        window.on_moved = [this](WindowPosition to) { keeper.window_moved("main", window, to); };
        window.on_resized = [this](WindowSize to) { keeper.window_resized("main", window, to); };
    }
    // at() throws for a missing label, so every call to entry() also checks that the keeper holds
    // an entry for "main".
    SavedWindowRecord entry() const { return keeper.states().at("main"); }

    StateKeeper keeper;
    ScriptedWindow window;
};

TEST(Restore, AppliesPositionSizeMaximizeAndFullscreenInThatOrderAndKeepsTheRecord) {
    // 1000x700 at (300, 200), with (50, 60) as the place before it, maximized and fullscreen.
    const SavedWindowRecord remembered = saved(1000, 700, 300, 200, 50, 60, true, true);
    Fixture f(StateMap{{"main", remembered}});
    f.keeper.restore_state("main", f.window, FLAGS_0X27);
    // Maximized: placed first where it stood before it was maximized.
    EXPECT_EQ(f.window.operations,
              (Operations{"set_position 50,60", "set_size 1000x700", "maximize", "set_fullscreen true"}));
    // The window's own moves and resizes during the restore change nothing.
    EXPECT_EQ(f.entry(), remembered);
}

// The entry is not maximized, so the restore uses its own place (300, 200) rather than the place
// before it, and asks for no maximize.
TEST(Restore, NotMaximizedGoesToItsPositionAndFullscreenIsSetOff) {
    Fixture f(StateMap{{"main", saved(1000, 700, 300, 200, 50, 60)}});
    f.keeper.restore_state("main", f.window, FLAGS_0X27);
    EXPECT_EQ(f.window.operations, (Operations{"set_position 300,200", "set_size 1000x700", "set_fullscreen false"}));
}

TEST(Restore, EveryFlagIsAppliedWhenAsked) {
    SavedWindowRecord remembered = saved(1000, 700, 300, 200);
    remembered.decorated = false;
    Fixture f(StateMap{{"main", remembered}});
    // STATE_ALL puts decorations before the placement. Because the record is visible, show and
    // then focus follow fullscreen.
    f.keeper.restore_state("main", f.window, STATE_ALL);
    EXPECT_EQ(f.window.operations, (Operations{"set_decorations false", "set_position 300,200", "set_size 1000x700",
                                               "set_fullscreen false", "show", "set_focus"}));
    // Each flag alone touches only its own aspect.
    struct Single {
        std::uint32_t flag;
        std::vector<std::string> operations;
    };
    remembered.visible = false;  // not shown when saved hidden
    // The record is not maximized, so STATE_MAXIMIZED alone asks nothing. It is hidden, so
    // STATE_VISIBLE alone asks nothing either, and flag 0 asks nothing at all.
    const std::vector<Single> singles = {{STATE_SIZE, {"set_size 1000x700"}},
                                         {STATE_POSITION, {"set_position 300,200"}},
                                         {STATE_MAXIMIZED, {}},
                                         {STATE_VISIBLE, {}},
                                         {STATE_DECORATIONS, {"set_decorations false"}},
                                         {STATE_FULLSCREEN, {"set_fullscreen false"}},
                                         {0, {}}};
    for (const Single& single : singles) {
        // Each flag gets a fresh fixture, so operations from one case never appear in the next.
        Fixture one(StateMap{{"main", remembered}});
        one.keeper.restore_state("main", one.window, single.flag);
        EXPECT_EQ(one.window.operations, single.operations) << "flag " << single.flag;
    }
}

TEST(Restore, SavedPositionOnNoMonitorLeavesThePlaceToTheSystem) {
    // The entry is maximized, with (0, 0) as the place before it, yet its own place (2500, 200)
    // lies right of the 1920-wide monitor. The on-screen check uses that own place, so no
    // set_position is sent, while the size and the maximize still are.
    Fixture f(StateMap{{"main", saved(1000, 700, 2500, 200, 0, 0, true)}});
    f.keeper.restore_state("main", f.window, FLAGS_0X27);
    EXPECT_EQ(f.window.operations, (Operations{"set_size 1000x700", "maximize", "set_fullscreen false"}));
}

TEST(Restore, AnyCornerOnAnyMonitorCounts) {
    // A place counts when any one of the corners built from x, y, x + width and y + height lies on
    // a monitor. Right and bottom edges count as outside, and covering a monitor without a corner
    // on it does not count.
    struct Case {
        std::string name;
        SavedWindowRecord record;
        std::vector<MonitorArea> monitors;
        bool placed;
    };
    // Worked wrap: 2147483547 + 200 wraps to -2147483549. That is 99 right of the left edge at
    // -2147483648 of the monitor in the first wrap case, and on no part of the monitor in the
    // second.
    const std::vector<Case> cases = {
        {"top_left_on_first", saved(100, 100, 10, 10), {{0, 0, 1920, 1080}}, true},
        {"only_bottom_right_on_monitor", saved(100, 100, -50, -50), {{0, 0, 1920, 1080}}, true},
        {"only_top_right_on_second",
         saved(100, 100, 1850, -50),
         {{-1920, 0, 1920, 1080}, {0, -1080, 1900, 1080}},
         true},
        {"right_edge_is_outside", saved(100, 100, 1920, 0), {{0, 0, 1920, 1080}}, false},
        {"bottom_edge_is_outside", saved(100, 100, 0, 1080), {{0, 0, 1920, 1080}}, false},
        {"spans_a_monitor_without_a_corner_on_it", saved(3000, 3000, -100, -100), {{0, 0, 1920, 1080}}, false},
        {"no_monitors", saved(100, 100, 10, 10), {}, false},
        // x + width wraps around in 32 bits to the far left of the screen.
        {"corner_sum_wraps_around", saved(200, 100, 2147483547, 5000), {{-2147483647 - 1, 5000, 1000, 1000}}, true},
        {"wrapped_corner_off_monitor", saved(200, 100, 2147483547, 5000), {{0, 5000, 1000, 1000}}, false},
    };
    for (const Case& test : cases) {
        Fixture f(StateMap{{"main", test.record}});
        f.window.monitors = test.monitors;
        f.keeper.restore_state("main", f.window, STATE_POSITION);
        // Under STATE_POSITION alone only set_position can be asked, so any operation at all means
        // the place was accepted.
        EXPECT_EQ(!f.window.operations.empty(), test.placed) << test.name;
    }
}

TEST(Restore, FirstRunRecordsTheWindowAsCreated) {
    Fixture f(StateMap{});
    // The window is maximized as created. With no entry, the restore applies nothing and records
    // the window's state instead, maximized included.
    f.window.maximized = true;
    f.keeper.restore_state("main", f.window, FLAGS_0X27);
    EXPECT_TRUE(f.window.operations.empty());
    // 800x600 at (10, 20), as the ScriptedWindow defaults are, with no place before it and
    // maximized true.
    SavedWindowRecord expected = saved(800, 600, 10, 20, 0, 0, true);
    EXPECT_EQ(f.entry(), expected);
}

TEST(Restore, DefaultRecordCountsAsNothingSaved) {
    // A default-constructed record is treated as missing, so the window is recorded rather than
    // restored.
    Fixture f(StateMap{{"main", SavedWindowRecord{}}});
    f.keeper.restore_state("main", f.window, FLAGS_0X27);
    EXPECT_TRUE(f.window.operations.empty());
    EXPECT_EQ(f.entry(), saved(800, 600, 10, 20));
}

TEST(Restore, RecordingReadsVisibilityAndFrameAndShowsOnlyWithTheVisibleFlag) {
    Fixture f(StateMap{});
    f.window.visible = false;
    f.window.decorated = false;
    // With no entry, the hidden and undecorated window is recorded. STATE_VISIBLE then shows and
    // focuses it, while its decorations are left unchanged.
    f.keeper.restore_state("main", f.window, STATE_VISIBLE | STATE_DECORATIONS);
    EXPECT_EQ(f.window.operations, (Operations{"show", "set_focus"}));
    // Size and position are not among the flags, so only visibility and frame are read, both as
    // they stood before show ran.
    SavedWindowRecord expected;
    expected.visible = false;
    expected.decorated = false;
    EXPECT_EQ(f.entry(), expected);
}

TEST(Restore, FailingOperationEndsTheRestoreButTheEntryAndTrackingRemain) {
    const SavedWindowRecord remembered = saved(1000, 700, 300, 200, 50, 60, true, true);
    Fixture f(StateMap{{"main", remembered}});
    // Only set_size fails. set_position succeeds first, and the move it reports during the restore
    // is ignored.
    f.window.failing = {"set_size"};
    f.keeper.restore_state("main", f.window, FLAGS_0X27);
    // The restore stops at the failure, so maximize and set_fullscreen are never asked.
    EXPECT_EQ(f.window.operations, (Operations{"set_position 50,60", "set_size 1000x700 (failed)"}));
    EXPECT_EQ(f.entry(), remembered);
    // Tracking still works after the failed restore: the next move updates the entry.
    f.keeper.window_moved("main", f.window, {5, 6});
    EXPECT_EQ(f.entry().x, 5);

    // A failing query while recording stores nothing, yet an entry exists.
    Fixture g(StateMap{});
    g.window.failing = {"is_maximized"};
    // is_maximized fails while recording, so the entry is left default-constructed rather than
    // missing.
    g.keeper.restore_state("main", g.window, FLAGS_0X27);
    EXPECT_EQ(g.entry(), SavedWindowRecord{});
}

TEST(Tracking, MoveKeepsThePreviousPosition) {
    Fixture f(StateMap{{"main", saved(800, 600, 10, 20, 1, 2)}});
    // Each move stores the new place and shifts the entry's old place into the place before it.
    // (10, 20) becomes the place before when the window moves to (30, 40), and (30, 40) becomes it
    // on the move to (-5, 7).
    f.keeper.window_moved("main", f.window, {30, 40});
    EXPECT_EQ(f.entry(), saved(800, 600, 30, 40, 10, 20));
    f.keeper.window_moved("main", f.window, {-5, 7});
    EXPECT_EQ(f.entry(), saved(800, 600, -5, 7, 30, 40));
}

TEST(Tracking, AMoveToThePlaceTheEntryHoldsKeepsThePlaceBeforeIt) {
    // Saved maximized at (0, 0), normally at (200, 150). The restore puts
    // the window there and maximizes it; the window system reports the
    // maximized place only once the restore has ended.
    Fixture f(StateMap{{"main", saved(900, 650, 0, 0, 200, 150, true)}});
    f.keeper.restore_state("main", f.window, FLAGS_0X27);
    // The late report equals the entry's own place (0, 0), so nothing shifts. Shifting here would
    // replace the remembered normal place (200, 150) with (0, 0).
    f.keeper.window_moved("main", f.window, {0, 0});
    EXPECT_EQ(f.entry(), saved(900, 650, 0, 0, 200, 150, true));
    // Un-maximized, it moves to its normal place, and that move is kept.
    f.window.maximized = false;
    // This is a real move: (200, 150) becomes the place, and the old (0, 0) becomes the place
    // before it.
    f.keeper.window_moved("main", f.window, {200, 150});
    EXPECT_EQ(f.entry(), saved(900, 650, 200, 150, 0, 0, true));
}

TEST(Tracking, MaximizeThenSaveKeepsTheLastNormalSizeAndThePlaceBeforeIt) {
    Fixture f(StateMap{});
    f.keeper.restore_state("main", f.window, FLAGS_0X27);
    f.window.position = {100, 150};
    // The first run recorded (10, 20), so the entry now holds (100, 150), with (10, 20) as the
    // place before it.
    f.keeper.window_moved("main", f.window, {100, 150});
    // Maximizing moves and resizes the window: the move is kept (the place
    // before it becomes prev), the resize is not.
    ASSERT_TRUE(f.window.maximize());
    // Every label maps to this window. Capturing a maximized window keeps the stored 800x600 and
    // (0, 0) and sets only the maximized flag.
    auto saved_map = f.keeper.capture_open_windows([&](std::string_view) { return &f.window; }, FLAGS_0X27);
    ASSERT_TRUE(saved_map);
    EXPECT_EQ(saved_map->at("main"), saved(800, 600, 0, 0, 100, 150, true));
}

TEST(Tracking, EventsOfAMinimizedOrMaximizedWindowAreIgnoredAndFailingQueriesCountAsFalse) {
    Fixture f(StateMap{{"main", saved(800, 600, 10, 20)}});
    f.window.minimized = true;
    // While minimized, both the move and the resize leave the entry unchanged.
    f.keeper.window_moved("main", f.window, {-32000, -32000});
    f.keeper.window_resized("main", f.window, {160, 28});
    EXPECT_EQ(f.entry(), saved(800, 600, 10, 20));

    f.window.minimized = false;
    f.window.maximized = true;
    // Only a resize is tried here. A maximized window's moves are still kept, as the
    // maximize-then-save test shows.
    f.keeper.window_resized("main", f.window, {1920, 1080});
    EXPECT_EQ(f.entry(), saved(800, 600, 10, 20));

    // With both state queries failing, the window counts as neither maximized nor minimized. The
    // move shifts (10, 20) into the place before it, and the zero resize is stored.
    f.window.failing = {"is_maximized", "is_minimized"};
    f.keeper.window_moved("main", f.window, {1, 2});
    f.keeper.window_resized("main", f.window, {0, 0});  // zero is stored as reported
    EXPECT_EQ(f.entry(), saved(0, 0, 1, 2, 10, 20));
}

TEST(Tracking, OnlyTheAspectsOfTheFlagsAndOnlyKnownWindows) {
    // This keeper has STATE_SIZE only, so moves are not tracked.
    Fixture f(StateMap{{"main", saved(800, 600, 10, 20)}}, STATE_SIZE);
    f.keeper.window_moved("main", f.window, {1, 2});
    EXPECT_EQ(f.entry(), saved(800, 600, 10, 20));
    // A report for a label the keeper holds no entry for creates none.
    f.keeper.window_resized("other", f.window, {1, 2});
    EXPECT_FALSE(f.keeper.states().contains("other"));

    // With STATE_POSITION only, resizes are not tracked.
    Fixture g(StateMap{{"main", saved(800, 600, 10, 20)}}, STATE_POSITION);
    g.keeper.window_resized("main", g.window, {1, 2});
    EXPECT_EQ(g.entry(), saved(800, 600, 10, 20));
}

TEST(Tracking, CloseRequestCapturesTheWindow) {
    Fixture f(StateMap{{"main", saved(800, 600, 10, 20, 1, 2)}});
    f.window.size = {640, 480};
    f.window.position = {70, 80};
    f.window.fullscreen = true;
    // The close request reads the live window into the entry: its new size, place and fullscreen.
    // The place before it, (1, 2), is kept.
    f.keeper.close_requested("main", f.window);
    EXPECT_EQ(f.entry(), saved(640, 480, 70, 80, 1, 2, false, true));
}

TEST(Capture, MaximizedOrMinimizedKeepsTheNormalSizeAndPosition) {
    for (bool maximized : {true, false}) {
        ScriptedWindow window;
        window.maximized = maximized;
        // A window that is not maximized is minimized instead. In both branches size and position
        // stay as stored, and maximized takes the window's value.
        window.minimized = !maximized;
        SavedWindowRecord record = saved(300, 200, 5, 6, 1, 2);
        // capture_window_state works on a record directly, with no keeper involved.
        ASSERT_TRUE(capture_window_state(window, record, FLAGS_0X27));
        EXPECT_EQ(record, saved(300, 200, 5, 6, 1, 2, maximized));
    }
}

TEST(Capture, ZeroSizeIsNotStoredAndEveryFlagReadsItsAspect) {
    ScriptedWindow window;
    // A zero width skips the size as a whole, so 300x200 stays. The position is still read as (10,
    // 20).
    window.size = {0, 480};
    window.visible = false;
    window.decorated = false;
    SavedWindowRecord record = saved(300, 200, 5, 6);
    ASSERT_TRUE(capture_window_state(window, record, STATE_ALL));
    SavedWindowRecord expected = saved(300, 200, 10, 20);
    expected.visible = false;
    expected.decorated = false;
    EXPECT_EQ(record, expected);

    // Without the visible and frame flags those fields are left as they are.
    record.visible = false;
    ASSERT_TRUE(capture_window_state(window, record, FLAGS_0X27));
    EXPECT_FALSE(record.visible);
    EXPECT_FALSE(record.decorated);
}

TEST(Capture, FirstFailingQueryEndsItKeepingWhatWasSet) {
    ScriptedWindow window;
    window.maximized = true;
    window.fullscreen = true;
    // is_decorated fails after maximized and fullscreen have been read. The false result therefore
    // leaves those two already set in the record.
    window.failing = {"is_decorated"};
    SavedWindowRecord record;
    EXPECT_FALSE(capture_window_state(window, record, STATE_ALL));
    EXPECT_TRUE(record.maximized);
    EXPECT_TRUE(record.fullscreen);
}

TEST(Save, CapturesOpenWindowsOnlyAndStopsAtTheFirstFailure) {
    const SavedWindowRecord unused = saved(1, 2, 3, 4, 5, 6);
    Fixture f(StateMap{{"main", saved(800, 600, 10, 20)}, {"old", unused}});
    f.window.position = {90, 91};
    // The lookup returns nullptr for "old", so its entry is written back unchanged. "main" is
    // captured from the window at its new place.
    auto written = f.keeper.capture_open_windows(
        [&](std::string_view label) -> WindowOperations* { return label == "main" ? &f.window : nullptr; }, FLAGS_0X27);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, (StateMap{{"main", saved(800, 600, 90, 91)}, {"old", unused}}));

    // A failing position query fails the whole capture, so no map is returned.
    f.window.failing = {"outer_position"};
    EXPECT_FALSE(f.keeper.capture_open_windows([&](std::string_view) { return &f.window; }, FLAGS_0X27));
}

}  // namespace
}  // namespace shell::window_state
