// What the window-state plugin adds to a start and an exit, apart from the
// window system's own work: reading and parsing the file, the restore's
// rules over a window that answers at once, and writing the file.

#include "shell/window_state/state_file.hpp"
#include "shell/window_state/state_keeper.hpp"

#include <benchmark/benchmark.h>

namespace {

namespace ws = shell::window_state;

// A window whose every operation succeeds at once.
class InstantWindow final : public ws::WindowOperations {
public:
    // Each query answers at once with fixed values, so the restore and capture benchmarks time
    // only the plugin's own rules and no window-system work.
    ws::Outcome<ws::WindowSize> inner_size() override { return ws::WindowSize{1200, 800}; }
    ws::Outcome<ws::WindowPosition> outer_position() override { return ws::WindowPosition{360, 140}; }
    ws::Outcome<bool> is_maximized() override { return false; }
    ws::Outcome<bool> is_minimized() override { return false; }
    ws::Outcome<bool> is_fullscreen() override { return false; }
    ws::Outcome<bool> is_visible() override { return true; }
    ws::Outcome<bool> is_decorated() override { return true; }
    ws::Outcome<std::vector<ws::MonitorArea>> available_monitors() override {
        // Two monitor areas, so the restore's rules have more than one monitor to weigh the saved
        // position against.
        return std::vector<ws::MonitorArea>{{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}};
    }
    ws::Outcome<ws::Ok> set_position(ws::WindowPosition) override { return ws::Ok{}; }
    ws::Outcome<ws::Ok> set_size(ws::WindowSize) override { return ws::Ok{}; }
    ws::Outcome<ws::Ok> maximize() override { return ws::Ok{}; }
    ws::Outcome<ws::Ok> set_fullscreen(bool) override { return ws::Ok{}; }
    ws::Outcome<ws::Ok> set_decorations(bool) override { return ws::Ok{}; }
    ws::Outcome<ws::Ok> show() override { return ws::Ok{}; }
    ws::Outcome<ws::Ok> set_focus() override { return ws::Ok{}; }
};

const ws::SavedWindowRecord MAIN{1200, 800, 2200, 140, 2000, 100, true, true, true, false};

void ReadStateFile(benchmark::State& state) {
    // The text is built once, outside the timed loop, so only parsing is measured; the dereference
    // assumes writing succeeded.
    const std::string text = *ws::write_state_file({{"main", MAIN}});
    for (auto _ : state) {
        auto states = ws::read_state_file(text);
        // Keeps the result in use so the parse is not optimized away.
        benchmark::DoNotOptimize(states.has_value());
    }
}
BENCHMARK(ReadStateFile);

void RestoreMainWindow(benchmark::State& state) {
    InstantWindow window;
    for (auto _ : state) {
        // A fresh keeper each iteration, so every restore starts from the same saved record; the
        // same value goes to the constructor and to restore_state.
        ws::StateKeeper keeper(0x27, {{"main", MAIN}});
        keeper.restore_state("main", window, 0x27);
        // Makes the restore's effects count as observed, so the calls cannot be dropped.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(RestoreMainWindow);

void CaptureAndWriteStateFile(benchmark::State& state) {
    InstantWindow window;
    ws::StateKeeper keeper(0x27, {{"main", MAIN}});
    for (auto _ : state) {
        // The lookup returns the same InstantWindow for any label, so each captured window reads
        // the same fixed answers.
        auto states = keeper.capture_open_windows([&](std::string_view) { return &window; }, 0x27);
        auto text = ws::write_state_file(*states);
        benchmark::DoNotOptimize(text.has_value());
    }
}
BENCHMARK(CaptureAndWriteStateFile);

}  // namespace

// Supplies main, which runs the three benchmarks registered above.
BENCHMARK_MAIN();
