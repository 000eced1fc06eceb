// Start-up, memory and IPC of Velquist desktop, measured against WebKitGTK's
// own MiniBrowser showing the same page, in one run on one virtual display.
//
//   (d) start-up: from exec to the first paint of the page's own interface
//       (its title bar and the start page's sections), polled from the X
//       server; the first paint of the page's background alone is shown
//       beside it;
//   (a) memory shown: the sum of PSS over the program's process tree (UI,
//       web and network processes) once the shown page has been idle a while;
//   (b) memory after a start with "--minimized", idle for the idle time;
//   (c) memory at the idle time after the window was closed to the tray
//       (WM_DELETE_WINDOW, as a window manager's close button sends);
//   IPC: 1,000 single page calls through the bridge, each timed in the page
//       (against the page clock's millisecond steps where it is that coarse),
//       beside timed batches and 1,000 concurrent calls (the test build of
//       the program, driven through WebKitWebDriver).
//
// (d) and (a) are also measured for starts with a remembered window state.
//
// Usage: velquist_startup_bench [--runs N] [--idle-seconds S] [--no-ipc]
//   N starts of each program for (a) and (d) (default 5), S seconds of idle
//   time for (b) and (c) (default 30), --no-ipc skips the IPC part.

#include "process_memory.hpp"
#include "screen_probe.hpp"
#include "support/desktop_session.hpp"
#include "support/webdriver.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace {

using shell::gtk::testing::ChildProcess;
using shell::gtk::testing::DesktopSession;
using velquist::bench::TreeMemory;
using velquist::e2e::Json;
using Clock = std::chrono::steady_clock;

constexpr const char* kMiniBrowser = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
// Idle time after the first paint before the memory of the shown page is read.
constexpr auto kSettle = std::chrono::seconds(5);
constexpr int kStartTimeoutMs = 30000;

struct Options {
    int runs = 5;
    int idle_seconds = 30;
    bool ipc = true;
};

std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    for (int index = 1; index < argc; ++index) {
        const std::string arg = argv[index];
        const bool has_value = index + 1 < argc;
        if (arg == "--runs" && has_value) {
            options.runs = std::max(1, std::atoi(argv[++index]));
        } else if (arg == "--idle-seconds" && has_value) {
            options.idle_seconds = std::max(0, std::atoi(argv[++index]));
        } else if (arg == "--no-ipc") {
            options.ipc = false;
        } else {
            return std::nullopt;
        }
    }
    return options;
}

std::string load_average() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[index];
}

bool wait_until(const std::function<bool()>& done, int timeout_ms, int poll_ms = 100) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < deadline) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
    }
    return false;
}

double milliseconds_since(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double, std::milli>(end - start).count();
}

void stop_tree(ChildProcess& program) {
    const auto tree = velquist::bench::process_tree(program.pid());
    program.stop();
    for (pid_t pid : tree) {
        kill(pid, SIGKILL);
    }
    // The screen must be empty again before the next start.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

struct ShownSample {
    double background_ms = -1;  // the page's background on screen
    double interface_ms = -1;   // (d)
    TreeMemory memory;          // (a)
};

// Starts `argv`, waits for its page's interface and the settle time, reads
// its memory; the program keeps running.
ShownSample start_shown(Display* display, ChildProcess& program, const std::vector<std::string>& argv,
                        const std::string& log) {
    ShownSample sample;
    const auto start = Clock::now();
    program = ChildProcess::start(argv, {}, log);
    wait_until(
        [&] {
            const auto seen = velquist::bench::look_at_screen(display);
            const auto now = Clock::now();
            if (seen.background && sample.background_ms < 0) {
                sample.background_ms = milliseconds_since(start, now);
            }
            if (seen.interface) {
                sample.interface_ms = milliseconds_since(start, now);
            }
            return seen.interface;
        },
        kStartTimeoutMs, 2);
    std::this_thread::sleep_for(kSettle);
    sample.memory = velquist::bench::tree_memory(program.pid());
    return sample;
}

// (c): closes the program's window as a window manager would and reads the
// tree's memory after the idle time; nothing when the window did not go.
std::optional<TreeMemory> close_to_tray(Display* display, ChildProcess& program, int idle_seconds) {
    const auto window = velquist::bench::viewable_window_of(display, program.pid());
    if (!window) {
        std::fprintf(stderr, "no window of the program to close\n");
        return std::nullopt;
    }
    velquist::bench::ask_to_close(display, *window);
    if (!wait_until([&] { return !velquist::bench::viewable_window_of(display, program.pid()); }, 5000)) {
        std::fprintf(stderr, "the window stayed on screen after WM_DELETE_WINDOW\n");
        return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    if (!program.running()) {
        std::fprintf(stderr, "the program ended after its window was closed\n");
        return std::nullopt;
    }
    return velquist::bench::tree_memory(program.pid());
}

// (b): a start with "--minimized", idle; nothing when a window showed.
std::optional<TreeMemory> start_minimized(Display* display, const std::string& log, int idle_seconds) {
    ChildProcess program = ChildProcess::start({VELQUIST_PROGRAM, "--minimized"}, {}, log);
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    std::optional<TreeMemory> memory;
    if (!program.running()) {
        std::fprintf(stderr, "the program ended during its minimized start\n");
    } else if (velquist::bench::viewable_window_of(display, program.pid())) {
        std::fprintf(stderr, "a window showed after a start with --minimized\n");
    } else {
        memory = velquist::bench::tree_memory(program.pid());
    }
    stop_tree(program);
    return memory;
}

std::string breakdown(const TreeMemory& memory) {
    std::string text;
    for (const auto& [name, mib] : memory.by_name) {
        char part[96];
        std::snprintf(part, sizeof part, "%s%s %.1f", text.empty() ? "" : ", ", name.c_str(), mib);
        text += part;
    }
    return text;
}

struct Summary {
    double background_ms = 0;
    double interface_ms = 0;
    double pss_mib = 0;
    double dirty_mib = 0;
};

Summary print_shown(const char* name, const std::vector<ShownSample>& samples) {
    std::vector<double> background;
    std::vector<double> interface;
    std::vector<double> memory;
    std::vector<double> dirty_memory;
    for (const ShownSample& sample : samples) {
        background.push_back(sample.background_ms);
        interface.push_back(sample.interface_ms);
        memory.push_back(sample.memory.pss_mib);
        dirty_memory.push_back(sample.memory.dirty_mib);
    }
    const Summary summary{median(background), median(interface), median(memory), median(dirty_memory)};
    std::printf(
        "%-26s (d) interface %7.1f ms (min %7.1f, max %7.1f)   background %7.1f ms   "
        "(a) PSS %6.1f MiB (private dirty %6.1f)\n",
        name, summary.interface_ms, *std::min_element(interface.begin(), interface.end()),
        *std::max_element(interface.begin(), interface.end()), summary.background_ms, summary.pss_mib,
        summary.dirty_mib);
    std::string each;
    for (const ShownSample& sample : samples) {
        char part[64];
        std::snprintf(part, sizeof part, "%s%.0f ms %.1f/%.1f MiB", each.empty() ? "" : ", ", sample.interface_ms,
                      sample.memory.pss_mib, sample.memory.dirty_mib);
        each += part;
    }
    std::printf("%-26s     each start (d, PSS/private dirty): %s\n", "", each.c_str());
    std::printf("%-26s     last start's processes (PSS MiB): %s\n", "", breakdown(samples.back().memory).c_str());
    if (*std::min_element(interface.begin(), interface.end()) < 0) {
        std::printf("%-26s     (a start whose interface never showed counts as -1 ms)\n", "");
    }
    return summary;
}

constexpr const char* kIpcScript = R"js(
const done = arguments[0];
const invoke = window.__VELQUIST__.core.invoke;
const command = "plugin:notification|is_permission_granted";
(async function () {
  for (let i = 0; i < 200; i++) { await invoke(command); }
  // The clock's step: the smallest advance seen between two readings.
  let step = Infinity;
  let ticks = 0;
  const until = performance.now() + 50;
  for (let last = performance.now(), now = last; ticks < 50 && now < until; ) {
    now = performance.now();
    if (now > last) { step = Math.min(step, now - last); ticks++; last = now; }
  }
  // With a clock this coarse, one call is timed against the clock's steps:
  // it starts just after a step, and a busy loop after it counts its turns
  // up to the next step; the same loop's turns over the whole step that
  // follows turn the count into the part of the step that was left.
  function afterStep() {
    const before = performance.now();
    let now = before;
    while (now === before) { now = performance.now(); }
    return now;
  }
  function turnsToNextStep() {
    const before = performance.now();
    let turns = 0;
    while (performance.now() === before) { turns++; }
    return turns;
  }
  async function timeOnce(work, single, direct) {
    const start = afterStep();
    await work();
    const seen = performance.now();
    const turnsLeft = turnsToNextStep();
    const left = Math.min(1, turnsLeft / Math.max(1, turnsToNextStep()));
    single.push(seen + step * (1 - left) - start);
    direct.push(seen - start);
  }
  // The method's own reading: an await that waits for nothing.
  const empty = [];
  for (let i = 0; i < 200; i++) { await timeOnce(function () { return Promise.resolve(); }, empty, []); }
  const single = [];
  const direct = [];
  for (let i = 0; i < 1000; i++) { await timeOnce(function () { return invoke(command); }, single, direct); }
  const batches = [];
  for (let b = 0; b < 20; b++) {
    const t = performance.now();
    for (let i = 0; i < 50; i++) { await invoke(command); }
    batches.push((performance.now() - t) / 50);
  }
  const t = performance.now();
  const answers = await Promise.all(Array.from({ length: 1000 }, function () { return invoke(command); }));
  const concurrent = performance.now() - t;
  done({ step: step, empty: empty, single: single, direct: direct, batches: batches, concurrent: concurrent,
         allTrue: answers.every(function (a) { return a === true; }) });
})().catch(function (error) { done({ error: String(error) }); });
)js";

int measure_ipc(const std::string& scratch) {
    const int port = velquist::e2e::free_loopback_port();
    ChildProcess driver =
        ChildProcess::start({"WebKitWebDriver", "--port=" + std::to_string(port)}, {}, scratch + "/ipc.log");
    if (!wait_until([&] { return velquist::e2e::http_request(port, "GET", "/status").status == 200; }, 15000)) {
        std::fprintf(stderr, "WebKitWebDriver did not start\n");
        return 1;
    }
    std::string error;
    auto page = velquist::e2e::WebDriverSession::create(port, VELQUIST_AUTOMATION_PROGRAM, error);
    if (!page ||
        !wait_until([&] { return page->execute("return !!document.getElementById('where');") == true; }, 20000)) {
        std::fprintf(stderr, "no page to drive: %s\n", error.c_str());
        return 1;
    }
    page->command("POST", "/timeouts", Json{{"script", 300000}});
    const Json result = page->execute_async(kIpcScript);
    stop_tree(driver);
    if (!result.is_object() || result.contains("error") || !result.value("allTrue", false)) {
        std::fprintf(stderr, "IPC run failed: %s\n", result.dump().c_str());
        return 1;
    }
    const double step = result["step"].is_number() ? result["step"].get<double>() : 0;
    const auto batches = result["batches"].get<std::vector<double>>();
    // A clock step well below the call's time needs no help from the busy loop.
    const auto direct = result["direct"].get<std::vector<double>>();
    const bool fine_clock = step * 20 < median(direct);
    const auto single = fine_clock ? direct : result["single"].get<std::vector<double>>();
    std::printf(
        "IPC single calls: median %.3f ms, 90th percentile %.3f ms, slowest %.3f ms (target: median "
        "below 0.5 ms)\n",
        median(single), percentile(single, 0.9), percentile(single, 1.0));
    std::printf("    1000 sequential calls, each timed with performance.now(), whose step is %.3f ms here\n", step);
    if (!fine_clock) {
        std::printf(
            "    so each against the clock's steps with a counted busy loop, which reads %.3f ms (median) "
            "for an await of nothing\n",
            median(result["empty"].get<std::vector<double>>()));
    }
    std::printf(
        "IPC batches: median %.3f ms per call (20 batches of 50 sequential calls, each batch timed; "
        "calls back to back, without the pause the busy loop makes between single calls)\n",
        median(batches));
    std::printf("IPC concurrent: 1000 calls in %.1f ms (%.3f ms per call)\n", result["concurrent"].get<double>(),
                result["concurrent"].get<double>() / 1000.0);
    return 0;
}

double ratio(double ours, double theirs) { return theirs > 0 ? ours / theirs : 0; }

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Options> options = parse_options(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: %s [--runs N] [--idle-seconds S] [--no-ipc]\n", argv[0]);
        return 2;
    }
    const std::string scratch = shell::gtk::testing::make_scratch_folder("velquist-startup-bench");
    const std::string home = scratch + "/home";
    mkdir(home.c_str(), 0700);
    setenv("HOME", home.c_str(), 1);
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
        unsetenv(name);
    }
    // A runtime folder of its own, so that the single-instance lock of a
    // program running elsewhere on the machine does not turn the measured
    // starts into second copies.
    const std::string runtime = scratch + "/run";
    mkdir(runtime.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    std::string error;
    auto session = DesktopSession::start(false, error);
    if (!session) {
        std::fprintf(stderr, "no desktop session: %s\n", error.c_str());
        return 1;
    }
    Display* display = XOpenDisplay(session->display().c_str());
    if (display == nullptr) {
        std::fprintf(stderr, "cannot open %s\n", session->display().c_str());
        return 1;
    }

    // MiniBrowser reads the same files from disk, over loopback HTTP so
    // that the page's absolute paths resolve as they do in the program.
    const int http_port = velquist::e2e::free_loopback_port();
    ChildProcess files = ChildProcess::start({"python3", "-m", "http.server", std::to_string(http_port), "--bind",
                                              "127.0.0.1", "--directory", VELQUIST_CLIENT_DIST},
                                             {}, scratch + "/http.log");
    wait_until([&] { return velquist::e2e::http_request(http_port, "GET", "/").status != 0; }, 10000);
    const std::vector<std::string> velquist_argv{VELQUIST_PROGRAM};
    const std::vector<std::string> mini_argv{kMiniBrowser,
                                             "http://127.0.0.1:" + std::to_string(http_port) + "/index.html"};
    const std::string velquist_log = scratch + "/velquist.log";
    const std::string mini_log = scratch + "/minibrowser.log";

    std::printf("Load average at the start: %s\n", load_average().c_str());
    std::printf(
        "Shown: %d starts each, alternating, after one warm-up start each; memory %lld s after the "
        "interface showed\n",
        options->runs, static_cast<long long>(kSettle.count()));
    ChildProcess program;
    start_shown(display, program, velquist_argv, velquist_log);
    stop_tree(program);
    start_shown(display, program, mini_argv, mini_log);
    stop_tree(program);
    // The program is killed after each start, so it never writes its window
    // state: each start is without one, or with the one written here (the
    // window placed and sized as a user left it).
    const std::string state_folder = home + "/.local/state/com.velquist.app";
    const auto set_window_state = [&](bool remembered) {
        std::filesystem::remove_all(state_folder);
        if (!remembered) return;
        std::filesystem::create_directories(state_folder);
        std::ofstream(state_folder + "/.window-state.json")
            << R"({"main": [1100, 760, 40, 30, 0, 0, false, true, true, false]})";
    };
    std::vector<ShownSample> velquist;
    std::vector<ShownSample> remembered;
    std::vector<ShownSample> mini;
    std::optional<TreeMemory> hidden;
    for (int run = 0; run < options->runs; ++run) {
        set_window_state(false);
        velquist.push_back(start_shown(display, program, velquist_argv, velquist_log));
        if (run + 1 == options->runs) {
            hidden = close_to_tray(display, program, options->idle_seconds);
        }
        stop_tree(program);
        mini.push_back(start_shown(display, program, mini_argv, mini_log));
        stop_tree(program);
        set_window_state(true);
        remembered.push_back(start_shown(display, program, velquist_argv, velquist_log));
        stop_tree(program);
    }
    set_window_state(false);
    const std::optional<TreeMemory> minimized = start_minimized(display, velquist_log, options->idle_seconds);
    files.stop();
    XCloseDisplay(display);

    const Summary ours = print_shown("Velquist", velquist);
    print_shown("Velquist, restored window", remembered);
    const Summary theirs = print_shown("MiniBrowser", mini);
    if (minimized) {
        std::printf(
            "Velquist                   (b) started with --minimized, idle %d s: PSS %.1f MiB (private dirty %.1f; %s)\n",
            options->idle_seconds, minimized->pss_mib, minimized->dirty_mib, breakdown(*minimized).c_str());
    }
    if (hidden) {
        std::printf(
            "Velquist                   (c) %d s after its window was closed to the tray: PSS %.1f MiB "
            "(private dirty %.1f; %s)\n",
            options->idle_seconds, hidden->pss_mib, hidden->dirty_mib, breakdown(*hidden).c_str());
    }
    std::printf(
        "Ratios to MiniBrowser: (a) %.2fx (target 0.90x)   (b) %.2fx of its (a) (target 0.60x)   "
        "(c) %.2fx of its (a) (target 0.60x)   (d) %.2fx (target 0.75x)\n",
        ratio(ours.pss_mib, theirs.pss_mib), minimized ? ratio(minimized->pss_mib, theirs.pss_mib) : 0,
        hidden ? ratio(hidden->pss_mib, theirs.pss_mib) : 0, ratio(ours.interface_ms, theirs.interface_ms));
    std::printf("Private dirty memory, the same ratios: (a) %.2fx   (b) %.2fx   (c) %.2fx\n",
                ratio(ours.dirty_mib, theirs.dirty_mib), minimized ? ratio(minimized->dirty_mib, theirs.dirty_mib) : 0,
                hidden ? ratio(hidden->dirty_mib, theirs.dirty_mib) : 0);
    std::printf("Load average at the end: %s\n", load_average().c_str());
    std::fflush(stdout);

    const int ipc = options->ipc ? measure_ipc(scratch) : 0;
    session.reset();
    shell::gtk::testing::run_command({"rm", "-rf", scratch});
    return (minimized && hidden) ? ipc : 1;
}
